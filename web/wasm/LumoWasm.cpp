// The decoder as the browser sees it: a flat C interface over LumoDecoder for the WebAssembly build.
// JavaScript (web/src/lumo.js) creates a decoder, hands it each piece of a stream as it arrives, decodes
// under a bit budget, sets the triangle count and reads the mesh through the pointers and counts below.
// The decoder may reallocate its arrays while it decodes, so every pointer is asked for again after each
// decode and never kept.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <vector>

#include "LumoDecoder.h"

namespace {

// A decoder with the index buffer that the shown triangles are packed into for the GPU.
struct LumoWebDecoder {
  LumoDecoder decoder;
  std::vector<uint32_t> shownIndices;
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE LumoWebDecoder* lumoCreate() { return new LumoWebDecoder; }

EMSCRIPTEN_KEEPALIVE void lumoDestroy(LumoWebDecoder* d) { delete d; }

EMSCRIPTEN_KEEPALIVE void lumoReset(LumoWebDecoder* d) { d->decoder.reset(); }

// A buffer of `length` bytes for the caller to fill and then pass to lumoAddBuffer, which hands it to
// the decoder (the decoder frees it once it has read past it).
EMSCRIPTEN_KEEPALIVE LumoBitstream* lumoNewBuffer(uint32_t length) {
  LumoBitstream* buffer = new LumoBitstream;
  buffer->next = nullptr;
  buffer->length = length;
  buffer->data = new unsigned char[length ? length : 1];
  return buffer;
}

EMSCRIPTEN_KEEPALIVE unsigned char* lumoBufferData(LumoBitstream* buffer) { return buffer->data; }

EMSCRIPTEN_KEEPALIVE void lumoAddBuffer(LumoWebDecoder* d, LumoBitstream* buffer) {
  d->decoder.addBitstream(buffer);
}

// Decodes whole packets within `budget` bits and returns the bits consumed; 0 means that the next packet
// is incomplete or larger than the budget (lumoNeededBits tells which size it needs, when known).
EMSCRIPTEN_KEEPALIVE uint32_t lumoDecode(LumoWebDecoder* d, uint32_t budget) {
  const uint32_t held = d->decoder.noBits;
  d->decoder.decodeBitstream(budget);
  return held - d->decoder.noBits;
}

EMSCRIPTEN_KEEPALIVE uint32_t lumoHeldBits(LumoWebDecoder* d) { return d->decoder.noBits; }
EMSCRIPTEN_KEEPALIVE uint32_t lumoNeededBits(LumoWebDecoder* d) { return d->decoder.packetNeed; }
EMSCRIPTEN_KEEPALIVE int lumoEnded(LumoWebDecoder* d) { return d->decoder.ended; }
EMSCRIPTEN_KEEPALIVE int lumoDamaged(LumoWebDecoder* d) { return d->decoder.isDamaged(); }

EMSCRIPTEN_KEEPALIVE uint32_t lumoMaxTriangles(LumoWebDecoder* d) { return d->decoder.getMaxNoTriangles(); }
EMSCRIPTEN_KEEPALIVE uint32_t lumoAvailableTriangles(LumoWebDecoder* d) {
  return d->decoder.getAvailableNoTriangles();
}
EMSCRIPTEN_KEEPALIVE uint32_t lumoShownTriangles(LumoWebDecoder* d) { return d->decoder.getBrep()->noTriangles; }
EMSCRIPTEN_KEEPALIVE uint32_t lumoLevel(LumoWebDecoder* d) { return d->decoder.level; }
EMSCRIPTEN_KEEPALIVE uint32_t lumoSetNoTriangles(LumoWebDecoder* d, uint32_t n) {
  return d->decoder.setNoTriangles(n);
}

EMSCRIPTEN_KEEPALIVE uint32_t lumoNoVertices(LumoWebDecoder* d) { return d->decoder.getBrep()->noVertices; }
EMSCRIPTEN_KEEPALIVE float* lumoVertices(LumoWebDecoder* d) { return d->decoder.getBrep()->vertices; }
EMSCRIPTEN_KEEPALIVE int lumoColorBinding(LumoWebDecoder* d) { return d->decoder.getBrep()->colorBinding; }
EMSCRIPTEN_KEEPALIVE float* lumoColors(LumoWebDecoder* d) { return d->decoder.getBrep()->colors; }
// Whether the stream carries normals and a texture, known from the header on, before any array holds data.
EMSCRIPTEN_KEEPALIVE int lumoHasNormals(LumoWebDecoder* d) { return d->decoder.getBrep()->hasNormals; }
EMSCRIPTEN_KEEPALIVE int lumoHasTexture(LumoWebDecoder* d) { return d->decoder.getBrep()->hasTexture; }
EMSCRIPTEN_KEEPALIVE float* lumoNormals(LumoWebDecoder* d) {
  return d->decoder.getBrep()->hasNormals ? d->decoder.getBrep()->normals : nullptr;
}
EMSCRIPTEN_KEEPALIVE float* lumoTexCoords(LumoWebDecoder* d) {
  return d->decoder.getBrep()->hasTexture ? d->decoder.getBrep()->texCoords : nullptr;
}
EMSCRIPTEN_KEEPALIVE uint32_t lumoImageWidth(LumoWebDecoder* d) { return d->decoder.getBrep()->imageWidth; }
EMSCRIPTEN_KEEPALIVE uint32_t lumoImageHeight(LumoWebDecoder* d) { return d->decoder.getBrep()->imageHeight; }
EMSCRIPTEN_KEEPALIVE unsigned char* lumoImage(LumoWebDecoder* d) { return d->decoder.getBrep()->image; }

// Packs the three vertex indices of every shown triangle (the table keeps four words per triangle) into
// one array and returns it; it holds 3 × lumoShownTriangles entries and stays valid until the next call.
EMSCRIPTEN_KEEPALIVE uint32_t* lumoShownIndices(LumoWebDecoder* d) {
  const LumoBrep* brep = d->decoder.getBrep();
  d->shownIndices.resize(size_t(brep->noTriangles) * 3);
  uint32_t* out = d->shownIndices.data();
  for (uint32_t t = 0; t < brep->noTriangles; t++) {
    const int32_t* corners = brep->triangles + size_t(t) * 4;
    out[t * 3 + 0] = uint32_t(corners[0]);
    out[t * 3 + 1] = uint32_t(corners[1]);
    out[t * 3 + 2] = uint32_t(corners[2]);
  }
  return out;
}

}  // extern "C"
