// Measures the page on a stream: time from the start of the fetch to the first drawn triangles and to
// the full mesh over a local link throttled to KBPS, the time the page spent decoding, and the decode
// time of the WebAssembly decoder alone in the browser (the whole stream in one buffer and in 1024-byte
// buffers) against the native decoder's on the same stream. Run web/build first.
// Usage: node web/test/measure.mjs STREAM.lumo KBPS [RUNS]   (RUNS decodes of each kind, default 3)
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

// Decodes the stream once with the WebAssembly module's C interface inside the page; returns the
// milliseconds for the whole stream as one buffer and in 1024-byte buffers.
function wasmDecodeOnce(page, url) {
  return page.evaluate(async (url) => {
    const wasm = await (await import("./lumo-wasm.mjs")).default();
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const time = (piece) => {
      const decoder = wasm._lumoCreate();
      const start = performance.now();
      for (let at = 0; at < bytes.length; at += piece) {
        const part = bytes.subarray(at, Math.min(bytes.length, at + piece));
        const buffer = wasm._lumoNewBuffer(part.length);
        wasm.HEAPU8.set(part, wasm._lumoBufferData(buffer));
        wasm._lumoAddBuffer(decoder, buffer);
      }
      wasm._lumoDecode(decoder, 0xffffffff);
      const elapsed = performance.now() - start;
      if (wasm._lumoEnded(decoder) === 0) throw new Error("the stream did not decode to its end");
      wasm._lumoDestroy(decoder);
      return elapsed;
    };
    return { whole: time(bytes.length), pieces1024: time(1024) };
  }, url);
}

// The machine is shared and its load moves: browser and native runs alternate, so that both see the
// same conditions, and the minimum (the least disturbed run) is quoted beside the median.
async function decodeTimes(page, url, file, figuresProgram, runs) {
  const times = { wasm: { whole: [], pieces1024: [] }, native: { whole: [], pieces1024: [] } };
  for (let r = 0; r < runs; r++) {
    const wasm = await wasmDecodeOnce(page, url);
    const native = nativeFigures(figuresProgram, file, [], 1).decodeMs;
    for (const kind of ["whole", "pieces1024"]) {
      times.wasm[kind].push(wasm[kind]);
      times.native[kind].push(native[kind]);
    }
  }
  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return { min: +sorted[0].toFixed(1), median: +sorted[sorted.length >> 1].toFixed(1) };
  };
  const result = {};
  for (const kind of ["whole", "pieces1024"]) {
    const wasm = summary(times.wasm[kind]);
    const native = summary(times.native[kind]);
    result[kind] = { wasmMs: wasm, nativeMs: native, wasmOverNativeMin: +(wasm.min / native.min).toFixed(2) };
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
  const decoding = await decodeTimes(page, `${server.url}test-streams/${path.basename(file)}`, served,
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
