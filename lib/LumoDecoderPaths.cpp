// The walk down a cluster path: a packet names a cluster by the bits of its way down from the root, and
// the path ends at the first node that has not been split. Paths are most of a stream's bits and most of
// its decoding time, since every bit is a step to a node that a large tree rarely holds in the cache.
//
// The path table shortens the walk: for every pattern of a path's first pathTableBits bits, the node
// those bits lead to, with the number of bits it takes (fewer where the path reaches a leaf first), as
// table-driven decoders of prefix codes do. One load then stands for the tree's upper levels. The table
// is kept current as leaves split, and it is rebuilt one bit wider each time the tree has grown four
// times its entries, so it stays within two bytes per node.
//
// Below the table's depth the walk would still take one step per bit, and in a tree of millions of
// nodes nearly every step waits for memory. The nodes at every eighth depth from 16 to 56 are therefore
// also kept by their path in a hash table (the anchors): from the table's node the walk looks up the
// next anchor depth with the bits that follow, and jumps there when that node exists, which costs one
// memory access for eight levels. When it does not exist, the path ends above that depth, and the walk
// goes on step by step from where it is.
#include <algorithm>
#include <cstddef>

#include "LumoDecoder.h"

namespace {

const unsigned firstPathTableBits = 6;
const unsigned maxPathTableBits = 24;
const uint32_t nodesPerEntry = 4;
const unsigned anchorSpacing = 8;
const unsigned firstAnchorDepth = 16;
const unsigned lastAnchorDepth = 56;   // within the 57 bits a window always holds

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
      unsigned anchor = std::max(firstAnchorDepth, (used / anchorSpacing + 1) * anchorSpacing);
      for (; anchor <= std::min(limit, lastAnchorDepth) && firstChildren[c]; anchor += anchorSpacing) {
        uint32_t node = pathAnchors.find(window, anchor);
        if (!node) break;
        c = node;
        used = anchor;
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
// now lead one bit further, to the child that the next bit picks, and children at an anchor depth
// become anchors.
void LumoDecoder::notePathTableSplit(uint32_t first) {
  unsigned childDepth = pathDepth + 1;
  if (childDepth >= firstAnchorDepth && childDepth <= lastAnchorDepth && childDepth % anchorSpacing == 0) {
    pathAnchors.insert(pathBits, childDepth, first);
    pathAnchors.insert(pathBits | (uint64_t(1) << pathDepth), childDepth, first + 1);
  }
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
  pathAnchors.deleteLists();
}

// ---------------------------------------------------------------------------------------------------
// Anchors.

namespace {

uint64_t anchorKey(uint64_t bits, unsigned depth) { return lowBits(bits, depth) | (uint64_t(1) << depth); }

// Fibonacci hashing: the key's product with 2^64 / golden ratio, its top bits.
uint32_t anchorSlot(uint64_t key, uint32_t capacity) {
  unsigned shift = 64 - unsigned(__builtin_ctz(capacity));
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> (shift & 63)) & (capacity - 1);
}

}  // namespace

uint32_t LumoPathAnchors::find(uint64_t bits, unsigned depth) const {
  if (!capacity) return 0;
  uint64_t key = anchorKey(bits, depth);
  for (uint32_t slot = anchorSlot(key, capacity);; slot = (slot + 1) & (capacity - 1)) {
    if (keys[slot] == key) return nodes[slot];
    if (!keys[slot]) return 0;
  }
}

void LumoPathAnchors::insert(uint64_t bits, unsigned depth, uint32_t node) {
  if (uint64_t(noAnchors + 1) * 2 > capacity) grow();
  uint64_t key = anchorKey(bits, depth);
  uint32_t slot = anchorSlot(key, capacity);
  while (keys[slot]) slot = (slot + 1) & (capacity - 1);
  keys[slot] = key;
  nodes[slot] = node;
  noAnchors++;
}

void LumoPathAnchors::grow() {
  uint32_t room = capacity ? 2 * capacity : 256;
  uint64_t* grownKeys = new uint64_t[room]();
  uint32_t* grownNodes = new uint32_t[room];
  for (uint32_t i = 0; i < capacity; i++) {
    if (!keys[i]) continue;
    uint32_t slot = anchorSlot(keys[i], room);
    while (grownKeys[slot]) slot = (slot + 1) & (room - 1);
    grownKeys[slot] = keys[i];
    grownNodes[slot] = nodes[i];
  }
  delete[] keys;
  delete[] nodes;
  keys = grownKeys;
  nodes = grownNodes;
  capacity = room;
}

void LumoPathAnchors::deleteLists() {
  delete[] keys;
  delete[] nodes;
  *this = LumoPathAnchors();
}
