// The nearest-pair queue: the heap's rules for equal distances (by hand and against an array model
// of the same rules), the initial entries (each two leaves covered exactly once, in the order of a
// plain recursive walk), the pair search: expansion orders, dropped entries, chains of coincident
// leaves and a chain head that must drain before it meets another leaf; and whole literal searches
// against a plain model of the search rules, merge for merge, on meshes full of equal distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "LumoEncoder.h"
#include "TestMeshes.h"

namespace {

typedef LumoClusterOctreeCell Cell;

struct QueuedEntry {
  float distance;
  uint32_t first;
  uint32_t second;
};

// An encoder with the octree of the given positions and an empty queue; releases what a tree build
// would release. Nodes are named by their numbers.
struct Search {
  LumoBrep brep;
  LumoEncoder encoder;
  explicit Search(const std::vector<float>& positions) {
    brep.noVertices = uint32_t(positions.size() / 3);
    brep.vertices = new float[positions.size() + 1];
    std::copy(positions.begin(), positions.end(), brep.vertices);
    encoder.setBrep(brep);
    encoder.generateClusterOctree();
  }
  ~Search() {
    clearQueue();
    encoder.releaseClusterOctree();
    brep.deleteLists();
  }
  void clearQueue() { encoder.clearPairQueue(); }
  // The queued entries in level order.
  std::vector<QueuedEntry> entries() const {
    std::vector<QueuedEntry> list;
    for (size_t k = 1; k <= encoder.noQueuedPairs(); k++) {
      const LumoClusterOctreePair entry = encoder.queuedPair(k);
      list.push_back({entry.distance, entry.first, entry.second});
    }
    return list;
  }
  uint32_t leafOf(uint32_t vertex) const { return encoder.leafOfVertex(vertex); }
  uint32_t root() const { return encoder.octree; }
  bool isLeaf(uint32_t node) const { return encoder.isOctreeLeaf(node); }
  const Cell& cell(uint32_t node) const { return encoder.octreeCell(node); }
  uint8_t flags(uint32_t node) const { return encoder.octreeFlags[node]; }
};

// The same heap rules on an array: sift up past equal distances; sift down preferring the right child
// only when strictly nearer, stopping at the first child that is not nearer than the moving entry.
template <typename Node>
struct ArrayHeap {
  struct Entry {
    float distance;
    Node first;
    Node second;
  };
  std::vector<Entry> a;
  void insert(Entry e) {
    a.push_back(e);
    size_t i = a.size() - 1;
    for (; i > 0 && a[(i - 1) / 2].distance >= e.distance; i = (i - 1) / 2) a[i] = a[(i - 1) / 2];
    a[i] = e;
  }
  Entry pop() {
    Entry top = a[0], e = a.back();
    size_t n = 0;
    while (2 * n + 1 < a.size()) {
      size_t c = 2 * n + 1;
      if (c + 1 < a.size() && a[c + 1].distance < a[c].distance) c++;
      if (e.distance <= a[c].distance) break;
      a[n] = a[c];
      n = c;
    }
    a[n] = e;
    a.pop_back();
    return top;
  }
};

typedef std::pair<uint32_t, uint32_t> Pair;
const Pair noPair(lumoNoRecord, lumoNoRecord);

Pair next(LumoEncoder& encoder) {
  uint32_t first = lumoNoRecord;
  uint32_t second = lumoNoRecord;
  if (!encoder.getNearestPair(first, second)) return noPair;
  return {first, second};
}

// Hand-worked orders. Three entries at one distance come out newest first; the order a reversed rule
// gives is noted with each case.
TEST(PairQueue, EqualDistanceOrderByHand) {
  // Distinct positions, so that no two leaves chain: base at the origin, then one, oneB, oneC and t 1
  // away from it, a and b 2, c and d 3.
  Search search({0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, -2, 0, 0, 3, 0, 0, -3, 0, 0});
  LumoEncoder& encoder = search.encoder;
  const uint32_t base = search.leafOf(0), one = search.leafOf(1), oneB = search.leafOf(2),
                 oneC = search.leafOf(3);

  // Rising past equals: E3, E2, E1 (staying below equals would give E1, E3, E2).
  encoder.newClusterOctreePair(base, one);
  encoder.newClusterOctreePair(base, oneB);
  encoder.newClusterOctreePair(oneC, base);
  EXPECT_EQ(next(encoder), Pair(oneC, base));
  EXPECT_EQ(next(encoder), Pair(base, oneB));
  EXPECT_EQ(next(encoder), Pair(base, one));
  EXPECT_EQ(next(encoder), noPair);
  EXPECT_EQ(encoder.noQueuedPairs(), 0u);

  // T(1), A(2), B(2), C(3), D(3): equal children go left, and the moving entry stops at an equal
  // child: T, A, B, C, D (preferring the right child on equals would give T, B, A, D, C).
  const std::vector<uint32_t> order = {search.leafOf(4), search.leafOf(5), search.leafOf(6), search.leafOf(7),
                                       search.leafOf(8)};
  for (uint32_t leaf : order) encoder.newClusterOctreePair(base, leaf);
  for (uint32_t leaf : order) EXPECT_EQ(next(encoder), Pair(base, leaf));
  EXPECT_EQ(next(encoder), noPair);
}

// Random interleavings of insertions and removals with many equal distances, against the array model,
// in both stored forms of an entry (the wide one serves octrees of 2^24 nodes and more).
TEST(PairQueue, EqualDistancesMatchTheHeapRules) {
  std::mt19937 random(3);
  std::vector<float> positions;
  for (int k = 0; k < 8; k++) positions.insert(positions.end(), {float(k), 0, 0});
  for (int round = 0; round < 200; round++) {
    Search search(positions);
    LumoEncoder& encoder = search.encoder;
    ASSERT_FALSE(encoder.widePairs);
    encoder.widePairs = round % 2 == 1;
    ArrayHeap<uint32_t> model;
    int operations = 1 + int(random() % 300);
    for (int op = 0; op < operations; op++) {
      bool insert = model.a.empty() || random() % 5 < 3;
      if (insert) {
        uint32_t a = uint32_t(random() % 8), b = uint32_t(random() % 8);
        encoder.newClusterOctreePair(search.leafOf(a), search.leafOf(b));
        model.insert({std::abs(float(a) - float(b)), search.leafOf(a), search.leafOf(b)});
        continue;
      }
      ArrayHeap<uint32_t>::Entry e = model.pop();
      ASSERT_EQ(next(encoder), Pair(e.first, e.second)) << "round " << round << " operation " << op;
    }
    while (!model.a.empty()) {
      ArrayHeap<uint32_t>::Entry e = model.pop();
      ASSERT_EQ(next(encoder), Pair(e.first, e.second)) << "round " << round << " draining";
    }
    EXPECT_EQ(next(encoder), noPair);
  }
}

// Both stored forms keep the distance's bits and every number their bytes can hold.
TEST(PairQueue, PackedEntriesKeepTheirFields) {
  const float distances[] = {0.0f, 1e-45f, 0.1f, 3.0e38f, std::numeric_limits<float>::infinity()};
  for (float distance : distances) {
    const LumoClusterOctreePair narrow{distance, 1, (1u << 24) - 1};
    const LumoClusterOctreePair unpackedNarrow = LumoPackedPair<3>::packed(narrow).unpacked();
    EXPECT_EQ(sizeof(LumoPackedPair<3>), 10u);
    EXPECT_EQ(std::memcmp(&unpackedNarrow.distance, &distance, sizeof(float)), 0);
    EXPECT_EQ(unpackedNarrow.first, narrow.first);
    EXPECT_EQ(unpackedNarrow.second, narrow.second);
    const LumoClusterOctreePair wide{distance, 0xFFFFFFFFu, 0x01020304u};
    const LumoClusterOctreePair unpackedWide = LumoPackedPair<4>::packed(wide).unpacked();
    EXPECT_EQ(std::memcmp(&unpackedWide.distance, &distance, sizeof(float)), 0);
    EXPECT_EQ(unpackedWide.first, wide.first);
    EXPECT_EQ(unpackedWide.second, wide.second);
    EXPECT_EQ(LumoPackedPair<4>::packed(wide).distance(), distance);
  }
}

std::vector<uint32_t> standingLeaves(const Search& search, uint32_t node) {
  std::vector<uint32_t> leaves;
  std::vector<uint32_t> stack{node};
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    if (search.isLeaf(n)) {
      leaves.push_back(n);
      continue;
    }
    for (uint32_t child : search.cell(n).children)
      if (child != lumoNoRecord) stack.push_back(child);
  }
  return leaves;
}

