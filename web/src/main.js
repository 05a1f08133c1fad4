// The page: fetches a stream with a streaming fetch (or reads a dropped .lumo file), hands the bytes to
// the WebAssembly decoder as they arrive, and decodes under a time budget in every animation frame so
// that the page stays responsive while the mesh fills in. A slider sets the triangle count as the
// viewers' scroll bar does; a status line gives bytes and triangles so far. The figures are also kept
// in window.lumo and in the status element's data attributes for tests and tools.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { createLumoDecoder } from "./lumo.js";
import { MeshView } from "./meshView.js";

// Decoding time per animation frame, in milliseconds: leaves most of a 60 Hz frame to drawing and input.
const frameBudgetMs = 8;
// While the stream arrives, the mesh on the GPU is renewed at most every 250 ms, and never so often that
// renewing and drawing it take more than a quarter of the time: a large mesh costs far more to upload
// and draw than to decode (much more so with software rendering), and the picture only needs to keep up
// with the eye. A slider move or the end of the stream renews it at once.
const refreshIntervalMs = 250;
const refreshShare = 0.25;

const statusElement = document.getElementById("status");
const slider = document.getElementById("triangles");
const requestElement = document.getElementById("request");
const view = document.getElementById("view");

const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setPixelRatio(window.devicePixelRatio);
view.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x20242a);
const camera = new THREE.PerspectiveCamera(40, 1, 0.001, 1000);
camera.add(new THREE.DirectionalLight(0xffffff, 2.2).translateX(1).translateY(2).translateZ(3));
scene.add(camera, new THREE.HemisphereLight(0xffffff, 0x404040, 1.2));
const controls = new OrbitControls(camera, renderer.domElement);
const meshView = new MeshView(scene);

const lumo = { bytes: 0, maxTriangles: 0, availableTriangles: 0, shownTriangles: 0, done: false,
               times: { firstTriangles: null, done: null, decoding: 0 } };
window.lumo = lumo;

let decoder = null;
let source = null;          // the stream being read: { controller, started, ended, error }
let userMovedCamera = false;
let requested = null;       // what the decoder returned for the slider's last value
let requestedAvailable = 0;
let lastRefresh = -Infinity;
let refreshCost = 0;        // milliseconds the last renewal of the mesh took, drawing included
let lastFrame = null;       // when the previous frame began, and whether it renewed the mesh
let refreshNow = false;     // the mesh must be renewed in the next frame
let drawNow = true;         // the picture must be drawn in the next frame
let shownFigures = null;    // the figures the status element says

controls.addEventListener("start", () => { userMovedCamera = true; });
controls.addEventListener("change", () => { drawNow = true; });

function resize() {
  renderer.setSize(view.clientWidth, view.clientHeight);
  camera.aspect = view.clientWidth / Math.max(1, view.clientHeight);
  camera.updateProjectionMatrix();
  drawNow = true;
}
window.addEventListener("resize", resize);

// Keeps the whole decoded mesh in view until the user turns or zooms it.
function frameMesh() {
  if (userMovedCamera || meshView.bounds.isEmpty()) return;
  const sphere = meshView.bounds.getBoundingSphere(new THREE.Sphere());
  const radius = Math.max(sphere.radius, 1e-6);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(camera.fov / 2)) * 1.1;
  const direction = camera.position.clone().sub(controls.target);
  if (direction.lengthSq() === 0) direction.set(0.6, 0.4, -1);
  controls.target.copy(sphere.center);
  camera.position.copy(sphere.center).add(direction.setLength(distance));
  camera.near = distance / 100;
  camera.far = distance * 100;
  camera.updateProjectionMatrix();
  controls.update();
}

function requestTriangles(n) {
  requested = decoder.setNoTriangles(n);
  requestedAvailable = decoder.availableTriangles;
  requestElement.textContent = `max ${requested} triangles`;
}

slider.addEventListener("input", () => {
  requestTriangles(Number(slider.value));
  refreshNow = true;
});

// The slider follows newly available triangles as long as its value asks for more than was granted.
function followSlider() {
  const max = decoder.maxTriangles;
  if (Number(slider.max) !== max) {
    const atEnd = Number(slider.value) === Number(slider.max);
    slider.max = String(max);
    if (atEnd) slider.value = String(max);
  }
  const value = Number(slider.value);
  if (decoder.availableTriangles !== requestedAvailable && (requested === null || requested < value)) {
    requestTriangles(value);
  }
}

