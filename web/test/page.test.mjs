// Browser tests of the web page: headless Chromium loads the page from a local server that throttles
// the stream, on the bundled sample always and on the shared real meshes (textured, coloured, with
// normals) when their folder is there. For every stream: triangles are shown before the last byte has
// arrived, the final counts equal the native decoder's for the same stream, the slider at a value shows
// what setNoTriangles gives natively, and screenshots mid-stream and at the end show the mesh.
//
// Run by web/test/run, which builds the page and sets: LUMO_WEB_ROOT (the built page), LUMO_WEB_NATIVE
// (the folder of the native helpers), LUMO_WEB_SCREENSHOTS (where screenshots go), LUMO_TEST_MESHES.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { figures, launchBrowser, nativeFigures, openPage, screenshotContent, startServer } from "./browser.mjs";

const root = process.env.LUMO_WEB_ROOT;
const native = process.env.LUMO_WEB_NATIVE;
const shots = process.env.LUMO_WEB_SCREENSHOTS;
const meshes = process.env.LUMO_TEST_MESHES || "";
// Each stream is throttled to arrive in about this many seconds, whatever its size, so that there is
// time to look at it mid-stream also on a busy machine.
const arrivalSeconds = 4;
const waitMs = 60000;

const streams = path.join(root, "test-streams");
const figuresProgram = path.join(native, "lumowebfigures");

// A stream file in the served folder, written from a real mesh or from a cut of the sample.
function realMeshStream(name) {
  const mesh = path.join(meshes, `${name}.iv`);
  if (!meshes || !fs.existsSync(mesh)) return null;
  const file = path.join(streams, `${name}.lumo`);
  execFileSync(path.join(native, "lumowebstream"), [mesh, file]);
  return file;
}

function cutSample(fraction) {
  const bytes = fs.readFileSync(path.join(root, "spot.lumo"));
  const file = path.join(streams, "spot-cut.lumo");
  fs.writeFileSync(file, bytes.subarray(0, Math.floor(bytes.length * fraction)));
  return file;
}

const cases = [
  { name: "sample (texture, normals)", file: () => path.join(root, "spot.lumo") },
  { name: "sample cut short", file: () => cutSample(0.6) },
  { name: "real spot.iv (texture, normals)", real: "spot" },
  { name: "real cow.iv (per-vertex colours)", real: "cow" },
  { name: "real fandisk.iv (normals)", real: "fandisk" },
];

function sliderRequests(max) {
  return [...new Set([0, 1, Math.round(max / 10), Math.round(max / 2), max - 1, max, max + 100])]
    .filter((n) => n >= 0);
}

async function setSlider(page, value) {
  await page.evaluate((v) => {
    const slider = document.getElementById("triangles");
    slider.value = String(v);
    slider.dispatchEvent(new Event("input"));
  }, value);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return page.evaluate(() => ({
    shown: window.lumo.shownTriangles,
    label: document.getElementById("request").textContent,
    slider: Number(document.getElementById("triangles").value),
  }));
}

async function statusOf(page) {
  return page.evaluate(() => {
    const s = document.getElementById("status");
    return { ...s.dataset, text: s.textContent };
  });
}

// The share of the view below the controls that the mesh covers in a screenshot.
async function meshContent(page) {
  const png = await page.screenshot({ clip: { x: 0, y: 80, width: 800, height: 480 } });
  return screenshotContent(page, png);
}

