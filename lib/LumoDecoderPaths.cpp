// The walk down a cluster path: a packet names a cluster by the bits of its way down from the root, and
// the path ends at the first node that has not been split. Paths are most of a stream's bits and most of
// its decoding time, since every bit is a step to a node that a large tree rarely holds in the cache.
//
// The path table shortens the walk: for every pattern of a path's first pathTableBits bits, the node
// those bits lead to, with the number of bits it takes (fewer where the path reaches a leaf first), as
// table-driven decoders of prefix codes do. One load then stands for the tree's upper levels. The table
// is kept current as leaves split, and it is rebuilt one bit wider each time the tree has grown four
// times its entries, so it stays within two bytes per node.
#include <cstddef>

#include "LumoDecoder.h"

namespace {

const unsigned firstPathTableBits = 6;
const unsigned maxPathTableBits = 24;
const uint32_t nodesPerEntry = 4;

uint64_t lowBits(uint64_t bits, unsigned n) { return n >= 64 ? bits : bits & ((uint64_t(1) << n) - 1); }

}  // namespace

// Where the buffer allows, the bits of a path are taken from one 64-bit load instead of one read call per
// tree level; the cursor then moves as it would bit by bit. A path bit picks the first child (0) or the
// one after it (1). The path's first bits (up to 64) and its length are kept for a split that follows.
int LumoDecoder::decodeClusterId(uint32_t& cluster) {
  if (!tree.noClusters) return 0;
  const uint32_t* firstChildren = tree.firstChildren;
  uint32_t c = 0;
  uint32_t depth = 0;
  pathBits = 0;
  while (firstChildren[c]) {
    uint64_t window;
    unsigned limit = peekWindow(window);
    unsigned used = 0;
    if (depth == 0 && pathTable) {
      const LumoPathTableEntry& entry = pathTable[lowBits(window, pathTableBits)];
      if (entry.depth <= limit) {
        c = entry.node;
        used = entry.depth;
      }
    }
    for (; used < limit && firstChildren[c]; used++) c = firstChildren[c] + uint32_t((window >> used) & 1);
    if (used) {
      if (depth < 64) pathBits |= lowBits(window, used) << depth;
      depth += used;
      skipBits(used);
      continue;
    }
    unsigned int bit;
    if (!decodeBit(bit, 1)) return 0;
    if (depth < 64) pathBits |= uint64_t(bit) << depth;
    depth++;
    c = firstChildren[c] + bit;
  }
  pathDepth = depth;
  cluster = c;
  return 1;
}

// Runs right after the split of the leaf that the last walk reached: the entries that led to the leaf
// now lead one bit further, to the child that the next bit picks.
void LumoDecoder::notePathTableSplit(uint32_t first) {
  if (pathTable && pathDepth < pathTableBits) {
    uint32_t prefix = uint32_t(lowBits(pathBits, pathDepth));
    for (uint32_t rest = 0; rest < (uint32_t(1) << (pathTableBits - pathDepth)); rest++) {
      uint32_t index = prefix | (rest << pathDepth);
      pathTable[index] = LumoPathTableEntry{first + (rest & 1), pathDepth + 1};
    }
  }
  unsigned bits = pathTable ? pathTableBits + 1 : firstPathTableBits;
  if (bits <= maxPathTableBits && tree.noClusters >= nodesPerEntry << bits) growPathTable(bits);
}

// Fills a table of 2^bits entries from the tree, down from the root: a node that is a leaf or lies at
// depth `bits` fills every entry whose low bits are its path.
void LumoDecoder::growPathTable(unsigned bits) {
  LumoPathTableEntry* table = new LumoPathTableEntry[size_t(1) << bits];
  struct Pending {
    uint32_t node;
    uint32_t depth;
    uint32_t path;
  };
  Pending stack[maxPathTableBits + 2];
  size_t n = 0;
  stack[n++] = Pending{0, 0, 0};
  while (n) {
    Pending p = stack[--n];
    uint32_t first = tree.firstChildren[p.node];
    if (first && p.depth < bits) {
      stack[n++] = Pending{first, p.depth + 1, p.path};
      stack[n++] = Pending{first + 1, p.depth + 1, p.path | (uint32_t(1) << p.depth)};
      continue;
    }
    for (uint32_t rest = 0; rest < (uint32_t(1) << (bits - p.depth)); rest++)
      table[p.path | (rest << p.depth)] = LumoPathTableEntry{p.node, p.depth};
  }
  delete[] pathTable;
  pathTable = table;
  pathTableBits = bits;
}

void LumoDecoder::forgetPathTable() {
  delete[] pathTable;
  pathTable = nullptr;
  pathTableBits = 0;
}
