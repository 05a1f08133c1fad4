// The decoder object, its buffer intake, the bit reader, the packet dispatcher and the five packet
// decoders, which turn a stream into the cluster tree, the level array and the triangle table. The walk
// down a cluster path lives in LumoDecoderPaths.cpp, the level-of-detail control that shows the decoded
// mesh in LumoDecoderLevels.cpp.
//
// Every packet is decoded whole or not at all: a decoder that runs out of bits returns 0 and leaves only
// changes that its retry writes again, and the dispatcher then starts again at the packet's tag once more
// bits are held. A packet that breaks the stream's order (or a header the memory limit refuses) marks the
// stream damaged instead: the input is dropped, and what was decoded before stays showable.
#include "LumoDecoder.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vector.h"

namespace {

// The counts and flags of a header packet, as read and before anything is allocated for them.
struct LumoHeaderCounts {
  uint32_t clusters;
  uint32_t vertices;
  uint32_t triangles;
  uint32_t colorBinding;
  uint32_t normals;
  uint32_t width;
  uint32_t height;
};

const uint64_t noSize = UINT64_MAX;

// Bytes of all arrays a header asks for, or noSize when the image size does not fit 64 bits.
uint64_t headerArrayBytes(const LumoHeaderCounts& h) {
  uint64_t perVertex = 12 + (h.normals ? 12 : 0) + (h.colorBinding == 2 ? 12 : 0);
  uint64_t perTriangle = 16 + (h.width != 0 ? 24 : 0);
  uint64_t rest = perVertex * h.vertices + perTriangle * h.triangles + 8 * uint64_t(h.clusters) +
                  (h.colorBinding == 1 ? 12 : 0);
  uint64_t pixels = uint64_t(h.width) * h.height;
  if (pixels > (noSize - rest) / 3) return noSize;
  return pixels * 3 + rest;
}

// Whether the tree can name every corner (4 × triangle + corner) and every node in 32 bits: at most 2^30
// triangles, and a root and two children per split below 2^32 nodes.
bool headerCountsNameable(const LumoHeaderCounts& h) {
  uint64_t splits = h.clusters < h.vertices ? h.clusters : h.vertices;
  return h.triangles <= (uint32_t(1) << 30) && 2 * splits + 1 <= UINT32_MAX;
}

// Bits of the header that follow its size fields: the image bytes and the overall colour.
uint64_t headerBodyBits(const LumoHeaderCounts& h) {
  uint64_t pixels = uint64_t(h.width) * h.height;
  uint64_t colour = h.colorBinding == 1 ? 72 : 0;
  if (pixels > (noSize - colour) / 24) return noSize;
  return pixels * 24 + colour;
}

}  // namespace

LumoDecoderTree::LumoDecoderTree()
    : clusters(nullptr), firstChildren(nullptr), noClusters(0), levels(nullptr), noLevels(0),
      movedCorners(nullptr), noMovedCorners(0) {}

void LumoDecoderTree::deleteLists() {
  delete[] clusters;
  delete[] firstChildren;
  delete[] levels;
  delete[] movedCorners;
  *this = LumoDecoderTree();
}

LumoDecoder::LumoDecoder()
    : lastBitstream(nullptr), firstBitstream(nullptr), bytePtr(nullptr), bitPos(0), noBits(0),
      readBitstream(nullptr), readEnd(nullptr), readBytePtr(nullptr), readBitPos(0), bitBudget(0),
      cornerLinks(nullptr), pathTable(nullptr), pathTableBits(0), pathBits(0), pathDepth(0),
      parentCluster(lumoNoCluster), parentNoTriangles(0), level(0), brepBorrowed(0), noDecodedTriangles(0), minParentClusterSize(FLT_MAX),
      requestedNoTriangles(0), availableNoTriangles(0), maxNoTriangles(0), headerDecoded(0),
      damaged(0), ended(0), maxNoLevels(0), maxNoVertices(0), vertexRoom(0), triangleRoom(0),
      levelRoom(0), clusterRoom(0), movedRoom(0), memoryLimit(defaultMemoryLimit), packetBudget(0), packetNeed(0) {
  reset();
}

LumoDecoder::~LumoDecoder() { reset(); }

