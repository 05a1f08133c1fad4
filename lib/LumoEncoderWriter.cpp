// The stream writer: getBitstream walks the finished cluster tree coarsest split first and emits the
// header, the vertex and triangle packets and the end tag into a fresh chain of byte buffers; the three
// field writers below it pack unsigned fields, 24-bit floats and cluster paths least significant bit
// first. getBitstream gathers its fields 32 bits at a time before handing them to those writers (a
// stream is its fields' bits one after the other, however they are grouped). The chain goes to the
// caller (lumopack writes it to a file, a decoder can read it directly).
#include <cstdint>
#include <cstring>
#include <vector>

#include "LumoEncoder.h"

namespace {

// The fields of a stream gathered into 32-bit groups for encodeBit: the bytes come out the same as
// field by field, since the stream is the fields' bits end to end, least significant first, and the
// writer's cursor and buffer chain depend only on how many bits have gone. Most fields are a bit or
// two (a split writes a side bit for every corner of its list), and one call per field cost more than
// the packing itself.
class FieldBatch {
 public:
  explicit FieldBatch(LumoEncoder& encoder) : encoder(encoder) {}

  // `value` holds no bits at or above `width` (at most 32).
  void put(uint32_t value, unsigned width) {
    pending |= uint64_t(value) << noPending;
    noPending += width;
    if (noPending >= 32) {
      putGroup(uint32_t(pending));
      pending >>= 32;
      noPending -= 32;
    }
  }
  void putFloat(float f) {
    uint32_t pattern;
    std::memcpy(&pattern, &f, sizeof pattern);
    put(pattern >> 8, 24);
  }
  // Hands what is gathered to the encoder, before it writes on its own.
  void flush() {
    if (noPending > 0) encoder.encodeBit(unsigned(pending), char(noPending));
    pending = 0;
    noPending = 0;
  }
  LumoEncoder& encoder;

 private:
  uint64_t pending = 0;
  unsigned noPending = 0;   // below 32 between calls

  // encodeBit(group, 32) where its bytes all lie in the current buffer, without the call and the
  // general field's arithmetic. Groups start every 32 bits from the stream's first, so the cursor
  // stands on a full byte (the one before, lazily kept): the group's four bytes are assigned from
  // the next one on and the cursor left on the last, as encodeBit leaves it. The first group, one
  // that does not fit in the current buffer, and any after a flush go to encodeBit.
  void putGroup(uint32_t group) {
    LumoEncoder& e = encoder;
    unsigned char* byte = e.writeBytePtr;
    if (e.writeBitPos == 8 && e.writeEnd - byte >= 5) {
      for (unsigned i = 0; i < 4; i++) byte[1 + i] = static_cast<unsigned char>(group >> (8 * i));
      e.writeBytePtr = byte + 4;
      e.writeBitstream->length += 4;
      return;
    }
    e.encodeBit(group, 32);
  }
};

LumoBitstream* newBuffer(uint32_t size, uint32_t length) {
  LumoBitstream* buffer = new LumoBitstream;
  buffer->next = nullptr;
  buffer->length = length;
  buffer->data = new unsigned char[size];
  return buffer;
}

// Only bindings 1 and 2 bring colours along; anything else is written as "no colour" so that the
// two-bit field never spills into the following bits.
uint32_t colorBindingOf(const LumoBrep& brep) {
  return brep.colorBinding == 1 || brep.colorBinding == 2 ? uint32_t(brep.colorBinding) : 0;
}

void encodeTag(FieldBatch& out, LumoPacket packet) {
  out.put(lumoPacketTag[2 * packet], lumoPacketTag[2 * packet + 1]);
}

void encodeHeaderPacket(FieldBatch& out) {
  const LumoBrep& brep = out.encoder.brep;
  encodeTag(out, lumoHeaderPacket);
  out.put(out.encoder.noClusters, 32);
  out.put(brep.noVertices, 32);
  out.put(brep.noTriangles, 32);
  out.put(colorBindingOf(brep), 2);
  out.put(brep.hasNormals ? 1 : 0, 1);
  if (lumoStreamCarriesTexture(brep)) {
    out.put(brep.imageWidth, 32);
    out.put(brep.imageHeight, 32);
    // Row after row, pixel after pixel, red green blue: the image's own byte order.
    const size_t noBytes = size_t(brep.imageWidth) * brep.imageHeight * 3;
    for (size_t i = 0; i < noBytes; i++) out.put(brep.image[i], 8);
  } else {
    out.put(0, 32);
  }
  if (colorBindingOf(brep) == 1)
    for (int k = 0; k < 3; k++) out.putFloat(brep.colors[k]);
}

// The tag and the data of vertex v: position, then colour and normal where the header announced them.
void encodeVertex(FieldBatch& out, uint32_t v) {
  const LumoBrep& brep = out.encoder.brep;
  encodeTag(out, lumoVertexPacket);
  for (int k = 0; k < 3; k++) out.putFloat(brep.vertices[3 * size_t(v) + k]);
  if (colorBindingOf(brep) == 2)
    for (int k = 0; k < 3; k++) out.putFloat(brep.colors[3 * size_t(v) + k]);
  if (brep.hasNormals)
    for (int k = 0; k < 3; k++) out.putFloat(brep.normals[3 * size_t(v) + k]);
}

// The paths of the leaves of the tree the stream has built so far, each found once from its parent's
// when the parent's split is written, so that writing a path does not walk the parent links up to the
// root (one cache miss per level on large trees, whose trees run a hundred levels deep and more). A
// split cluster is never named again (every path names a leaf of the reader's tree), so its path goes
// when its children's come. The leaves of the reader's tree stand for disjoint sets of vertices, each
// represented by one of its own, so the table has one slot per vertex, the slot of a leaf's
// representative: exactly as many as the tree can have leaves, and the first child, which keeps its
// parent's vertex, takes over its parent's slot. A path of up to 64 levels is kept in its slot; a
// deeper one in words beside the table, which the first child takes over from its parent and the
// second child copies, its slot naming them instead.
class PathTable {
 public:
  PathTable(const LumoRecordBlocks<LumoEncoderCluster>& clusters, uint32_t noVertices)
      : clusters(clusters), slots(noVertices, Slot{lumoNoRecord, 0, 0}) {}

