// Measures the page on a stream: time to the first shown triangles and to the full mesh over a local
// link throttled to KBPS, the time the page spent decoding, and the decode speed of the WebAssembly
// decoder alone in the browser (the whole stream in one buffer and in 1024-byte buffers) against the
// native decoder on the same stream. Run web/build first.
// Usage: node web/test/measure.mjs STREAM.lumo KBPS [RUNS]   (RUNS decodes per median, default 3)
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

// Decodes the stream `runs` times with the WebAssembly module's C interface inside the page; returns
// the median milliseconds for the whole stream as one buffer and in 1024-byte buffers.
function wasmDecodeTimes(page, url, runs) {
  return page.evaluate(async (url, runs) => {
    const wasm = await (await import("./lumo-wasm.mjs")).default();
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
    const time = (piece) => {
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
        wasm._lumoDestroy(decoder);
      }
      return median(times);
    };
    return { whole: time(bytes.length), pieces1024: time(1024) };
  }, url, runs);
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
  const page1 = await figures(page);
  const wasm = await wasmDecodeTimes(page, `${server.url}test-streams/${path.basename(file)}?whole`, runs);
  const native = nativeFigures(path.join(top, "build/web-native/lumowebfigures"), served, [], runs);
  const mb = native.bytes / 1e6;
  console.log(JSON.stringify({
    stream: path.basename(file), bytes: native.bytes, triangles: native.maxTriangles, throttleKBps: Number(kbps),
    page: { firstTrianglesMs: Math.round(page1.times.firstTriangles), fullMeshMs: Math.round(page1.times.done),
            decodingMs: Math.round(page1.times.decoding), shown: page1.shownTriangles },
    wasmMs: wasm, nativeMs: native.decodeMs,
    MBps: { wasmWhole: +(mb / wasm.whole * 1000).toFixed(1), nativeWhole: +(mb / native.decodeMs.whole * 1000).toFixed(1) },
    wasmOverNative: { whole: +(wasm.whole / native.decodeMs.whole).toFixed(2),
                      pieces1024: +(wasm.pieces1024 / native.decodeMs.pieces1024).toFixed(2) },
  }, null, 1));
} finally {
  await browser.stop();
  server.stop();
}