// The memory limit is the caller's setting and survives; so does brepBorrowed, which only the next
// header clears. A borrowed record is emptied without releasing its arrays, so that it never points at
// arrays that their owner may release later.
void LumoDecoder::reset() {
  deleteBitstream(firstBitstream);
  firstBitstream = lastBitstream = nullptr;
  bytePtr = nullptr;
  bitPos = 0;
  noBits = 0;
  tree.deleteLists();
  delete[] cornerLinks;
  cornerLinks = nullptr;
  forgetPathTable();
  parentCluster = lumoNoCluster;
  parentNoTriangles = 0;
  level = 0;
  if (!brepBorrowed) brep.deleteLists();
  brep = LumoBrep();
  noDecodedTriangles = 0;
  minParentClusterSize = FLT_MAX;
  requestedNoTriangles = 0;
  availableNoTriangles = 0;
  maxNoTriangles = 0;
  headerDecoded = 0;
  damaged = 0;
  ended = 0;
  maxNoLevels = 0;
  maxNoVertices = 0;
  vertexRoom = triangleRoom = levelRoom = clusterRoom = movedRoom = 0;
  packetBudget = 0;
  packetNeed = 0;
}

// The handed-over tree stands where a whole decoded stream would leave it, so the decoder counts as
// ended: buffers added afterwards are dropped rather than decoded into a tree that holds mesh numbers.
// A tree without splits comes with no level array; a null array counts as no levels.
void LumoDecoder::reset(LumoBrep& mesh, LumoDecoderTree& handed) {
  reset();
  tree = handed;
  handed = LumoDecoderTree();
  if (!tree.levels) tree.noLevels = 0;
  brep = mesh;
  brepBorrowed = 1;
  maxNoTriangles = mesh.noTriangles;
  brep.noTriangles = 0;
  // What the levels restore, as after the end tag of this encoder's stream: the record may also hold
  // triangles that name one vertex twice, which no split restores and no level can show.
  availableNoTriangles = tree.noLevels ? levelCluster(tree.noLevels - 1).totalNoTriangles : 0;
  maxNoLevels = tree.noLevels;
  maxNoVertices = mesh.noVertices;
  vertexRoom = mesh.noVertices;
  triangleRoom = mesh.noTriangles;
  levelRoom = tree.noLevels;
  clusterRoom = tree.noClusters;
  movedRoom = tree.noMovedCorners;
  noDecodedTriangles = mesh.noTriangles;
  headerDecoded = 1;
  ended = 1;
}

void LumoDecoder::markDamaged() {
  damaged = 1;
  deleteBitstream(firstBitstream);
  firstBitstream = lastBitstream = nullptr;
  bytePtr = nullptr;
  bitPos = 0;
  noBits = 0;
}

// The held bits are counted in 32 bits like every budget; input that would overflow that count can never
// be decoded and marks the stream damaged.
void LumoDecoder::addBitstream(LumoBitstream* bitstream) {
  if (!bitstream) return;
  bitstream->next = nullptr;
  if (damaged || ended) {
    deleteBitstream(bitstream);
    return;
  }
  uint64_t bits = uint64_t(bitstream->length) * 8;
  if (noBits + bits > UINT32_MAX) {
    deleteBitstream(bitstream);
    markDamaged();
    return;
  }
  if (firstBitstream) {
    lastBitstream->next = bitstream;
  } else {
    firstBitstream = bitstream;
    bytePtr = bitstream->data;
    bitPos = 0;
  }
  lastBitstream = bitstream;
  noBits += uint32_t(bits);
}

// ---------------------------------------------------------------------------------------------------
// Bit reader.

// Steps to a following byte only when bits are wanted, so the cursor never needs a buffer that has not
// arrived. Empty buffers are stepped over: the budget guarantees that a later buffer holds the bits.
// Most fields lie well inside the buffer being read: one 64-bit load then holds every bit of the
// field (at most 7 + 32 of them).
bool LumoDecoder::readFast(unsigned int& value, unsigned n) {
  uint64_t window;
  if (peekWindow(window) < n) return false;
  value = uint32_t(window) & mask[n];
  skipBits(n);
  return true;
}