  void addRoot(uint32_t root) { slotOf(root) = Slot{root, 0, 0}; }

  // The children's paths in place of the parent's; `secondVertex` is the second child's.
  void splitPath(uint32_t parent, uint32_t secondVertex) {
    Slot& slot = slotOf(parent);
    if (slot.cluster != parent) return;
    Slot first = slot;
    Slot second = first;
    if (isDeep(first)) {
      second.levels = deepLevels.size();
      deepLevels.push_back(deepLevels[first.levels]);
    }
    first.cluster = clusters[parent].firstChild;
    second.cluster = clusters[parent].secondChild;
    appendLevel(first, false);
    appendLevel(second, true);
    // The first child keeps its parent's vertex and so takes over its slot here, without a read of
    // its record (one cache miss a split on large trees) to find the vertex.
    slot = first;
    slots[secondVertex] = second;
  }

  void prefetch(uint32_t vertex) const { __builtin_prefetch(&slots[vertex]); }

  // Root level first, in the same 32-bit groups as encodeClusterId.
  void encode(FieldBatch& out, uint32_t cluster) { encode(out, cluster, clusters[cluster].vertex); }
  // The same for a cluster whose vertex the caller has at hand.
  void encode(FieldBatch& out, uint32_t cluster, uint32_t vertex) {
    const Slot& slot = slots[vertex];
    if (slot.cluster != cluster) {
      out.flush();
      out.encoder.encodeClusterId(cluster);
      return;
    }
    if (!isDeep(slot)) {
      encodeWord(out, slot.levels, slot.depth);
      return;
    }
    uint32_t remaining = slot.depth;
    for (uint64_t word : deepLevels[slot.levels]) {
      const uint32_t count = remaining < 64 ? remaining : 64;
      encodeWord(out, word, count);
      remaining -= count;
    }
  }

 private:
  struct Slot {
    uint32_t cluster;  // the leaf whose path it holds, lumoNoRecord in an empty slot
    uint32_t depth;
    uint64_t levels;   // level k in bit k; deeper than 64 levels, their words' place in deepLevels
  };
  const LumoRecordBlocks<LumoEncoderCluster>& clusters;
  std::vector<Slot> slots;   // by vertex
  std::vector<std::vector<uint64_t>> deepLevels;

  static bool isDeep(const Slot& slot) { return slot.depth > 64; }

  Slot& slotOf(uint32_t cluster) { return slots[clusters[cluster].vertex]; }

