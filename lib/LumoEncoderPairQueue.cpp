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

bool isLeaf(const LumoClusterOctreeNode* node) { return (node->flags & lumoOctreeLeaf) != 0; }
bool isActive(const LumoClusterOctreeNode* node) { return (node->flags & lumoOctreeActive) != 0; }

// Whether entries naming a node with these flags are still searched: a leaf while it is active; a
// cell always in the literal search, and while an active leaf stands below it in the pruned one.
bool inSearch(uint8_t flags, bool prune) {
  return (flags & lumoOctreeActive) || (!prune && !(flags & lumoOctreeLeaf));
}

LumoClusterOctreeIntermediateNode* asInner(LumoClusterOctreeNode* node) {
  return static_cast<LumoClusterOctreeIntermediateNode*>(node);
}
LumoClusterOctreeLeaf* asLeaf(LumoClusterOctreeNode* node) {
  return static_cast<LumoClusterOctreeLeaf*>(node);
}

float axisGap(float aLow, float aHigh, float bLow, float bHigh) {
  float gap = aLow - bHigh;
  if (gap < 0) {
    gap = bLow - aHigh;
    if (gap < 0) gap = 0;
  }
  return gap;
}

// Leaves the axis gaps in dx, dy, dz; boxes that touch or overlap are 0 apart.
float boxDistance(const LumoClusterOctreeNode* a, const LumoClusterOctreeNode* b) {
  dx = axisGap(a->boxMin[0], a->boxMax[0], b->boxMin[0], b->boxMax[0]);
  dy = axisGap(a->boxMin[1], a->boxMax[1], b->boxMin[1], b->boxMax[1]);
  dz = axisGap(a->boxMin[2], a->boxMax[2], b->boxMin[2], b->boxMax[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Removes the top entry into `top` and restores the heap with the last entry. Equal distances go to
// the left child, and the moving entry stops at a child no nearer than itself. The last entry keeps
// its place during the sift, as the moving entry's own.
void takeTopPair(LumoEncoder& queue, LumoClusterOctreePair& top) {
  LumoClusterOctreePair* entry = queue.pairHeap.data();
  top = entry[1];

  const size_t last = queue.pairHeap.size() - 1;
  const LumoClusterOctreePair moving = entry[last];
  size_t k = 1;
  for (size_t child = 2; child <= last; child = 2 * k) {
    if (child < last && entry[child + 1].distance < entry[child].distance) child++;
    if (moving.distance <= entry[child].distance) break;
    entry[k] = entry[child];
    k = child;
  }
  entry[k] = moving;
  queue.pairHeap.pop_back();
}

// The node's number in the queue's table, given on its first entry. The table lives as long as the
// octree (a new octree starts a new one), so a number once given stays valid.
uint32_t numberOf(LumoEncoder& queue, LumoClusterOctreeNode* node) {
  if (node->pairNumber > 0) return node->pairNumber;
  if (queue.pairNodes.empty()) {
    queue.pairNodes.push_back(nullptr);
    queue.pairNodeFlags.push_back(0);
  }
  node->pairNumber = uint32_t(queue.pairNodes.size());
  queue.pairNodes.push_back(node);
  queue.pairNodeFlags.push_back(node->flags & (lumoOctreeLeaf | lumoOctreeActive));
  return node->pairNumber;
}

// Every member of a chain is queued against the head, never against its neighbour: the head is the
// first leaf of each such entry and keeps the merged cluster, so the head stays active and every
// member reaches it whatever order the heap gives the zero-distance entries. (Neighbour entries would
// strand a member whenever the entry before it is taken first.)
bool expandChain(LumoEncoder& queue, LumoClusterOctreeLeaf* head) {
  if (!head->nextCoincident || (head->flags & lumoOctreeChainExpanded)) return false;
  head->flags |= lumoOctreeChainExpanded;
  for (LumoClusterOctreeLeaf* member = head->nextCoincident; member; member = member->nextCoincident) {
    member->flags |= lumoOctreeChainExpanded;
    queue.newClusterOctreePair(head, member);
  }
  return true;
}

// The first chain member of `head` that has not merged yet, or null. A head must not meet any other
// leaf while such a member is left: if the head's cluster were absorbed, the member could never be
// reached again. Its entries normally come out first (distance 0), but a pair of distinct positions
// whose distance underflows to 0, or positions chained because halving could not part them, can come
// out earlier.
LumoClusterOctreeLeaf* unmergedMember(LumoClusterOctreeLeaf* head) {
  if (!head->nextCoincident || (head->flags & lumoOctreeChainDrained)) return nullptr;
  for (LumoClusterOctreeLeaf* member = head->nextCoincident; member; member = member->nextCoincident)
    if (isActive(member)) return member;
  head->flags |= lumoOctreeChainDrained;
  return nullptr;
}

// One level of the initial entries between the subtrees of `a` and `b` (within `a` when both are the
// same node). `slot` and `laterSlot` say how far the level has got, so that it can be left for a
// deeper level and resumed afterwards in exactly the order a recursive walk would take.
struct BorderingFrame {
  LumoClusterOctreeIntermediateNode* a;
  LumoClusterOctreeIntermediateNode* b;
  int slot;
  int laterSlot;  // within one node: -1 until the child in `slot` has been started
};

}  // namespace

void LumoEncoder::clearPairQueue() { pairHeap.clear(); }

void LumoEncoder::releasePairStorage() {
  pairHeap.release();
  std::vector<LumoClusterOctreeNode*>().swap(pairNodes);
  std::vector<uint8_t>().swap(pairNodeFlags);
}

void LumoEncoder::newClusterOctreePair(LumoClusterOctreeNode* first, LumoClusterOctreeNode* second) {
  const LumoClusterOctreePair added{boxDistance(first, second), numberOf(*this, first),
                                    numberOf(*this, second)};
  if (pairHeap.empty()) pairHeap.push_back({0, 0, 0});
  pairHeap.push_back(added);
  LumoClusterOctreePair* entry = pairHeap.data();
  // An entry rises past every entry of equal distance: among equals the newest stands highest.
  size_t k = pairHeap.size() - 1;
  for (; k > 1 && entry[k / 2].distance >= added.distance; k /= 2) entry[k] = entry[k / 2];
  entry[k] = added;
}

void LumoEncoder::newClusterOctreeBorderingPair(LumoClusterOctreeIntermediateNode* a,
                                                LumoClusterOctreeIntermediateNode* b) {
  // Octrees can be hundreds of levels deep, so the walk keeps its own stack.
  std::vector<BorderingFrame> stack;
  stack.push_back({a, b, 0, -1});
  while (!stack.empty()) {
    BorderingFrame& frame = stack.back();
    LumoClusterOctreeNode** children = frame.a->children;
    BorderingFrame deeper{nullptr, nullptr, 0, -1};

    if (frame.a == frame.b) {
      for (; frame.slot < 8; frame.slot++, frame.laterSlot = -1) {
        LumoClusterOctreeNode* child = children[frame.slot];
        if (!child) continue;
        if (frame.laterSlot < 0) {
          frame.laterSlot = frame.slot + 1;
          if (!isLeaf(child)) {
            deeper = {asInner(child), asInner(child), 0, -1};
            break;
          }
        }
        while (frame.laterSlot < 8) {
          LumoClusterOctreeNode* later = children[frame.laterSlot++];
          if (!later) continue;
          if (!isLeaf(child) && !isLeaf(later)) {
            deeper = {asInner(child), asInner(later), 0, -1};
            break;
          }
          newClusterOctreePair(child, later);
        }
        if (deeper.a) break;
      }
    } else {
      while (frame.slot < 8) {
        LumoClusterOctreeNode* child = children[frame.slot++];
        if (!child) continue;
        // Touching cells are refined at once, with the roles of the two nodes exchanged.
        if (!isLeaf(child) && boxDistance(child, frame.b) == 0) {
          deeper = {frame.b, asInner(child), 0, -1};
          break;
        }
        newClusterOctreePair(frame.b, child);
      }
    }

    if (deeper.a)
      stack.push_back(deeper);
    else
      stack.pop_back();
  }
}

int LumoEncoder::getNearestPair(LumoClusterOctreeLeaf*& first, LumoClusterOctreeLeaf*& second) {
  while (noQueuedPairs() > 0) {
    LumoClusterOctreePair top;
    takeTopPair(*this, top);

    // An entry naming an absorbed leaf is dropped. The pruned search also drops one naming a
    // cell all of whose leaves have been absorbed (and queues no such cell or leaf on refining):
    // it could only ever yield pairs that get dropped, but refined, as the literal search does,
    // such entries walk the search through nearly every pair of vertices, since the last merges
    // span the mesh.
    if (!inSearch(pairNodeFlags[top.first], prunePairs) || !inSearch(pairNodeFlags[top.second], prunePairs))
      continue;
    LumoClusterOctreeNode* a = pairNodes[top.first];
    LumoClusterOctreeNode* b = pairNodes[top.second];
    if (isLeaf(a) && !isLeaf(b)) {
      for (LumoClusterOctreeNode* child : asInner(b)->children)
        if (child && (!prunePairs || isActive(child))) newClusterOctreePair(child, a);
      continue;
    }
    if (!isLeaf(a)) {
      for (LumoClusterOctreeNode* child : asInner(a)->children)
        if (child && (!prunePairs || isActive(child))) newClusterOctreePair(b, child);
      continue;
    }

    LumoClusterOctreeLeaf* leafA = asLeaf(a);
    LumoClusterOctreeLeaf* leafB = asLeaf(b);
    bool expandedA = expandChain(*this, leafA);
    bool expandedB = expandChain(*this, leafB);
    if (expandedA || expandedB) {
      newClusterOctreePair(a, b);
      continue;
    }

    first = leafA;
    second = leafB;
    if (leafB->flags & lumoOctreeChainMember) return 1;  // head and member of one chain
    for (LumoClusterOctreeLeaf* head : {leafA, leafB}) {
      LumoClusterOctreeLeaf* member = unmergedMember(head);
      if (!member) continue;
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

// The quadric order leaves to the pair search only what its collapses did not join, nearly every leaf
// already absorbed: the literal search would refine all those cells for nothing, and its exact tie
// order is what nearest-pair streams are compared on, not quadric ones. By size it prunes there.
bool LumoEncoder::prunesPairSearch() const {
  if (pairSearch == lumoPairSearchBySize)
    return mergeOrder == lumoQuadricOrder || brep.noVertices > lumoLiteralSearchMaxVertices;
  return pairSearch == lumoPairSearchPruned;
}