int LumoDecoder::decodeBit(unsigned int& value, char width) {
  unsigned n = static_cast<unsigned char>(width);
  if (n > 32 || bitBudget < n) return 0;
  if (n != 0 && readFast(value, n)) return 1;
  uint32_t gathered = 0;
  unsigned got = 0;
  while (got < n) {
    if (readBitPos == 8) {
      readBytePtr++;
      readBitPos = 0;
    }
    while (readBytePtr == readEnd) {
      readBitstream = readBitstream->next;
      readBytePtr = readBitstream->data;
      readEnd = readBitstream->data + readBitstream->length;
    }
    unsigned take = 8u - readBitPos;
    if (take > n - got) take = n - got;
    gathered |= (uint32_t(*readBytePtr >> readBitPos) & mask[take]) << got;
    readBitPos = static_cast<unsigned char>(readBitPos + take);
    got += take;
  }
  bitBudget -= n;
  value = gathered & mask[n];
  return 1;
}

int LumoDecoder::decodeFloat32(float& f) {
  unsigned int value;
  if (!decodeBit(value, 24)) return 0;
  uint32_t pattern = uint32_t(value) << 8;
  static_assert(sizeof(float) == sizeof(uint32_t), "32-bit floats");
  std::memcpy(&f, &pattern, sizeof f);
  return 1;
}

// The next bits of the stream from the read cursor in the low end of `window` (an unaligned load, first
// byte lowest), and how many of them may be used within the budget: none where fewer than 8 bytes are
// left in the buffer, and always none on a big-endian machine.
unsigned LumoDecoder::peekWindow(uint64_t& window) {
  window = 0;
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  return 0;
#endif
  unsigned char* p = readBytePtr;
  unsigned pos = readBitPos;
  if (pos == 8) {
    p++;
    pos = 0;
  }
  if (readEnd - p < 8) return 0;
  std::memcpy(&window, p, sizeof window);
  window >>= pos;
  unsigned limit = 64 - pos;
  return bitBudget < limit ? bitBudget : limit;
}

// Moves the cursor `n` bits on within the current buffer (n at most what peekWindow allowed), leaving it
// where the bit-by-bit reader would: on the last byte with bit position 8 after a byte boundary.
void LumoDecoder::skipBits(unsigned n) {
  unsigned char* p = readBytePtr;
  unsigned pos = readBitPos;
  if (pos == 8) {
    p++;
    pos = 0;
  }
  unsigned end = pos + n;
  if (end % 8 == 0) {
    readBytePtr = p + end / 8 - 1;
    readBitPos = 8;
  } else {
    readBytePtr = p + end / 8;
    readBitPos = static_cast<unsigned char>(end % 8);
  }
  bitBudget -= n;
}