  void appendLevel(Slot& slot, bool second) {
    const uint32_t level = slot.depth++;
    if (level < 64) {
      if (second) slot.levels |= uint64_t(1) << level;
      return;
    }
    // A path outgrowing its slot takes its levels beside the table, 64 to a word.
    if (level == 64) {
      deepLevels.push_back({slot.levels});
      slot.levels = deepLevels.size() - 1;
    }
    std::vector<uint64_t>& words = deepLevels[slot.levels];
    if (level / 64 == words.size()) words.push_back(0);
    if (second) words[level / 64] |= uint64_t(1) << (level % 64);
  }

  static void encodeWord(FieldBatch& out, uint64_t bits, uint32_t count) {
    while (count > 0) {
      const uint32_t n = count < 32 ? count : 32;
      out.put(uint32_t(bits & (0xffffffffu >> (32 - n))), n);
      bits >>= 32;
      count -= n;
    }
  }
};

void encodeTrianglePacket(FieldBatch& out, PathTable& paths, LumoSplitTexCoords::Reader* texCoords,
                          const LumoEncoderSplitTriangle& t, uint32_t thirdVertex) {
  encodeTag(out, lumoTrianglePacket);
  paths.encode(out, t.thirdCluster(), thirdVertex);
  out.put(t.orientation(), 1);
  if (!texCoords) return;
  for (float uv : texCoords->take()) out.putFloat(uv);
}

// The sides of a tree whose records were made without the final pass, read from its corner lists.
void packSides(const LumoEncoder& encoder, LumoSplitSides& sides) {
  const LumoEncoderCornerPool& corners = encoder.splitCornerPool;
  for (uint32_t k = encoder.clusterList; k != lumoNoRecord; k = encoder.clusterPool[k].next) {
    for (uint32_t n = encoder.clusterPool[k].splitCorners; n != lumoNoRecord; n = corners[n].next())
      sides.add(corners[n].side());
    sides.endList();
  }
}

// The texture coordinates of a tree whose run the final pass did not pack (a tree made by hand) or the
// writer has consumed already.
void packTexCoords(const LumoEncoder& encoder, LumoSplitTexCoords& run) {
  const LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  for (uint32_t k = encoder.clusterList; k != lumoNoRecord; k = encoder.clusterPool[k].next)
    for (uint32_t t = encoder.clusterPool[k].splitTriangles; t != lumoNoRecord; t = splits[t].next)
      lumoAddTexCoords(encoder.brep, splits[t], run);
}

// The vertices of a tree whose records were made without the final pass, read from its records.
void packVertices(const LumoEncoder& encoder, LumoSplitVertices& named) {
  const LumoRecordBlocks<LumoEncoderCluster>& clusters = encoder.clusterPool;
  const LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  for (uint32_t k = encoder.clusterList; k != lumoNoRecord; k = clusters[k].next) {
    named.splitVertices.add(clusters[clusters[k].secondChild].vertex);
    for (uint32_t t = clusters[k].splitTriangles; t != lumoNoRecord; t = splits[t].next)
      named.thirdVertices.add(clusters[splits[t].thirdCluster()].vertex);
  }
}

// Reads the vertices the splits name in order, fetching what the writer will read of them a few
// splits ahead: the brought-back vertex's attributes and path slot, the third clusters' path slots.
// Each lies anywhere in its array, and only the run says which comes next.
class SplitVertexReader {
 public:
  SplitVertexReader(LumoSplitVertices& named, const LumoBrep& brep, const PathTable& paths)
      : splitVertices(named.splitVertices), thirdVertices(named.thirdVertices), brep(brep), paths(paths) {
    for (size_t k = 0; k < splitsAhead && splitVertices.has(k); k++) fetchSplit(splitVertices.peek(k));
    for (size_t k = 0; k < thirdsAhead && thirdVertices.has(k); k++) paths.prefetch(thirdVertices.peek(k));
  }
  uint32_t nextSplit() {
    if (splitVertices.has(splitsAhead)) fetchSplit(splitVertices.peek(splitsAhead));
    return splitVertices.take();
  }
  uint32_t nextThird() {
    if (thirdVertices.has(thirdsAhead)) paths.prefetch(thirdVertices.peek(thirdsAhead));
    return thirdVertices.take();
  }

