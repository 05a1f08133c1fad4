// Measures the page on a stream: time from the start of the fetch to the first drawn triangles and to
// the full mesh over a local link throttled to KBPS, the time the page spent decoding, and the decode
// time of the WebAssembly decoder alone in the browser (the whole stream in one buffer and in 1024-byte
// buffers) against the native decoder's on the same stream, in processor time and wall time. Linux only
// (the renderer's processor time comes from /proc). Run web/build first.
// Usage: node web/test/measure.mjs STREAM.lumo KBPS [RUNS]   (RUNS decodes of each kind, default 3)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { figures, launchBrowser, nativeFigures, openPage, startServer } from "./browser.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const root = path.join(top, "build/web");
const [file, kbps, runsArgument] = process.argv.slice(2);
if (!file || !(Number(kbps) > 0)) {
  console.error("usage: node web/test/measure.mjs STREAM.lumo KBPS [RUNS]");
  process.exit(1);
}
const runs = Number(runsArgument) || 3;

// Processor time (milliseconds) used so far by the browser's renderer processes, from /proc.
function rendererCpuMs(browser) {
  const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  const browserPid = browser.process().pid;
  let ticks = 0;
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");   // from field 3, the state, on
      if (!command.includes("--type=renderer") || !isDescendant(pid, browserPid)) continue;
      ticks += Number(fields[11]) + Number(fields[12]);                   // utime and stime
    } catch {
      // the process ended meanwhile
    }
  }
  return (ticks * 1000) / ticksPerSecond;
}

function isDescendant(pid, ancestor) {
  for (let p = Number(pid); p > 1;) {
    if (p === ancestor) return true;
    const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
    p = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  }
  return false;
}

// Decodes the stream `runs` times with the WebAssembly module's C interface inside the page, fed as
// one buffer or in 1024-byte buffers; returns the median wall time and the renderer's processor time
// per decode, in milliseconds.
async function wasmDecodeTime(browser, page, url, piece, runs) {
  // The module and the stream are loaded before the processor time is taken.
  await page.evaluate(async (url) => {
    const wasm = await (await import("./lumo-wasm.mjs")).default();
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    window.lumoMeasure = { wasm, bytes };
  }, url);
  const cpuStart = rendererCpuMs(browser);
  const wall = await page.evaluate((piece, runs) => {
    const { wasm, bytes } = window.lumoMeasure;
    const times = [];
    for (let r = 0; r < runs; r++) {
      const decoder = wasm._lumoCreate();
      const start = performance.now();
      for (let at = 0; at < bytes.length; at += piece) {
        const part = bytes.subarray(at, Math.min(bytes.length, at + piece));
        const buffer = wasm._lumoNewBuffer(part.length);
        wasm.HEAPU8.set(part, wasm._lumoBufferData(buffer));
        wasm._lumoAddBuffer(decoder, buffer);
      }
      wasm._lumoDecode(decoder, 0xffffffff);
      times.push(performance.now() - start);
      if (wasm._lumoEnded(decoder) === 0) throw new Error("the stream did not decode to its end");
      window.lumoMeasure.decoders = [...(window.lumoMeasure.decoders || []), decoder];
    }
    return times.sort((a, b) => a - b)[times.length >> 1];
  }, piece, runs);
  const cpuMean = (rendererCpuMs(browser) - cpuStart) / runs;
  // Freeing the decoded meshes is left out of the processor time, as the native figure leaves it out.
  await page.evaluate(() => {
    for (const decoder of window.lumoMeasure.decoders) window.lumoMeasure.wasm._lumoDestroy(decoder);
    window.lumoMeasure = null;
  });
  return { wallMedian: wall, cpuMean };
}

// The machine is shared and its load moves: processor time per decode is what such load disturbs
// least, so the comparison is made on it; median wall times are given beside it.
async function decodeTimes(browser, page, url, file, figuresProgram, runs) {
  const native = nativeFigures(figuresProgram, file, [], runs);
  const result = {};
  for (const [kind, piece] of [["whole", fs.statSync(file).size], ["pieces1024", 1024]]) {
    const wasm = await wasmDecodeTime(browser, page, url, piece, runs);
    const round = (x) => +x.toFixed(1);
    result[kind] = {
      wasmMs: { cpu: round(wasm.cpuMean), wall: round(wasm.wallMedian) },
      nativeMs: { cpu: round(native.decodeCpuMs[kind]), wall: round(native.decodeMs[kind]) },
      wasmOverNativeCpu: +(wasm.cpuMean / native.decodeCpuMs[kind]).toFixed(2),
    };
  }
  return result;
}

const streams = path.join(root, "test-streams");
fs.mkdirSync(streams, { recursive: true });
const served = path.join(streams, path.basename(file));
if (path.resolve(file) !== served) fs.copyFileSync(file, served);

const server = await startServer(root, Number(kbps));
// Decoding a large stream a few times in one call into the page may take minutes on a loaded machine.
const browser = await launchBrowser(1800000);
try {
  const page = await openPage(browser, `${server.url}?stream=test-streams/${path.basename(file)}`);
  await page.waitForFunction(() => window.lumo.done, { timeout: 1800000, polling: 200 });
  const shown = await figures(page);
  const figuresProgram = path.join(top, "build/web-native/lumowebfigures");
  const decoding = await decodeTimes(browser, page, `${server.url}test-streams/${path.basename(file)}`, served,
                                     figuresProgram, runs);
  const native = nativeFigures(figuresProgram, served);
  console.log(JSON.stringify({
    stream: path.basename(file), bytes: native.bytes, triangles: native.maxTriangles, throttleKBps: Number(kbps),
    page: { firstTrianglesMs: Math.round(shown.times.firstTriangles), fullMeshMs: Math.round(shown.times.done),
            decodingMs: Math.round(shown.times.decoding), shown: shown.shownTriangles },
    decoding, runs,
  }, null, 1));
} finally {
  await browser.stop();
  server.stop();
}