std::vector<float> gridPoints(std::mt19937& random, int n, int spread) {
  std::uniform_int_distribution<int> grid(-spread, spread);
  std::vector<float> positions;
  for (int k = 0; k < 3 * n; k++) positions.push_back(float(grid(random)) * 0.25f);
  return positions;
}

// The initial entries cover every two standing leaves exactly once, never a node with itself.
TEST(PairQueue, InitialEntriesCoverEveryPairOnce) {
  std::mt19937 random(9);
  for (int round = 0; round < 30; round++) {
    Search search(gridPoints(random, 2 + int(random() % 120), 1 + round % 6));
    search.encoder.newClusterOctreeBorderingPair(search.root(), search.root());
    std::map<std::pair<uint32_t, uint32_t>, int> covered;
    for (const QueuedEntry& entry : search.entries()) {
      ASSERT_NE(entry.first, entry.second);
      for (uint32_t a : standingLeaves(search, entry.first))
        for (uint32_t b : standingLeaves(search, entry.second)) covered[{std::min(a, b), std::max(a, b)}]++;
    }
    std::vector<uint32_t> all = standingLeaves(search, search.root());
    EXPECT_EQ(covered.size(), all.size() * (all.size() - 1) / 2) << "round " << round;
    for (const auto& c : covered) EXPECT_EQ(c.second, 1) << "round " << round;
  }
}

