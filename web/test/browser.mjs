// What the browser tests and the measurements share: the page's local server started on a free port of
// 127.0.0.1 (optionally throttled), headless Chromium driven by puppeteer-core with a fresh profile,
// the native decoder's figures for a stream, and a check of what a screenshot shows. Everything started
// here is stopped by stop(), and also when the process exits by any way.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const stoppers = new Set();
process.on("exit", () => { for (const stop of stoppers) stop(); });
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));

function onExit(stop) {
  stoppers.add(stop);
  return () => { stoppers.delete(stop); stop(); };
}

// Starts web/server.mjs on a free port; resolves to { url, stop } once it listens.
export async function startServer(root, throttle) {
  const args = [new URL("../server.mjs", import.meta.url).pathname, "--root", root, "--port", "0",
                "--exit-with-parent"];
  if (throttle) args.push("--throttle", String(throttle));
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  const stop = onExit(() => child.kill());
  const url = await new Promise((resolve, reject) => {
    let output = "";
    child.stdout.on("data", (data) => {
      output += data;
      const match = /http:\/\/127\.0\.0\.1:\d+\//.exec(output);
      if (match) resolve(match[0]);
    });
    child.on("exit", (code) => reject(new Error(`the server ended with status ${code}: ${output}`)));
  });
  return { url, stop };
}

// Debian's Chromium, headless, with software WebGL and no network of its own. `protocolTimeout` bounds
// every single call into the page, in milliseconds.
export async function launchBrowser(protocolTimeout = 120000) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "lumo-chromium-"));
  let browser = null;
  // Registered before the launch, so that an interruption during it leaves no profile behind either.
  const stop = onExit(() => {
    browser?.process()?.kill("SIGKILL");
    fs.rmSync(profile, { recursive: true, force: true });
  });
  browser = await puppeteer.launch({
    executablePath: process.env.LUMO_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    protocolTimeout,
    pipe: true,   // Chromium ends when this process does, however it ends
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--enable-unsafe-swiftshader", "--window-size=800,600"],
  });
  browser.stop = async () => {
    await browser.close().catch(() => {});
    stop();
  };
  return browser;
}

// The native decoder's figures for a stream file (web/native/lumowebfigures), with the answers to
// setNoTriangles for the given requests keyed by request.
export function nativeFigures(figuresProgram, file, requests = [], timeRuns = 0) {
  const args = [...(timeRuns ? ["--time", String(timeRuns)] : []), file, ...requests.map(String)];
  const figures = JSON.parse(execFileSync(figuresProgram, args, { encoding: "utf8" }));
  figures.byRequest = Object.fromEntries(figures.requests.map((r) => [r.n, r]));
  return figures;
}

// Opens the page on a stream; resolves once the page's figures exist.
export async function openPage(browser, pageUrl) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.errors = errors;
  await page.setViewport({ width: 800, height: 600 });
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.lumo !== undefined, { timeout: 30000 });
  return page;
}

export function figures(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.lumo)));
}

// The share of a PNG screenshot's pixels that differ clearly from the page's background, and the number
// of distinct colours among them (coarsely binned), measured by the browser's own image decoder.
export async function screenshotContent(page, png) {
  const dataUrl = `data:image/png;base64,${png.toString("base64")}`;
  return page.evaluate(async (source) => {
    const image = new Image();
    image.src = source;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const background = [0x20, 0x24, 0x2a];
    let covered = 0;
    const colours = new Set();
    for (let i = 0; i < pixels.length; i += 4) {
      const d = Math.abs(pixels[i] - background[0]) + Math.abs(pixels[i + 1] - background[1]) +
                Math.abs(pixels[i + 2] - background[2]);
      if (d > 24) {
        covered++;
        colours.add(((pixels[i] >> 4) << 8) | ((pixels[i + 1] >> 4) << 4) | (pixels[i + 2] >> 4));
      }
    }
    return { covered: covered / (pixels.length / 4), colours: colours.size };
  }, dataUrl);
}