describe("web page", () => {
  let browser;

  before(async () => {
    fs.mkdirSync(streams, { recursive: true });
    fs.mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.stop();
  });

  for (const c of cases) {
    test(c.name, async (t) => {
      const file = c.real ? realMeshStream(c.real) : c.file();
      if (!file) {
        t.skip(`real mesh ${c.real}.iv not found in ${meshes || "(no folder)"} (set LUMO_TEST_MESHES)`);
        return;
      }
      const size = fs.statSync(file).size;
      const label = c.real ? `real-${c.real}` : path.basename(file, ".lumo");
      const server = await startServer(root, Math.max(1, Math.round(size / 1024 / arrivalSeconds)));
      let page = null;
      try {
        page = await openPage(browser, `${server.url}?stream=test-streams/../${path.relative(root, file)}`);
        await page.waitForFunction(() => window.lumo.shownTriangles > 0 || window.lumo.done, { timeout: waitMs });
        const first = await figures(page);
        assert.ok(first.shownTriangles > 0, "no triangle shown at all");
        assert.ok(first.bytes < size, `first triangles only after the last byte (${first.bytes} of ${size})`);

        await page.waitForFunction((s) => window.lumo.bytes >= s * 0.4 || window.lumo.done, { timeout: waitMs }, size);
        const middle = await figures(page);
        await page.screenshot({ path: path.join(shots, `${label}-mid.png`) });
        assert.ok(!middle.done && middle.bytes < size, "the stream had arrived before the mid-stream screenshot");
        assert.ok(middle.shownTriangles > 0 && middle.shownTriangles <= middle.availableTriangles);
        assert.ok((await meshContent(page)).covered > 0.01, "no mesh visible mid-stream");

        await page.waitForFunction(() => window.lumo.done, { timeout: waitMs });
        const end = await figures(page);
        const max = end.maxTriangles;
        const expected = nativeFigures(figuresProgram, file, sliderRequests(max));
        assert.deepEqual(
          { bytes: end.bytes, max, available: end.availableTriangles, shown: end.shownTriangles },
          { bytes: expected.bytes, max: expected.maxTriangles, available: expected.availableTriangles,
            shown: expected.shownTriangles });
        const status = await statusOf(page);
        assert.deepEqual(
          [status.bytes, status.maxTriangles, status.availableTriangles, status.shownTriangles, status.done],
          [end.bytes, end.maxTriangles, end.availableTriangles, end.shownTriangles, 1].map(String));
        const words = (n) => n.toLocaleString("en");
        assert.match(status.text, new RegExp(`^${words(end.bytes)} bytes, ${words(end.availableTriangles)} of ` +
                                             `${words(max)} triangles, ${words(end.shownTriangles)} shown: done$`));

        await page.screenshot({ path: path.join(shots, `${label}-end.png`) });
        const content = await meshContent(page);
        assert.ok(content.covered > 0.02, `mesh covers ${content.covered} of the view at the end`);
        assert.ok(content.colours > 8, "the mesh is drawn in a single flat colour");

        for (const n of sliderRequests(max)) {
          const shown = await setSlider(page, n);
          const want = expected.byRequest[n];
          assert.deepEqual({ n, shown: shown.shown, label: shown.label },
                           { n, shown: want.shown, label: `max ${want.returned} triangles` });
        }
        assert.deepEqual(page.errors, []);
      } finally {
        await page?.close();
        server.stop();
      }
    });
  }

  test("a damaged stream stops decoding and says so", async () => {
    // All zero bits: a vertex packet where the header must come first.
    const file = path.join(streams, "damaged.lumo");
    fs.writeFileSync(file, Buffer.alloc(64));
    const server = await startServer(root, 0);
    let page = null;
    try {
      page = await openPage(browser, `${server.url}?stream=test-streams/damaged.lumo`);
      await page.waitForFunction(() => window.lumo.done, { timeout: waitMs });
      const expected = nativeFigures(figuresProgram, file);
      assert.equal(expected.damaged, true);
      const end = await figures(page);
      assert.deepEqual([end.bytes, end.maxTriangles, end.availableTriangles, end.shownTriangles], [64, 0, 0, 0]);
      assert.match((await statusOf(page)).text, /^64 bytes, 0 of 0 triangles, 0 shown: damaged stream$/);
      assert.deepEqual(page.errors, []);
    } finally {
      await page?.close();
      server.stop();
    }
  });

  test("a dropped .lumo file replaces the stream shown", async () => {
    const server = await startServer(root, 0);
    let page = null;
    try {
      page = await openPage(browser, `${server.url}?stream=test-streams/absent.lumo`);
      await page.waitForFunction(() => window.lumo.done, { timeout: waitMs });
      assert.match((await statusOf(page)).text, /could not read the stream \(404 /);
      const file = cutSample(0.3);
      await page.evaluate(async (url) => {
        const bytes = await (await fetch(url)).arrayBuffer();
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], "dropped.lumo"));
        window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, cancelable: true }));
      }, `${server.url}test-streams/${path.basename(file)}`);
      await page.waitForFunction(() => window.lumo.done, { timeout: waitMs });
      const end = await figures(page);
      const expected = nativeFigures(figuresProgram, file);
      assert.deepEqual([end.bytes, end.maxTriangles, end.availableTriangles, end.shownTriangles],
                       [expected.bytes, expected.maxTriangles, expected.availableTriangles, expected.shownTriangles]);
      assert.match((await statusOf(page)).text, /shown: done$/);
      assert.deepEqual(page.errors, []);
    } finally {
      await page?.close();
      server.stop();
    }
  });
});