bool LumoDecoder::requireBits(uint64_t rest) {
  if (rest <= bitBudget) return true;
  uint64_t need = uint64_t(packetBudget - bitBudget) + rest;
  packetNeed = need > UINT32_MAX ? UINT32_MAX : uint32_t(need);
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Packet dispatch.

void LumoDecoder::decodeBitstream() { decodeBitstream(0xFFFFFFFFu); }

// A packet that failed for want of bits is not tried again before more bits than it had are held (or the
// more it announced it needs): without this, a big packet fed in small pieces would be re-read from its
// tag on every call.
void LumoDecoder::decodeBitstream(unsigned int budget) {
  if (!firstBitstream) return;
  uint32_t heldBack = 0;
  bitBudget = noBits;
  if (budget < noBits) {
    bitBudget = budget;
    heldBack = noBits - budget;
  }
  for (;;) {
    packetBudget = bitBudget;
    if (packetBudget < packetNeed) return;
    if (!dispatchPacket()) {
      if (firstBitstream && packetNeed <= packetBudget) packetNeed = packetBudget + 1;
      return;
    }
    if (!firstBitstream) return;
    commitPacket(heldBack);
  }
}

void LumoDecoder::rewindToCommitted() {
  readBitstream = firstBitstream;
  readBytePtr = bytePtr;
  readBitPos = bitPos;
  readEnd = firstBitstream->data + firstBitstream->length;
  bitBudget = packetBudget;
}

int LumoDecoder::matchTag(LumoPacket packet) {
  rewindToCommitted();
  unsigned int value;
  return decodeBit(value, static_cast<char>(lumoPacketTag[2 * packet + 1])) &&
         value == lumoPacketTag[2 * packet];
}

// Returns 1 when a packet was decoded and may be committed, 0 when decoding stops here: the packet is
// incomplete, it damaged the stream, or it was the end tag.
int LumoDecoder::dispatchPacket() {
  static const LumoPacket order[] = {lumoVertexPacket, lumoTrianglePacket, lumoMultiTrianglePacket,
                                     lumoExtendedPacket, lumoHeaderPacket};
  for (LumoPacket packet : order)
    if (matchTag(packet)) return callPacketDecoder(packet);
  if (matchTag(lumoEndTag)) {
    finishAtEndTag();
    return 0;
  }
  rewindToCommitted();
  return 0;
}

int LumoDecoder::callPacketDecoder(LumoPacket packet) {
  switch (packet) {
    case lumoVertexPacket:
      return decodeVertexPacket();
    case lumoTrianglePacket:
      return decodeTrianglePacket();
    case lumoMultiTrianglePacket:
      return decodeMultiTrianglePacket();
    case lumoExtendedPacket:
      return decodeExtendedPacket();
    case lumoHeaderPacket:
      return decodeHeaderPacket();
    default:
      return 0;
  }
}

void LumoDecoder::commitPacket(uint32_t heldBack) {
  while (firstBitstream != readBitstream) {
    LumoBitstream* next = firstBitstream->next;
    delete[] firstBitstream->data;
    delete firstBitstream;
    firstBitstream = next;
  }
  bytePtr = readBytePtr;
  bitPos = readBitPos;
  noBits = bitBudget + heldBack;
  packetNeed = 0;
}

void LumoDecoder::finishAtEndTag() {
  if (parentCluster != lumoNoCluster) makeLastParentClusterAvailable();
  forgetPathTable();
  deleteBitstream(firstBitstream);
  firstBitstream = lastBitstream = nullptr;
  bytePtr = nullptr;
  bitPos = 0;
  noBits = 0;
  ended = 1;
}

// ---------------------------------------------------------------------------------------------------
// Header packet.

static int decodeHeaderCounts(LumoDecoder& d, LumoHeaderCounts& h) {
  h.height = 0;
  if (!d.decodeBit(h.clusters, 32) || !d.decodeBit(h.vertices, 32) || !d.decodeBit(h.triangles, 32) ||
      !d.decodeBit(h.colorBinding, 2) || !d.decodeBit(h.normals, 1) || !d.decodeBit(h.width, 32))
    return 0;
  if (h.width != 0 && !d.decodeBit(h.height, 32)) return 0;
  // Binding 3 is undefined and means no colour; the record only ever holds 0, 1 or 2.
  if (h.colorBinding == 3) h.colorBinding = 0;
  return 1;
}

// The image and the overall colour, which the header itself carries; the per-element arrays are
// allocated once the header has been read whole, with room for the first elements only.
static void allocateHeaderFields(LumoBrep& brep, const LumoHeaderCounts& h) {
  brep = LumoBrep();
  brep.colorBinding = int32_t(h.colorBinding);
  brep.hasNormals = uint8_t(h.normals);
  brep.hasTexture = h.width != 0;
  brep.imageWidth = h.width;
  brep.imageHeight = h.height;
  if (brep.hasTexture) brep.image = new unsigned char[size_t(h.width) * h.height * 3];
  if (h.colorBinding == 1) brep.colors = new float[3];
}

// Rows top to bottom, columns left to right, three bytes per pixel.
static int decodeImage(LumoDecoder& d, LumoBrep& brep) {
  size_t bytes = size_t(brep.imageWidth) * brep.imageHeight * 3;
  for (size_t i = 0; i < bytes; i++) {
    unsigned int value;
    if (!d.decodeBit(value, 8)) return 0;
    brep.image[i] = static_cast<unsigned char>(value);
  }
  return 1;
}

// The whole header is known to be held before anything is allocated, so the image is allocated once
// however slowly it arrives; the reads after the allocation cannot run out of bits. The memory limit
// still refuses a header whose arrays could never be held; the arrays themselves grow with the data.
int LumoDecoder::decodeHeaderPacket() {
  if (headerDecoded) {
    markDamaged();
    return 0;
  }
  LumoHeaderCounts h;
  if (!decodeHeaderCounts(*this, h)) return 0;
  uint64_t bodyBits = headerBodyBits(h);
  uint64_t headerBits = uint64_t(packetBudget - bitBudget) + bodyBits;
  uint64_t arrayBytes = headerArrayBytes(h);
  if (arrayBytes == noSize || arrayBytes > memoryLimit || bodyBits == noSize || headerBits > UINT32_MAX ||
      !headerCountsNameable(h)) {
    markDamaged();
    return 0;
  }
  if (!requireBits(bodyBits)) return 0;
  allocateHeaderFields(brep, h);
  if (!decodeImage(*this, brep) || (h.colorBinding == 1 && (!decodeFloat32(brep.colors[0]) ||
                                                            !decodeFloat32(brep.colors[1]) ||
                                                            !decodeFloat32(brep.colors[2])))) {
    brep.deleteLists();
    brep = LumoBrep();
    return 0;
  }
  maxNoLevels = h.clusters;
  maxNoVertices = h.vertices;
  maxNoTriangles = h.triangles;
  allocateFirstRooms();
  brepBorrowed = 0;
  headerDecoded = 1;
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Vertex packet.

int LumoDecoder::decodeVertexFields(uint32_t v) {
  float* p = brep.vertices + size_t(v) * 3;
  if (!decodeFloat32(p[0]) || !decodeFloat32(p[1]) || !decodeFloat32(p[2])) return 0;
  if (brep.colorBinding == 2) {
    float* c = brep.colors + size_t(v) * 3;
    if (!decodeFloat32(c[0]) || !decodeFloat32(c[1]) || !decodeFloat32(c[2])) return 0;
  }
  if (brep.hasNormals) {
    float* n = brep.normals + size_t(v) * 3;
    if (!decodeFloat32(n[0]) || !decodeFloat32(n[1]) || !decodeFloat32(n[2])) return 0;
  }
  return 1;
}

void LumoDecoder::pushCorner(uint32_t cluster, uint32_t corner) {
  LumoDecoderCluster& k = tree.clusters[cluster];
  cornerLinks[corner - corner / 4] = k.corners;
  k.corners = corner;
  k.noCorners++;
}

// One bit per entry of the parent's list, in list order, which hands the entry to the front of its
// child's list; each child's list thus runs in the reverse of the walk. The side-1 entries, the corners
// that applying or taking back this split moves, are also kept in their old order as the parent's moved
// corners. The list may be long, so the packet first makes sure that all its bits are held; nothing
// after that check can fail, so the packet still changes nothing when it has to wait for bits.
int LumoDecoder::splitCluster(uint32_t parent, uint32_t v) {
  uint32_t noListed = tree.clusters[parent].noCorners;
  if (!requireBits(noListed)) return 0;
  if (uint64_t(tree.noMovedCorners) + noListed > UINT32_MAX) {
    markDamaged();
    return 0;
  }
  makeClusterRoom(tree.noClusters + 2);
  makeMovedRoom(uint64_t(tree.noMovedCorners) + noListed);
  uint32_t first = tree.noClusters;
  uint32_t second = first + 1;
  tree.noClusters += 2;
  LumoDecoderCluster& p = tree.clusters[parent];
  tree.clusters[first] = LumoDecoderCluster{p.vertex, 0.0f, lumoNoCorner, 0, 0};
  tree.clusters[second] = LumoDecoderCluster{v, 0.0f, lumoNoCorner, 0, 0};
  tree.firstChildren[first] = tree.firstChildren[second] = 0;
  uint32_t* moved = tree.movedCorners + tree.noMovedCorners;
  uint32_t noMoved = 0;
  uint32_t corner = p.corners;
  for (uint32_t i = 0; i < noListed;) {
    // The side bits a 64-bit load holds, or where it holds none, the next bit alone.
    uint64_t sides;
    unsigned n = std::min<uint32_t>(peekWindow(sides), noListed - i);
    if (n) {
      skipBits(n);
    } else {
      unsigned int bit = 0;
      decodeBit(bit, 1);
      sides = bit;
      n = 1;
    }
    for (unsigned j = 0; j < n; j++, i++) {
      uint32_t next = cornerLinks[corner - corner / 4];
      bool side = (sides >> j) & 1;
      if (side) moved[noMoved++] = corner;
      pushCorner(side ? second : first, corner);
      corner = next;
    }
  }
  p.corners = tree.noMovedCorners;
  p.noCorners = noMoved;
  tree.noMovedCorners += noMoved;
  tree.firstChildren[parent] = first;
  notePathTableSplit(first);
  brep.noVertices = v + 1;
  p.size = distanceInVD(brep.vertices + size_t(p.vertex) * 3, brep.vertices + size_t(v) * 3);
  parentNoTriangles = 0;
  parentCluster = parent;
  return 1;
}

// The checks need no bits, so a packet that breaks the stream is refused before it changes anything,
// the completion of the pending split included. v is also the number of splits once this one is in.
int LumoDecoder::decodeVertexPacket() {
  uint32_t v = brep.noVertices;
  if (!headerDecoded || v >= maxNoVertices || (tree.noClusters && v > maxNoLevels)) {
    markDamaged();
    return 0;
  }
  if (parentCluster != lumoNoCluster) makeLastParentClusterAvailable();
  makeVertexRoom(v);
  if (!decodeVertexFields(v)) return 0;
  if (!tree.noClusters) {
    makeClusterRoom(1);
    tree.clusters[0] = LumoDecoderCluster{v, 0.0f, lumoNoCorner, 0, 0};
    tree.firstChildren[0] = 0;
    tree.noClusters = 1;
    brep.noVertices = v + 1;
    return 1;
  }
  uint32_t parent;
  if (!decodeClusterId(parent)) return 0;
  return splitCluster(parent, v);
}

// ---------------------------------------------------------------------------------------------------
// Triangle packets and the reserved tags.

// A triangle belongs to the pending split; without one (before the header, or before the first split)
// the packet breaks the stream, as does one triangle more than the header announced.
int LumoDecoder::decodeTrianglePacket() {
  if (parentCluster == lumoNoCluster || noDecodedTriangles >= maxNoTriangles) {
    markDamaged();
    return 0;
  }
  uint32_t third;
  unsigned int orientation;
  if (!decodeClusterId(third) || !decodeBit(orientation, 1)) return 0;
  uint32_t i = noDecodedTriangles;
  makeTriangleRoom(i);
  if (brep.hasTexture) {
    float* uv = brep.texCoords + size_t(i) * 6;
    for (int k = 0; k < 6; k++)
      if (!decodeFloat32(uv[k])) return 0;
  }
  uint8_t a = orientation ? 1 : 2;
  uint8_t b = orientation ? 2 : 1;
  uint32_t first = tree.firstChildren[parentCluster];
  uint32_t second = first + 1;
  // This order decides the lists' order when the third corner's cluster is one of the two children.
  pushCorner(third, 4 * i);
  pushCorner(first, 4 * i + a);
  pushCorner(second, 4 * i + b);
  int32_t* slot = brep.triangles + size_t(i) * 4;
  slot[0] = int32_t(tree.clusters[third].vertex);
  slot[a] = int32_t(tree.clusters[parentCluster].vertex);
  slot[b] = int32_t(tree.clusters[second].vertex);
  noDecodedTriangles = i + 1;
  parentNoTriangles++;
  return 1;
}

int LumoDecoder::decodeMultiTrianglePacket() { return 1; }

int LumoDecoder::decodeExtendedPacket() {
  std::puts("error: extended packet");
  std::exit(1);
}

// Runs when the next vertex packet begins or at the end tag, so the available triangles lag one split
// behind the decoded ones while a stream is arriving.
void LumoDecoder::makeLastParentClusterAvailable() {
  if (parentCluster == lumoNoCluster || tree.noLevels >= maxNoLevels) return;
  makeLevelRoom(tree.noLevels);
  availableNoTriangles += parentNoTriangles;
  tree.clusters[parentCluster].totalNoTriangles = availableNoTriangles;
  tree.levels[tree.noLevels] = parentCluster;
  tree.noLevels++;
  parentCluster = lumoNoCluster;
  update();
}