// The plain recursive walk of the initial entries, for comparison with the one that keeps its own
// stack. Test inputs are shallow, so recursion is fine here.
void recursiveBordering(Search& search, uint32_t a, uint32_t b) {
  auto touching = [&search](uint32_t x, uint32_t y) {
    const Cell& cx = search.cell(x);
    const Cell& cy = search.cell(y);
    for (int k = 0; k < 3; k++)
      if (cx.boxMin[k] > cy.boxMax[k] || cy.boxMin[k] > cx.boxMax[k]) return false;
    return true;
  };
  const uint32_t* children = search.cell(a).children;
  if (a == b) {
    for (int i = 0; i < 8; i++) {
      const uint32_t ci = children[i];
      if (ci == lumoNoRecord) continue;
      if (!search.isLeaf(ci)) recursiveBordering(search, ci, ci);
      for (int j = i + 1; j < 8; j++) {
        const uint32_t cj = children[j];
        if (cj == lumoNoRecord) continue;
        if (!search.isLeaf(ci) && !search.isLeaf(cj))
          recursiveBordering(search, ci, cj);
        else
          search.encoder.newClusterOctreePair(ci, cj);
      }
    }
    return;
  }
  for (int i = 0; i < 8; i++) {
    const uint32_t c = children[i];
    if (c == lumoNoRecord) continue;
    if (!search.isLeaf(c) && touching(c, b))
      recursiveBordering(search, b, c);
    else
      search.encoder.newClusterOctreePair(b, c);
  }
}

TEST(PairQueue, InitialEntriesInRecursiveOrder) {
  std::mt19937 random(4);
  std::vector<std::vector<float>> meshes;
  for (int round = 0; round < 10; round++) meshes.push_back(gridPoints(random, 5 + round * 20, 3));
  // A real mesh (the sample) and a generated one with a seam of coincident vertices.
  for (const char* name : {"spot.iv", "sphere-6k-colors"}) {
    LumoBrep mesh;
    ASSERT_TRUE(testmeshes::read(name, mesh)) << name;
    meshes.push_back(std::vector<float>(mesh.vertices, mesh.vertices + 3 * mesh.noVertices));
    mesh.deleteLists();
  }
  for (const std::vector<float>& positions : meshes) {
    // Two octrees of one mesh number their nodes alike.
    Search iterative(positions), recursive(positions);
    iterative.encoder.newClusterOctreeBorderingPair(iterative.root(), iterative.root());
    recursiveBordering(recursive, recursive.root(), recursive.root());
    std::vector<QueuedEntry> x = iterative.entries(), y = recursive.entries();
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); i++) {
      EXPECT_EQ(x[i].distance, y[i].distance);
      EXPECT_EQ(x[i].first, y[i].first) << "entry " << i;
      EXPECT_EQ(x[i].second, y[i].second) << "entry " << i;
    }
  }
}

// Nothing to pair: no entry is queued and the search ends at once; a lone chain is never expanded.
TEST(PairQueue, NothingToPair) {
  const std::vector<float> cases[] = {{}, {1, 2, 3}, {2, 2, 2, 2, 2, 2, 2, 2, 2}};
  for (const std::vector<float>& positions : cases) {
    Search search(positions);
    search.encoder.newClusterOctreeBorderingPair(search.root(), search.root());
    EXPECT_EQ(search.encoder.noQueuedPairs(), 0u);
    EXPECT_EQ(next(search.encoder), noPair);
    for (uint32_t v = 0; v < search.brep.noVertices; v++)
      EXPECT_FALSE(search.flags(search.leafOf(v)) & lumoOctreeChainExpanded);
  }
}