 private:
  static const size_t splitsAhead = 8;
  static const size_t thirdsAhead = 16;
  LumoConsumedRun<uint32_t>::Reader splitVertices;
  LumoConsumedRun<uint32_t>::Reader thirdVertices;
  const LumoBrep& brep;
  const PathTable& paths;

  void fetchSplit(uint32_t vertex) const {
    const size_t v = vertex;
    __builtin_prefetch(brep.vertices + 3 * v);
    if (colorBindingOf(brep) == 2) __builtin_prefetch(brep.colors + 3 * v);
    if (brep.hasNormals) __builtin_prefetch(brep.normals + 3 * v);
    paths.prefetch(vertex);
  }
};

// One split: the vertex it brings back, the path of the cluster split, one bit per entry of that
// cluster's corner list (in list order, which the reader rebuilds the same way), the restored triangles.
void encodeSplit(FieldBatch& out, PathTable& paths, LumoSplitSides::Reader& sides,
                 LumoSplitTexCoords::Reader* texCoords, SplitVertexReader& named, uint32_t number) {
  const LumoEncoder& encoder = out.encoder;
  const LumoEncoderCluster& cluster = encoder.clusterPool[number];
  const uint32_t secondVertex = named.nextSplit();
  encodeVertex(out, secondVertex);
  paths.encode(out, number);
  paths.splitPath(number, secondVertex);
  for (uint32_t left = sides.nextLength(); left > 0;) {
    const unsigned n = left < 32 ? unsigned(left) : 32u;
    out.put(sides.take(n), n);
    left -= n;
  }
  const LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  for (uint32_t t = cluster.splitTriangles; t != lumoNoRecord; t = splits[t].next)
    encodeTrianglePacket(out, paths, texCoords, splits[t], named.nextThird());
}

}  // namespace

// A record that claims a texture without an image width cannot be told apart from an untextured one
// by a reader, so it is written as untextured: every stream the writer makes parses.
bool lumoStreamCarriesTexture(const LumoBrep& brep) { return brep.hasTexture && brep.imageWidth != 0; }

// Each (u, v) pair goes with its vertex into the restored triangle's corner order: the third cluster's
// corner, then the two children's in the order that keeps the mesh triangle's winding.
void lumoAddTexCoords(const LumoBrep& brep, const LumoEncoderSplitTriangle& split, LumoSplitTexCoords& run) {
  const float* uv = brep.texCoords + 6 * size_t(split.triangle());
  const int third = split.thirdCorner();
  const int middle = split.orientation() ? split.firstCorner() : split.secondCorner();
  const int last = split.orientation() ? split.secondCorner() : split.firstCorner();
  const LumoTriangleTexCoords inPacketOrder = {
      uv[2 * third], uv[2 * third + 1], uv[2 * middle], uv[2 * middle + 1], uv[2 * last], uv[2 * last + 1]};
  run.add(inPacketOrder);
}

LumoBitstream* LumoEncoder::getBitstream(unsigned int bufferSize) {
  if (bufferSize == 0) return nullptr;
  if (!clusterTreeBuilt) generateClusterTree();

  // The first byte counts from the start: every stream has at least one.
  LumoBitstream* first = newBuffer(bufferSize, 1);
  bitstreamSize = bufferSize;
  writeBitstream = first;
  writeBytePtr = first->data;
  writeEnd = first->data + bufferSize;
  writeBitPos = 0;

  FieldBatch out(*this);
  encodeHeaderPacket(out);
  // clusterList runs newest merge first, so every cluster is split after its parent and every path
  // names a cluster that the reader holds as a leaf at that point.
  if (clusterList != lumoNoRecord) {
    encodeVertex(out, clusterPool[clusterList].vertex);
    PathTable paths(clusterPool, brep.noVertices);
    paths.addRoot(clusterList);
    LumoSplitSides sidesOfRecords;
    if (splitSides.empty()) packSides(*this, sidesOfRecords);
    LumoSplitSides::Reader sides(splitSides.empty() ? sidesOfRecords : splitSides);
    const bool texture = lumoStreamCarriesTexture(brep);
    if (texture && splitTexCoords.empty()) packTexCoords(*this, splitTexCoords);
    LumoSplitTexCoords::Reader texCoords(splitTexCoords);
    if (splitVertices.empty()) packVertices(*this, splitVertices);
    SplitVertexReader named(splitVertices, brep, paths);
    const uint32_t noSplits = noClusters - brep.noVertices;
    uint32_t written = 0;
    for (uint32_t cluster = clusterList; cluster != lumoNoRecord; cluster = clusterPool[cluster].next) {
      encodeSplit(out, paths, sides, texture ? &texCoords : nullptr, named, cluster);
      if (progressHook && (++written & (progressInterval - 1)) == 0)
        progressHook(progressContext, lumoWriteWork, written, noSplits);
    }
    if (progressHook) progressHook(progressContext, lumoWriteWork, noSplits, noSplits);
  }
  encodeTag(out, lumoEndTag);
  out.flush();
  writeBitstream->next = nullptr;
  return first;
}