// Writes the figures into window.lumo and the status element; the page is left alone when nothing changed.
function updateStatus() {
  const figures = [decoder.bytes, decoder.maxTriangles, decoder.availableTriangles,
                   Math.max(0, meshView.shown), lumo.done, source?.error];   // shown: drawn, not decoded ahead
  if (shownFigures && figures.every((value, i) => value === shownFigures[i])) return;
  shownFigures = figures;
  [lumo.bytes, lumo.maxTriangles, lumo.availableTriangles, lumo.shownTriangles] = figures;
  const s = statusElement.dataset;
  s.bytes = lumo.bytes;
  s.maxTriangles = lumo.maxTriangles;
  s.availableTriangles = lumo.availableTriangles;
  s.shownTriangles = lumo.shownTriangles;
  s.done = lumo.done ? "1" : "0";
  const n = (x) => x.toLocaleString("en");
  const state = source?.error || (lumo.done ? (decoder.damaged ? "damaged stream" : "done") : "loading");
  statusElement.textContent = `${n(lumo.bytes)} bytes, ${n(lumo.availableTriangles)} of ` +
    `${n(lumo.maxTriangles)} triangles, ${n(lumo.shownTriangles)} shown: ${state}`;
}

// Renews the mesh from the decoder when it is due; returns whether the picture changed.
function refreshMesh(now) {
  const interval = Math.max(refreshIntervalMs, refreshCost / refreshShare);
  if (!refreshNow && now - lastRefresh < interval) return false;
  refreshNow = false;
  lastRefresh = now;
  if (!meshView.follow(decoder)) return false;
  frameMesh();
  if (lumo.times.firstTriangles === null && meshView.shown > 0) {
    lumo.times.firstTriangles = performance.now() - source.started;
  }
  return true;
}

function frame(now) {
  // A frame's cost shows in the time to the next one; the frame after a renewal tells what it cost.
  if (lastFrame?.refreshed) refreshCost = now - lastFrame.start;
  let refreshed = false;
  if (decoder && source) {
    const start = performance.now();
    const used = decoder.decodeFor(frameBudgetMs);
    lumo.times.decoding += performance.now() - start;
    followSlider();
    // Done once every byte has arrived and no further packet can be decoded from them.
    if (!lumo.done && source.ended && (decoder.ended || decoder.damaged || used === 0)) {
      lumo.done = true;
      refreshNow = true;
    }
    refreshed = refreshMesh(performance.now());
    if (refreshed) drawNow = true;
    if (lumo.done && lumo.times.done === null) lumo.times.done = performance.now() - source.started;
    updateStatus();
  }
  if (drawNow) renderer.render(scene, camera);
  drawNow = false;
  lastFrame = { start: now, refreshed };
  requestAnimationFrame(frame);
}

// Starts showing a new stream read from `reader` (a ReadableStream reader of its bytes).
async function show(readerPromise) {
  source?.controller.abort();
  const current = { controller: new AbortController(), ended: false, started: performance.now() };
  source = current;
  decoder.reset();
  meshView.clear();
  userMovedCamera = false;
  requested = null;
  requestedAvailable = 0;
  slider.max = "0";
  slider.value = "0";
  Object.assign(lumo, { bytes: 0, maxTriangles: 0, availableTriangles: 0, shownTriangles: 0, done: false,
                        times: { firstTriangles: null, done: null, decoding: 0 } });
  try {
    const reader = await readerPromise(current.controller.signal);
    for (;;) {
      const { done, value } = await reader.read();
      if (source !== current) return;
      if (done) break;
      decoder.feed(value);
    }
  } catch (error) {
    if (source === current) current.error = `could not read the stream (${error.message || error})`;
  }
  if (source === current) current.ended = true;
}

function fetchStream(url) {
  return show(async (signal) => {
    const response = await fetch(url, { signal });
    if (!response.ok) throw new Error(`${response.status} ${response.statusText} for ${url}`);
    return response.body.getReader();
  });
}

function acceptDrops() {
  window.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  window.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const file = event.dataTransfer.files[0];
    if (file) show(async () => file.stream().getReader());
  });
}

async function start() {
  resize();
  decoder = await createLumoDecoder();
  acceptDrops();
  requestAnimationFrame(frame);
  const stream = new URLSearchParams(location.search).get("stream") || "spot.lumo";
  fetchStream(new URL(stream, location.href).href);
}

start();