// Two positions, however deep the octree between them: one initial entry, one pair, then nothing.
TEST(PairQueue, TwoPositions) {
  Search search({3, 3, 3, 4, 4, 4});
  search.encoder.newClusterOctreeBorderingPair(search.root(), search.root());
  EXPECT_EQ(search.entries().size(), 1u);
  EXPECT_EQ(next(search.encoder), Pair(search.leafOf(0), search.leafOf(1)));
  EXPECT_EQ(next(search.encoder), noPair);
}

// Expanding an inner node keeps the child first when the leaf came first, and the leaf first when the
// inner node came first; entries naming an absorbed leaf, or a cell with no active leaf left, are
// dropped.
TEST(PairQueue, ExpansionOrderAndDroppedEntries) {
  // Vertex 2 stands alone in root slot 0; vertices 0 and 1 share root slot 7, a cell of their own.
  Search search({4, 4, 4, 2.5f, 2.5f, 2.5f, 0.5f, 0.5f, 0.5f});
  const uint32_t cell = search.cell(search.root()).children[7];
  ASSERT_TRUE(cell != lumoNoRecord && !search.isLeaf(cell));
  const uint32_t lone = search.leafOf(2);
  const uint32_t near = search.leafOf(1);
  const uint32_t far = search.leafOf(0);
  ASSERT_EQ(search.cell(search.root()).children[0], lone);

  search.encoder.newClusterOctreePair(lone, cell);
  EXPECT_EQ(next(search.encoder), Pair(near, lone));
  search.clearQueue();
  search.encoder.newClusterOctreePair(cell, lone);
  EXPECT_EQ(next(search.encoder), Pair(lone, near));
  search.clearQueue();

  search.encoder.deactivateClusterOctreeLeaf(near);
  search.encoder.newClusterOctreePair(cell, lone);
  EXPECT_EQ(next(search.encoder), Pair(lone, far));
  search.clearQueue();

  search.encoder.deactivateClusterOctreeLeaf(lone);
  search.encoder.newClusterOctreePair(lone, cell);
  search.encoder.newClusterOctreePair(cell, lone);
  EXPECT_EQ(next(search.encoder), noPair);
  EXPECT_EQ(search.encoder.noQueuedPairs(), 0u);

  Search emptied({4, 4, 4, 2.5f, 2.5f, 2.5f, 0.5f, 0.5f, 0.5f});
  const uint32_t emptiedCell = emptied.cell(emptied.root()).children[7];
  emptied.encoder.deactivateClusterOctreeLeaf(emptied.leafOf(0));
  emptied.encoder.deactivateClusterOctreeLeaf(emptied.leafOf(1));
  emptied.encoder.newClusterOctreePair(emptied.leafOf(2), emptiedCell);
  emptied.encoder.newClusterOctreePair(emptiedCell, emptied.leafOf(2));
  EXPECT_EQ(next(emptied.encoder), noPair);
}

// A cell whose leaves have all been absorbed leaves the pruned search at once; the literal search
// refines its entry like any other, and the entries of its leaves wait in the queue until their
// turn.
TEST(PairQueue, EmptiedCellLeavesOnlyThePrunedSearch) {
  for (bool prune : {true, false}) {
    SCOPED_TRACE(prune ? "pruned" : "literal");
    // Vertices 3 and 4 stand in root slots of their own, away from the cell and the lone leaf.
    Search search({4, 4, 4, 2.5f, 2.5f, 2.5f, 0.5f, 0.5f, 0.5f, 4, 0, 0, 4, 0, 3});
    search.encoder.prunePairs = prune;
    const uint32_t cell = search.cell(search.root()).children[7];
    const uint32_t lone = search.leafOf(2);
    ASSERT_TRUE(cell != lumoNoRecord && !search.isLeaf(cell));
    search.encoder.deactivateClusterOctreeLeaf(search.leafOf(0));
    search.encoder.deactivateClusterOctreeLeaf(search.leafOf(1));
    // Cell and lone leaf are 2.6 apart, the live pair 3, the cell's leaves 3.5 and 6.1 from the
    // lone.
    const uint32_t near = search.leafOf(3), far = search.leafOf(4);
    search.encoder.newClusterOctreePair(cell, lone);
    search.encoder.newClusterOctreePair(near, far);
    EXPECT_EQ(next(search.encoder), Pair(near, far));
    std::vector<QueuedEntry> left = search.entries();
    if (prune) {
      EXPECT_TRUE(left.empty());
      continue;
    }
    ASSERT_EQ(left.size(), 2u);
    std::vector<uint32_t> refined;
    for (const QueuedEntry& entry : left) {
      EXPECT_EQ(entry.first, lone);
      refined.push_back(entry.second);
    }
    std::sort(refined.begin(), refined.end());
    std::vector<uint32_t> leaves = {search.leafOf(0), search.leafOf(1)};
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(refined, leaves);
    EXPECT_EQ(next(search.encoder), noPair);
  }
}

