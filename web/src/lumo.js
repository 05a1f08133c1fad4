// The stream decoder for JavaScript: a thin module over the decoder compiled to WebAssembly from the
// library's own sources (web/wasm/LumoWasm.cpp). Feed it the bytes of a stream as they arrive, decode
// under a bit budget or a time budget, set the triangle count, and read the shown mesh.
//
// The decoder may move or grow its arrays while it decodes, so the readers below look the arrays up
// again on every call and copy out of the WebAssembly memory; nothing returned is a view into it.
import createLumoWasm from "./lumo-wasm.mjs";

// Bits of one decode step under a time budget: small enough to check the clock often, large enough
// that the call overhead does not count.
const stepBits = 1 << 18;

export async function createLumoDecoder() {
  const wasm = await createLumoWasm();
  return new LumoStreamDecoder(wasm);
}

export class LumoStreamDecoder {
  constructor(wasm) {
    this.wasm = wasm;
    this.handle = wasm._lumoCreate();
    this.bytes = 0;
    this.failed = false;
  }

  // Drops the stream and everything decoded from it, ready for a new one.
  reset() {
    this.wasm._lumoReset(this.handle);
    this.bytes = 0;
    this.failed = false;
  }

  dispose() {
    this.wasm._lumoDestroy(this.handle);
    this.handle = 0;
  }

  // Hands the next piece of the stream to the decoder (copied; `bytes` is a Uint8Array).
  feed(bytes) {
    const buffer = this.wasm._lumoNewBuffer(bytes.length);
    this.wasm.HEAPU8.set(bytes, this.wasm._lumoBufferData(buffer));
    this.wasm._lumoAddBuffer(this.handle, buffer);
    this.bytes += bytes.length;
  }

  // Decodes whole packets within `budget` bits and returns the bits consumed. A packet larger than the
  // budget (a header with a big image) is decoded whole once its bits are all held: the budget grows to
  // what the packet needs, or doubles while that is not known, up to the bits held. A stream that ends
  // the decoder's process (an unsupported packet) counts as damaged from then on.
  decode(budget = 0xffffffff) {
    if (this.failed) return 0;
    try {
      let used = this.wasm._lumoDecode(this.handle, budget) >>> 0;
      while (used === 0 && budget < this.heldBits) {
        const need = this.wasm._lumoNeededBits(this.handle) >>> 0;
        budget = Math.min(this.heldBits, Math.max(need, budget * 2));
        used = this.wasm._lumoDecode(this.handle, budget) >>> 0;
      }
      return used;
    } catch (error) {
      this.failed = true;
      return 0;
    }
  }

  // Decodes for about `milliseconds` and returns the bits consumed; stops early when the held bits hold
  // no further complete packet.
  decodeFor(milliseconds) {
    const end = performance.now() + milliseconds;
    let total = 0;
    do {
      const used = this.decode(stepBits);
      if (used === 0) break;
      total += used;
    } while (performance.now() < end);
    return total;
  }

  get heldBits() { return this.wasm._lumoHeldBits(this.handle) >>> 0; }
  get ended() { return this.wasm._lumoEnded(this.handle) !== 0; }
  get damaged() { return this.failed || this.wasm._lumoDamaged(this.handle) !== 0; }
  get maxTriangles() { return this.wasm._lumoMaxTriangles(this.handle) >>> 0; }
  get availableTriangles() { return this.wasm._lumoAvailableTriangles(this.handle) >>> 0; }
  get shownTriangles() { return this.wasm._lumoShownTriangles(this.handle) >>> 0; }
  get level() { return this.wasm._lumoLevel(this.handle) >>> 0; }
  get vertexCount() { return this.wasm._lumoNoVertices(this.handle) >>> 0; }
  get colorBinding() { return this.wasm._lumoColorBinding(this.handle); }
  get hasNormals() { return this.wasm._lumoHasNormals(this.handle) !== 0; }
  get hasTexture() { return this.wasm._lumoHasTexture(this.handle) !== 0; }

  // Requests n triangles (clamped to the available ones, 0 selects the minimum-cluster-size mode) and
  // returns the request as the decoder keeps it.
  setNoTriangles(n) {
    return this.wasm._lumoSetNoTriangles(this.handle, n) >>> 0;
  }

  // Vertex positions (x, y, z) of vertices `from` up to the decoded ones.
  positions(from = 0) { return this.floats(this.wasm._lumoVertices(this.handle), from * 3, this.vertexCount * 3); }

  // Per-vertex normals like positions(), or null when the stream has none.
  normals(from = 0) { return this.floats(this.wasm._lumoNormals(this.handle), from * 3, this.vertexCount * 3); }

  // Colours (r, g, b): one per vertex with binding 2, the mesh's one colour with binding 1, else null.
  colors(from = 0) {
    const binding = this.colorBinding;
    if (binding === 1) return this.floats(this.wasm._lumoColors(this.handle), 0, 3);
    if (binding === 2) return this.floats(this.wasm._lumoColors(this.handle), from * 3, this.vertexCount * 3);
    return null;
  }

  // Texture coordinates (s, t) of the three corners of each shown triangle, or null without a texture.
  texCoords() { return this.floats(this.wasm._lumoTexCoords(this.handle), 0, this.shownTriangles * 6); }

  // The texture image ({width, height, data: RGB rows}), or null without one.
  image() {
    const width = this.wasm._lumoImageWidth(this.handle) >>> 0;
    const height = this.wasm._lumoImageHeight(this.handle) >>> 0;
    const pointer = this.wasm._lumoImage(this.handle) >>> 0;
    if (!width || !height || !pointer) return null;
    return { width, height, data: this.wasm.HEAPU8.slice(pointer, pointer + width * height * 3) };
  }

  // The three vertex indices of every shown triangle.
  shownIndices() {
    const count = this.shownTriangles * 3;
    const pointer = this.wasm._lumoShownIndices(this.handle) >>> 0;
    return this.wasm.HEAPU32.slice(pointer >>> 2, (pointer >>> 2) + count);
  }

  floats(pointer, from, to) {
    pointer >>>= 0;
    if (!pointer) return null;
    const start = (pointer >>> 2) + from;
    return this.wasm.HEAPF32.slice(start, start + Math.max(0, to - from));
  }
}