// Moving on to the next byte is lazy (done by the next field, not by the one that filled the byte), so
// a buffer is chained only when a bit has to go into it and the stream never ends in an empty buffer.
void LumoEncoder::encodeBit(unsigned int value, char width) {
  const unsigned int n = static_cast<unsigned char>(width);
  auto moveOn = [this]() {
    writeBytePtr++;
    if (writeBytePtr == writeEnd) {
      LumoBitstream* buffer = newBuffer(bitstreamSize, 0);
      writeBitstream->next = buffer;
      writeBitstream = buffer;
      writeBytePtr = buffer->data;
      writeEnd = buffer->data + bitstreamSize;
    }
    writeBitstream->length++;
    writeBitPos = 0;
  };

  if (writeBitPos == 8) moveOn();
  if (n != 0 && n <= 32 && writeEnd - writeBytePtr >= 5) {
    encodeWithinBuffer(value, n);
    return;
  }
  unsigned int written = 0;
  for (;;) {
    // A fresh byte is assigned, not combined: the bits above the field stay zero.
    if (writeBitPos == 0)
      *writeBytePtr = static_cast<unsigned char>(value);
    else
      *writeBytePtr |= static_cast<unsigned char>(value << writeBitPos);
    const unsigned int room = 8u - writeBitPos;
    written += room;
    if (written >= n) {
      writeBitPos = static_cast<uint8_t>(n + 8 - written);
      return;
    }
    value >>= room;
    moveOn();
  }
}

// The same bytes as the byte-by-byte loop of encodeBit for a field of 1 to 32 bits whose bytes (at most
// five) all lie in the current buffer: the first byte combined, the following ones assigned, the last
// one taking whatever bits of `value` reach it, and the cursor left on the last byte written.
void LumoEncoder::encodeWithinBuffer(unsigned int value, unsigned int n) {
  const uint64_t bits = uint64_t(value) << writeBitPos;
  const unsigned int noBytes = (writeBitPos + n + 7) / 8;
  if (writeBitPos == 0)
    writeBytePtr[0] = static_cast<unsigned char>(bits);
  else
    writeBytePtr[0] |= static_cast<unsigned char>(bits);
  for (unsigned int i = 1; i < noBytes; i++) writeBytePtr[i] = static_cast<unsigned char>(bits >> (8 * i));
  writeBytePtr += noBytes - 1;
  writeBitstream->length += noBytes - 1;
  writeBitPos = static_cast<uint8_t>(writeBitPos + n - 8 * (noBytes - 1));
}

void LumoEncoder::encodeFloat32(float f) {
  uint32_t pattern;
  std::memcpy(&pattern, &f, sizeof pattern);
  encodeBit(pattern >> 8, 24);
}

// The path is found bottom-up but sent root level first. Trees can be as deep as the input makes them,
// so the bits are gathered in a loop (into a buffer the encoder keeps between calls) and sent in 32-bit
// groups instead of recursing per level.
void LumoEncoder::encodeClusterId(uint32_t cluster) {
  std::vector<uint8_t>& upward = pathScratch;
  upward.clear();
  for (uint32_t c = cluster; clusterPool[c].parent != lumoNoRecord; c = clusterPool[c].parent)
    upward.push_back(clusterPool[clusterPool[c].parent].secondChild == c ? 1 : 0);

  size_t remaining = upward.size();
  while (remaining > 0) {
    const unsigned int count = remaining < 32 ? unsigned(remaining) : 32u;
    unsigned int bits = 0;
    for (unsigned int i = 0; i < count; i++) bits |= unsigned(upward[remaining - 1 - i]) << i;
    encodeBit(bits, char(count));
    remaining -= count;
  }
}