// Two chain heads taken together: both chains are expanded and their zero-distance entries, each
// pairing a member with its head, come out before the heads meet.
TEST(PairQueue, ChainsDrainIntoTheirHeads) {
  Search search({1, 1, 1, 3, 3, 3, 1, 1, 1, 3, 3, 3, 1, 1, 1});
  search.encoder.newClusterOctreeBorderingPair(search.root(), search.root());
  const uint32_t headP = search.leafOf(4);
  const uint32_t headQ = search.leafOf(3);
  ASSERT_EQ(search.encoder.octreeLeaf(headP).nextCoincident, search.leafOf(0));
  std::vector<Pair> pairs;
  for (Pair p = next(search.encoder); p.first != lumoNoRecord; p = next(search.encoder)) {
    pairs.push_back(p);
    if (!(search.flags(p.second) & lumoOctreeChainMember)) break;
    search.encoder.deactivateClusterOctreeLeaf(p.second);  // as the merge would
  }
  ASSERT_EQ(pairs.size(), 4u);
  std::vector<Pair> chainPairs(pairs.begin(), pairs.begin() + 3);
  std::sort(chainPairs.begin(), chainPairs.end());
  std::vector<Pair> expected = {
      {headP, search.leafOf(0)}, {headP, search.leafOf(2)}, {headQ, search.leafOf(1)}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(chainPairs, expected);
  EXPECT_TRUE(pairs[3] == Pair(headP, headQ) || pairs[3] == Pair(headQ, headP));
  for (uint32_t v = 0; v < 5; v++) EXPECT_TRUE(search.flags(search.leafOf(v)) & lumoOctreeChainExpanded);
}

// A distance that underflows to 0 ties with the chain's own entries and, being newest, comes out
// first: the head still takes its members one by one, in chain order, before it meets the other leaf.
TEST(PairQueue, HeadDrainsBeforeMeetingAnotherLeaf) {
  Search search({1e-30f, 0, 0, 1e-30f, 0, 0, 1e-30f, 0, 0, 2e-30f, 0, 0});
  search.encoder.newClusterOctreeBorderingPair(search.root(), search.root());
  const uint32_t head = search.leafOf(2);
  const uint32_t other = search.leafOf(3);
  ASSERT_EQ(search.encoder.octreeLeaf(head).nextCoincident, search.leafOf(0));
  for (uint32_t member : {0u, 1u}) {
    EXPECT_EQ(next(search.encoder), Pair(head, search.leafOf(member)));
    search.encoder.deactivateClusterOctreeLeaf(search.leafOf(member));
  }
  EXPECT_EQ(next(search.encoder), Pair(head, other));
}

// A plain model of the literal search over a copy of the octree in arrays, sharing no state with
// the encoder's queue: the array heap above, recursion for the initial entries, and the rules as
// they read, with chains paired with their heads and a head drained before it meets another leaf.
// It replays the merges too, so that whole builds can be compared merge by merge.
class LiteralSearchModel {
 public:
  typedef std::pair<uint32_t, uint32_t> Merge;  // surviving vertex, absorbed vertex

  explicit LiteralSearchModel(const LumoBrep& mesh) : positions_(mesh.vertices) {
    Search search(std::vector<float>(mesh.vertices, mesh.vertices + 3 * size_t(mesh.noVertices)));
    copy(search, search.root());
  }

  std::vector<Merge> merges() {
    std::vector<Merge> merges;
    border(&nodes_[0], &nodes_[0]);
    ModelNode* a;
    ModelNode* b;
    while (nearestPair(a, b)) merges.push_back(merge(a, b));
    return merges;
  }

 private:
  struct ModelNode {
    bool leaf = false;
    float boxMin[3], boxMax[3];
    std::vector<ModelNode*> children;  // the occupied slots in slot order
    ModelNode* nextCoincident = nullptr;
    bool member = false;  // behind a chain head
    bool active = true;
    bool expanded = false;
    uint32_t vertex = 0;  // of the cluster the leaf carries
  };

  const float* positions_;
  std::deque<ModelNode> nodes_;  // keeps its nodes in place as it grows
  ArrayHeap<ModelNode*> heap_;

  ModelNode* copy(const Search& search, uint32_t node) {
    nodes_.emplace_back();
    ModelNode* model = &nodes_.back();
    model->leaf = search.isLeaf(node);
    if (model->leaf) {
      const float* p = search.encoder.leafPosition(node);
      std::copy(p, p + 3, model->boxMin);
      std::copy(p, p + 3, model->boxMax);
      model->vertex = search.encoder.vertexOfLeaf(node);
      ModelNode* before = model;
      for (uint32_t m = search.encoder.octreeLeaf(node).nextCoincident; m != lumoNoRecord;
           m = search.encoder.octreeLeaf(m).nextCoincident) {
        nodes_.emplace_back();
        ModelNode* member = &nodes_.back();
        *member = *model;
        member->nextCoincident = nullptr;
        member->member = true;
        member->vertex = search.encoder.vertexOfLeaf(m);
        before->nextCoincident = member;
        before = member;
      }
      return model;
    }
    const Cell& cell = search.cell(node);
    std::copy(cell.boxMin, cell.boxMin + 3, model->boxMin);
    std::copy(cell.boxMax, cell.boxMax + 3, model->boxMax);
    for (uint32_t child : cell.children)
      if (child != lumoNoRecord) model->children.push_back(copy(search, child));
    return model;
  }

  static float distance(const ModelNode* a, const ModelNode* b) {
    float gap[3];
    for (int k = 0; k < 3; k++) {
      gap[k] = a->boxMin[k] - b->boxMax[k];
      if (gap[k] < 0) gap[k] = b->boxMin[k] - a->boxMax[k];
      if (gap[k] < 0) gap[k] = 0;
    }
    return std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
  }

  void queue(ModelNode* a, ModelNode* b) { heap_.insert({distance(a, b), a, b}); }

  void border(ModelNode* a, ModelNode* b) {
    if (a == b) {
      for (size_t i = 0; i < a->children.size(); i++) {
        ModelNode* ci = a->children[i];
        if (!ci->leaf) border(ci, ci);
        for (size_t j = i + 1; j < a->children.size(); j++) {
          ModelNode* cj = a->children[j];
          if (!ci->leaf && !cj->leaf)
            border(ci, cj);
          else
            queue(ci, cj);
        }
      }
      return;
    }
    for (ModelNode* c : a->children) {
      if (!c->leaf && distance(c, b) == 0)
        border(b, c);
      else
        queue(b, c);
    }
  }

  bool expandChain(ModelNode* head) {
    if (!head->nextCoincident || head->expanded) return false;
    head->expanded = true;
    for (ModelNode* m = head->nextCoincident; m; m = m->nextCoincident) {
      m->expanded = true;
      queue(head, m);
    }
    return true;
  }

  bool nearestPair(ModelNode*& first, ModelNode*& second) {
    while (!heap_.a.empty()) {
      ArrayHeap<ModelNode*>::Entry e = heap_.pop();
      ModelNode* a = e.first;
      ModelNode* b = e.second;
      if (a->leaf && !b->leaf) {
        if (a->active)
          for (ModelNode* c : b->children) queue(c, a);
        continue;
      }
      if (!a->leaf) {
        if (!b->leaf || b->active)
          for (ModelNode* c : a->children) queue(b, c);
        continue;
      }
      if (!a->active || !b->active) continue;
      bool expandedA = expandChain(a);
      bool expandedB = expandChain(b);
      if (expandedA || expandedB) {
        queue(a, b);
        continue;
      }
      first = a;
      second = b;
      if (b->member) return true;
      for (ModelNode* head : {a, b})
        for (ModelNode* m = head->nextCoincident; m; m = m->nextCoincident)
          if (m->active) {
            queue(a, b);
            first = head;
            second = m;
            return true;
          }
      return true;
    }
    return false;
  }

  float fromOrigin(uint32_t vertex) const {
    const float* p = positions_ + 3 * size_t(vertex);
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  }

  // The farther vertex survives, the first leaf's at equal distances; a chain head carries the
  // merged cluster on in any case.
  Merge merge(ModelNode* a, ModelNode* b) {
    bool aSurvives = fromOrigin(b->vertex) <= fromOrigin(a->vertex);
    Merge merge = aSurvives ? Merge(a->vertex, b->vertex) : Merge(b->vertex, a->vertex);
    ModelNode* surviving = aSurvives || b->member ? a : b;
    (surviving == a ? b : a)->active = false;
    surviving->vertex = merge.first;
    return merge;
  }
};

// The merges of a finished build in the order they were made.
std::vector<LiteralSearchModel::Merge> mergesOf(const LumoEncoder& encoder) {
  std::vector<LiteralSearchModel::Merge> merges;
  const LumoRecordBlocks<LumoEncoderCluster>& clusters = encoder.clusterPool;
  for (uint32_t c = encoder.clusterList; c != lumoNoRecord; c = clusters[c].next)
    merges.push_back({clusters[clusters[c].firstChild].vertex, clusters[clusters[c].secondChild].vertex});
  std::reverse(merges.begin(), merges.end());
  return merges;
}

std::vector<LiteralSearchModel::Merge> buildMerges(LumoBrep& mesh, LumoPairSearch search) {
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  encoder.pairSearch = search;
  encoder.generateClusterTree();
  return mergesOf(encoder);
}

// Reports the first merge where two sequences part, rather than two lists of thousands.
::testing::AssertionResult sameMerges(const std::vector<LiteralSearchModel::Merge>& built,
                                      const std::vector<LiteralSearchModel::Merge>& model) {
  for (size_t i = 0; i < std::min(built.size(), model.size()); i++)
    if (built[i] != model[i])
      return ::testing::AssertionFailure()
             << "merge " << i << " of " << model.size() << ": built (" << built[i].first << ", "
             << built[i].second << "), model (" << model[i].first << ", " << model[i].second << ")";
  if (built.size() != model.size())
    return ::testing::AssertionFailure()
           << built.size() << " merges built, " << model.size() << " in the model";
  return ::testing::AssertionSuccess();
}

// Test meshes with equal distances at every scale. Positions decide the merges; the triangles are
// there so that the builds are whole ones.
struct TestMesh {
  std::vector<float> positions;
  std::vector<int32_t> corners;

  void toBrep(LumoBrep& brep) const {
    brep = LumoBrep();
    brep.noVertices = uint32_t(positions.size() / 3);
    brep.vertices = new float[positions.size() + 1];
    std::copy(positions.begin(), positions.end(), brep.vertices);
    brep.noTriangles = uint32_t(corners.size() / 3);
    brep.triangles = new int32_t[4 * size_t(brep.noTriangles) + 1];
    for (size_t t = 0; t < brep.noTriangles; t++) {
      std::copy(&corners[3 * t], &corners[3 * t] + 3, brep.triangles + 4 * t);
      brep.triangles[4 * t + 3] = -1;
    }
  }
};

TestMesh generatedSphere(uint32_t frequency) {
  meshgen::Options options;
  options.frequency = frequency;
  LumoBrep sphere;
  meshgen::generate(options, sphere);
  TestMesh mesh;
  mesh.positions.assign(sphere.vertices, sphere.vertices + 3 * size_t(sphere.noVertices));
  for (uint32_t t = 0; t < sphere.noTriangles; t++)
    mesh.corners.insert(mesh.corners.end(), sphere.triangles + 4 * t, sphere.triangles + 4 * t + 3);
  sphere.deleteLists();
  return mesh;
}

// The sphere moved to positive x beside its mirror image in x (windings reversed): every distance
// on one side recurs on the other, and the octree's cells mirror exactly about the origin's plane.
TestMesh mirroredInX(const TestMesh& half) {
  TestMesh mesh = half;
  const int32_t n = int32_t(half.positions.size() / 3);
  for (size_t k = 0; k < half.positions.size(); k += 3) mesh.positions[k] += 2.5f;
  for (size_t k = 0; k < half.positions.size(); k += 3)
    mesh.positions.insert(mesh.positions.end(),
                          {-mesh.positions[k], mesh.positions[k + 1], mesh.positions[k + 2]});
  for (size_t c = 0; c < half.corners.size(); c += 3)
    mesh.corners.insert(mesh.corners.end(),
                        {half.corners[c] + n, half.corners[c + 2] + n, half.corners[c + 1] + n});
  return mesh;
}

// A regular grid of side × side points at unit spacing in the plane z = height, two triangles per
// square. The points of the middle column are there `copies` times (as along a texture seam): the
// left squares use the first copy, the right squares the last.
TestMesh grid(int side, float height, int copies) {
  TestMesh mesh;
  std::vector<int32_t> left(size_t(side) * side), right(size_t(side) * side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      int32_t v = int32_t(mesh.positions.size() / 3);
      int n = x == side / 2 ? copies : 1;
      for (int k = 0; k < n; k++)
        mesh.positions.insert(mesh.positions.end(), {float(x), float(y), height});
      left[size_t(y) * side + x] = v;
      right[size_t(y) * side + x] = v + n - 1;
    }
  for (int y = 0; y + 1 < side; y++)
    for (int x = 0; x + 1 < side; x++) {
      const std::vector<int32_t>& at = x < side / 2 ? left : right;
      int32_t a = at[size_t(y) * side + x], b = at[size_t(y) * side + x + 1];
      int32_t c = at[size_t(y + 1) * side + x], d = at[size_t(y + 1) * side + x + 1];
      mesh.corners.insert(mesh.corners.end(), {a, b, d, a, d, c});
    }
  return mesh;
}

struct LiteralCase {
  const char* name;
  TestMesh mesh;
  bool prunedDiffers;  // ties that pruning orders differently: the case can tell the two apart
};

// Whole literal searches follow the model merge for merge. On the symmetric meshes the pruned
// search takes another order, so these cases would catch a literal search that pruned.
TEST(PairQueue, LiteralSearchFollowsTheRulesOnGeneratedMeshes) {
  const LiteralCase cases[] = {
      {"sphere of 642 vertices", generatedSphere(8), false},
      {"sphere of 1962 vertices", generatedSphere(14), false},
      {"sphere mirrored in x", mirroredInX(generatedSphere(7)), true},
      {"grid 32 x 32", grid(32, 0, 1), true},
      {"grid 24 x 24 off the origin's plane", grid(24, 5, 1), true},
      {"grid with a seam of coincident pairs", grid(24, 1, 2), true},
      {"grid with a seam of five coincident points each", grid(16, 1, 5), true},
  };
  for (const LiteralCase& c : cases) {
    SCOPED_TRACE(c.name);
    LumoBrep mesh;
    c.mesh.toBrep(mesh);
    std::vector<LiteralSearchModel::Merge> model = LiteralSearchModel(mesh).merges();
    EXPECT_EQ(model.size(), size_t(mesh.noVertices - 1));
    EXPECT_TRUE(sameMerges(buildMerges(mesh, lumoPairSearchLiteral), model));
    // By size, meshes this small are searched literally.
    EXPECT_TRUE(sameMerges(buildMerges(mesh, lumoPairSearchBySize), model));
    EXPECT_EQ(!sameMerges(buildMerges(mesh, lumoPairSearchPruned), model), c.prunedDiffers);
    mesh.deleteLists();
  }
}

// The sample the repository ships, always there, and a real mesh used when present.
class LiteralSearchOnRealMesh : public ::testing::TestWithParam<const char*> {};

TEST_P(LiteralSearchOnRealMesh, FollowsTheRules) {
  if (testmeshes::absent(GetParam())) GTEST_SKIP() << realMeshSkipReason(GetParam());
  LumoBrep mesh;
  ASSERT_TRUE(testmeshes::read(GetParam(), mesh)) << GetParam();
  EXPECT_TRUE(
      sameMerges(buildMerges(mesh, lumoPairSearchLiteral), LiteralSearchModel(mesh).merges()));
  mesh.deleteLists();
}

INSTANTIATE_TEST_SUITE_P(Meshes, LiteralSearchOnRealMesh, ::testing::Values("spot.iv", "cow.iv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// Which search a build runs: the setting, and by size the vertex count against the threshold.
TEST(PairQueue, SearchBySizeAndSetting) {
  const struct {
    LumoPairSearch setting;
    uint32_t noVertices;
    bool prunes;
  } cases[] = {
      {lumoPairSearchBySize, 0, false},
      {lumoPairSearchBySize, lumoLiteralSearchMaxVertices, false},
      {lumoPairSearchBySize, lumoLiteralSearchMaxVertices + 1, true},
      {lumoPairSearchLiteral, 1000000, false},
      {lumoPairSearchPruned, 3, true},
  };
  for (const auto& c : cases) {
    LumoEncoder encoder;
    LumoBrep mesh;
    mesh.noVertices = c.noVertices;
    encoder.setBrep(mesh);
    encoder.pairSearch = c.setting;
    EXPECT_EQ(encoder.prunesPairSearch(), c.prunes) << int(c.setting) << " " << c.noVertices;
  }
}

}  // namespace
