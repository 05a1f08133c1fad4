// The nearest-pair queue: a best-first search over pairs of cluster-octree nodes that hands the
// tree build the two nearest active leaves, one pair per call. Entries carry the distance between
// the boxes of their two nodes and sit in a binary min-heap kept in level order in an array. Which
// entry wins among equal distances, and the order of the two nodes in every queued entry, decide
// which clusters merge first and which leaf is first: both shape the stream. The search runs
// literally (cells stay in it to the end) or pruned (cells leave it once their leaves are gone);
// see LumoPairSearch.
#include <cmath>
#include <vector>

#include "LumoEncoder.h"

float dx, dy, dz;

namespace {

// Whether entries naming a node with these flags are still searched: a leaf while it is active; a
// cell always in the literal search, and while an active leaf stands below it in the pruned one.
bool inSearch(uint8_t flags, bool prune) {
  return (flags & lumoOctreeActive) || (!prune && !(flags & lumoOctreeLeaf));
}

float axisGap(float aLow, float aHigh, float bLow, float bHigh) {
  float gap = aLow - bHigh;
  if (gap < 0) {
    gap = bLow - aHigh;
    if (gap < 0) gap = 0;
  }
  return gap;
}

const float* boxLow(const LumoEncoder& encoder, uint32_t node) {
  return encoder.isOctreeLeaf(node) ? encoder.leafPosition(node) : encoder.octreeCell(node).boxMin;
}
const float* boxHigh(const LumoEncoder& encoder, uint32_t node) {
  return encoder.isOctreeLeaf(node) ? encoder.leafPosition(node) : encoder.octreeCell(node).boxMax;
}

// Leaves the axis gaps in dx, dy, dz; boxes that touch or overlap are 0 apart.
float boxDistance(const LumoEncoder& encoder, uint32_t a, uint32_t b) {
  const float* aLow = boxLow(encoder, a);
  const float* aHigh = boxHigh(encoder, a);
  const float* bLow = boxLow(encoder, b);
  const float* bHigh = boxHigh(encoder, b);
  dx = axisGap(aLow[0], aHigh[0], bLow[0], bHigh[0]);
  dy = axisGap(aLow[1], aHigh[1], bLow[1], bHigh[1]);
  dz = axisGap(aLow[2], aHigh[2], bLow[2], bHigh[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Removes the top entry into `top` and restores the heap with the last entry. Equal distances go to
// the left child, and the moving entry stops at a child no nearer than itself. The last entry keeps
// its place during the sift, as the moving entry's own.
template <typename Entry>
void takeTopPair(LumoReleasingArray<Entry>& heap, LumoClusterOctreePair& top) {
  Entry* entry = heap.data();
  top = entry[1].unpacked();

  const size_t last = heap.size() - 1;
  const Entry moving = entry[last];
  const float movingDistance = moving.distance();
  size_t k = 1;
  for (size_t child = 2; child <= last; child = 2 * k) {
    float childDistance = entry[child].distance();
    if (child < last) {
      const float rightDistance = entry[child + 1].distance();
      if (rightDistance < childDistance) {
        child++;
        childDistance = rightDistance;
      }
    }
    if (movingDistance <= childDistance) break;
    entry[k] = entry[child];
    k = child;
  }
  entry[k] = moving;
  heap.pop_back();
}

// An entry rises past every entry of equal distance: among equals the newest stands highest.
template <typename Entry>
void pushPair(LumoReleasingArray<Entry>& heap, const LumoClusterOctreePair& pair) {
  const Entry added = Entry::packed(pair);
  if (heap.empty()) heap.push_back(Entry::packed({0, 0, 0}));
  heap.push_back(added);
  Entry* entry = heap.data();
  size_t k = heap.size() - 1;
  for (; k > 1 && entry[k / 2].distance() >= pair.distance; k /= 2) entry[k] = entry[k / 2];
  entry[k] = added;
}

// Every member of a chain is queued against the head, never against its neighbour: the head is the
// first leaf of each such entry and keeps the merged cluster, so the head stays active and every
// member reaches it whatever order the heap gives the zero-distance entries. (Neighbour entries would
// strand a member whenever the entry before it is taken first.)
bool expandChain(LumoEncoder& queue, uint32_t head) {
  const uint32_t first = queue.octreeLeaf(head).nextCoincident;
  if (first == lumoNoRecord || (queue.octreeFlags[head] & lumoOctreeChainExpanded)) return false;
  queue.octreeFlags[head] |= lumoOctreeChainExpanded;
  for (uint32_t member = first; member != lumoNoRecord; member = queue.octreeLeaf(member).nextCoincident) {
    queue.octreeFlags[member] |= lumoOctreeChainExpanded;
    queue.newClusterOctreePair(head, member);
  }
  return true;
}

// The first chain member of `head` that has not merged yet, or none. A head must not meet any other
// leaf while such a member is left: if the head's cluster were absorbed, the member could never be
// reached again. Its entries normally come out first (distance 0), but a pair of distinct positions
// whose distance underflows to 0, or positions chained because halving could not part them, can come
// out earlier.
uint32_t unmergedMember(LumoEncoder& queue, uint32_t head) {
  const uint32_t first = queue.octreeLeaf(head).nextCoincident;
  if (first == lumoNoRecord || (queue.octreeFlags[head] & lumoOctreeChainDrained)) return lumoNoRecord;
  for (uint32_t member = first; member != lumoNoRecord; member = queue.octreeLeaf(member).nextCoincident)
    if (queue.octreeFlags[member] & lumoOctreeActive) return member;
  queue.octreeFlags[head] |= lumoOctreeChainDrained;
  return lumoNoRecord;
}

// One level of the initial entries between the subtrees of `a` and `b` (within `a` when both are the
// same node). `slot` and `laterSlot` say how far the level has got, so that it can be left for a
// deeper level and resumed afterwards in exactly the order a recursive walk would take.
struct BorderingFrame {
  uint32_t a;
  uint32_t b;
  int slot;
  int laterSlot;  // within one node: -1 until the child in `slot` has been started
};

}  // namespace

void LumoEncoder::clearPairQueue() {
  pairHeap.clear();
  widePairHeap.clear();
}

void LumoEncoder::releasePairStorage() {
  pairHeap.release();
  widePairHeap.release();
}

void LumoEncoder::newClusterOctreePair(uint32_t first, uint32_t second) {
  const LumoClusterOctreePair added{boxDistance(*this, first, second), first, second};
  if (widePairs)
    pushPair(widePairHeap, added);
  else
    pushPair(pairHeap, added);
}

void LumoEncoder::newClusterOctreeBorderingPair(uint32_t a, uint32_t b) {
  // Octrees can be hundreds of levels deep, so the walk keeps its own stack.
  std::vector<BorderingFrame> stack;
  stack.push_back({a, b, 0, -1});
  while (!stack.empty()) {
    BorderingFrame& frame = stack.back();
    const uint32_t* children = octreeCell(frame.a).children;
    BorderingFrame deeper{lumoNoRecord, lumoNoRecord, 0, -1};

    if (frame.a == frame.b) {
      for (; frame.slot < 8; frame.slot++, frame.laterSlot = -1) {
        const uint32_t child = children[frame.slot];
        if (child == lumoNoRecord) continue;
        if (frame.laterSlot < 0) {
          frame.laterSlot = frame.slot + 1;
          if (!isOctreeLeaf(child)) {
            deeper = {child, child, 0, -1};
            break;
          }
        }
        while (frame.laterSlot < 8) {
          const uint32_t later = children[frame.laterSlot++];
          if (later == lumoNoRecord) continue;
          if (!isOctreeLeaf(child) && !isOctreeLeaf(later)) {
            deeper = {child, later, 0, -1};
            break;
          }
          newClusterOctreePair(child, later);
        }
        if (deeper.a != lumoNoRecord) break;
      }
    } else {
      while (frame.slot < 8) {
        const uint32_t child = children[frame.slot++];
        if (child == lumoNoRecord) continue;
        // Touching cells are refined at once, with the roles of the two nodes exchanged.
        if (!isOctreeLeaf(child) && boxDistance(*this, child, frame.b) == 0) {
          deeper = {frame.b, child, 0, -1};
          break;
        }
        newClusterOctreePair(frame.b, child);
      }
    }

    if (deeper.a != lumoNoRecord)
      stack.push_back(deeper);
    else
      stack.pop_back();
  }
}

int LumoEncoder::getNearestPair(uint32_t& first, uint32_t& second) {
  while (noQueuedPairs() > 0) {
    LumoClusterOctreePair top;
    if (widePairs)
      takeTopPair(widePairHeap, top);
    else
      takeTopPair(pairHeap, top);

    // An entry naming an absorbed leaf is dropped. The pruned search also drops one naming a
    // cell all of whose leaves have been absorbed (and queues no such cell or leaf on refining):
    // it could only ever yield pairs that get dropped, but refined, as the literal search does,
    // such entries walk the search through nearly every pair of vertices, since the last merges
    // span the mesh.
    if (!inSearch(octreeFlags[top.first], prunePairs) || !inSearch(octreeFlags[top.second], prunePairs))
      continue;
    const uint32_t a = top.first;
    const uint32_t b = top.second;
    auto searched = [this](uint32_t child) {
      return child != lumoNoRecord && (!prunePairs || (octreeFlags[child] & lumoOctreeActive));
    };
    if (isOctreeLeaf(a) && !isOctreeLeaf(b)) {
      for (uint32_t child : octreeCell(b).children)
        if (searched(child)) newClusterOctreePair(child, a);
      continue;
    }
    if (!isOctreeLeaf(a)) {
      for (uint32_t child : octreeCell(a).children)
        if (searched(child)) newClusterOctreePair(b, child);
      continue;
    }

    bool expandedA = expandChain(*this, a);
    bool expandedB = expandChain(*this, b);
    if (expandedA || expandedB) {
      newClusterOctreePair(a, b);
      continue;
    }

    first = a;
    second = b;
    if (octreeFlags[b] & lumoOctreeChainMember) return 1;  // head and member of one chain
    for (uint32_t head : {a, b}) {
      const uint32_t member = unmergedMember(*this, head);
      if (member == lumoNoRecord) continue;
      // The pair waits for its turn again; the member merges into its head first.
      newClusterOctreePair(a, b);
      first = head;
      second = member;
      return 1;
    }
    return 1;
  }
  return 0;
}

bool LumoEncoder::prunesPairSearch() const {
  if (pairSearch == lumoPairSearchBySize) return brep.noVertices > lumoLiteralSearchMaxVertices;
  return pairSearch == lumoPairSearchPruned;
}
