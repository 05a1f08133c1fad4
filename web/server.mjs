// A static file server for the web page, bound to 127.0.0.1 only. With --throttle KBPS it delivers
// stream files (.lumo) at about KBPS kilobytes (1024 bytes) per second, in small chunks at a steady
// pace, so that the page's progressive display can be watched and tested. Prints the page's URL once
// it listens; --port 0 picks a free port.
// With --exit-with-parent it ends when the process that started it is gone, so that a test killed
// outright leaves no server behind.
// Usage: node web/server.mjs [--root DIR] [--port N] [--throttle KBPS] [--exit-with-parent]
import { createReadStream, promises as fs } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".map": "application/json",
  ".wasm": "application/wasm",
  ".lumo": "application/octet-stream",
  ".png": "image/png",
};
// Chunks of a throttled stream go out this often, in milliseconds.
const throttleTick = 50;

function parseArguments(argv) {
  const options = {
    root: path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../build/web"),
    port: 8000,
    throttle: 0,
    exitWithParent: false,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === "--exit-with-parent") {
      options.exitWithParent = true;
      i--;
    } else if (name === "--root" && value) options.root = path.resolve(value);
    else if (name === "--port" && /^\d+$/.test(value ?? "")) options.port = Number(value);
    else if (name === "--throttle" && Number(value) > 0) options.throttle = Number(value);
    else throw new Error("usage: server.mjs [--root DIR] [--port N] [--throttle KBPS] [--exit-with-parent]");
  }
  return options;
}

// Writes the file in chunks of bytesPerSecond / (1000 / throttleTick) bytes, one chunk per tick.
async function sendThrottled(file, response, bytesPerSecond) {
  const handle = await fs.open(file);
  const chunk = Buffer.alloc(Math.max(1, Math.round((bytesPerSecond * throttleTick) / 1000)));
  let closed = false;
  response.on("close", () => { closed = true; });
  try {
    for (;;) {
      const { bytesRead } = await handle.read(chunk, 0, chunk.length, null);
      if (bytesRead === 0 || closed) break;
      response.write(Buffer.from(chunk.subarray(0, bytesRead)));
      await new Promise((resolve) => setTimeout(resolve, throttleTick));
    }
  } finally {
    await handle.close();
    response.end();
  }
}

function serve(options) {
  return async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    const file = path.join(options.root, urlPath.endsWith("/") ? urlPath + "index.html" : urlPath);
    if (request.method !== "GET" || !file.startsWith(options.root + path.sep)) {
      response.writeHead(request.method === "GET" ? 403 : 405).end();
      return;
    }
    let stat;
    try {
      stat = await fs.stat(file);
    } catch {
      stat = null;
    }
    if (!stat?.isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
      return;
    }
    const extension = path.extname(file);
    response.writeHead(200, {
      "Content-Type": types[extension] || "application/octet-stream",
      "Content-Length": stat.size,
      "Cache-Control": "no-store",
    });
    if (extension === ".lumo" && options.throttle > 0) await sendThrottled(file, response, options.throttle * 1024);
    else createReadStream(file).pipe(response);
  };
}

const options = parseArguments(process.argv.slice(2));
const server = http.createServer(serve(options));
server.listen(options.port, "127.0.0.1", () => {
  const throttled = options.throttle ? ` (streams throttled to ${options.throttle} KB/s)` : "";
  console.log(`serving ${options.root} at http://127.0.0.1:${server.address().port}/${throttled}`);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => server.close(() => process.exit(0)));
if (options.exitWithParent) {
  const parent = process.ppid;
  setInterval(() => { if (process.ppid !== parent) process.exit(0); }, 500).unref();
}
