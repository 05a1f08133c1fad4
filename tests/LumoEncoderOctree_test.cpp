// The cluster octree: the worked example node by node, the root box, slot choice on cell centres,
// chains of coincident vertices and their order, positions too close for halving to part, and the
// structural invariants (every vertex in exactly one leaf, every node inside its cell, the active-leaf
// counts) on random point sets with many ties.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "LumoEncoder.h"

namespace {

typedef LumoClusterOctreeCell Cell;
typedef LumoClusterOctreeLeaf Leaf;

// An encoder that has built the octree of the given positions; releases the octree as a tree build
// would (the encoder releases clusters and vertex table). Nodes are named by their numbers.
struct Octree {
  LumoBrep brep;
  LumoEncoder encoder;
  explicit Octree(const std::vector<float>& positions) {
    brep.noVertices = uint32_t(positions.size() / 3);
    brep.vertices = new float[positions.size() + 1];
    std::copy(positions.begin(), positions.end(), brep.vertices);
    encoder.setBrep(brep);
    encoder.generateClusterOctree();
  }
  ~Octree() {
    encoder.releaseClusterOctree();
    brep.deleteLists();
  }
  uint32_t root() const { return encoder.octree; }
  bool isLeaf(uint32_t node) const { return encoder.isOctreeLeaf(node); }
  const Cell& cell(uint32_t node) const { return encoder.octreeCell(node); }
  const Leaf& leaf(uint32_t node) const { return encoder.octreeLeaf(node); }
  uint8_t flags(uint32_t node) const { return encoder.octreeFlags[node]; }
  // The vertex of the leaf's cluster (before any merge, the leaf's own).
  uint32_t vertex(uint32_t node) const { return encoder.clusterPool[leaf(node).cluster].vertex; }
  std::vector<float> box(uint32_t node) const {
    if (isLeaf(node)) {
      const float* p = encoder.leafPosition(node);
      return {p[0], p[1], p[2], p[0], p[1], p[2]};
    }
    const Cell& c = cell(node);
    return {c.boxMin[0], c.boxMin[1], c.boxMin[2], c.boxMax[0], c.boxMax[1], c.boxMax[2]};
  }
  std::vector<uint32_t> chainOf(uint32_t head) const {
    std::vector<uint32_t> vertices;
    for (uint32_t l = head; l != lumoNoRecord; l = leaf(l).nextCoincident) vertices.push_back(vertex(l));
    return vertices;
  }
};

int childSlot(const float* p, const float* centre) {
  return (p[0] < centre[0] ? 0 : 4) + (p[1] < centre[1] ? 0 : 2) + (p[2] < centre[2] ? 0 : 1);
}

// Walks the whole octree and checks its shape: returns the vertices of all leaves, chains included.
// Without `geometry` (coordinates that are infinite or NaN) only the links and counts are checked.
std::vector<uint32_t> checkStructure(const Octree& tree, bool geometry = true) {
  std::vector<uint32_t> vertices;
  std::vector<uint32_t> stack{tree.root()};
  EXPECT_EQ(tree.cell(tree.root()).parent, lumoNoRecord);
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    const Cell& cell = tree.cell(node);
    EXPECT_EQ(tree.flags(node), lumoOctreeActive);
    float centre[3];
    for (int a = 0; a < 3; a++) centre[a] = (cell.boxMin[a] + cell.boxMax[a]) / 2;
    uint32_t standing = 0;
    for (int slot = 0; slot < 8; slot++) {
      const uint32_t child = cell.children[slot];
      if (child == lumoNoRecord) continue;
      if (tree.isLeaf(child)) {
        const uint32_t head = child;
        EXPECT_EQ(tree.leaf(head).parent, node);
        EXPECT_EQ(tree.flags(head), lumoOctreeLeaf | lumoOctreeActive);
        const float* headPoint = tree.encoder.leafPosition(head);
        if (geometry) {
          EXPECT_EQ(childSlot(headPoint, centre), slot);
        }
        standing++;
        for (uint32_t l = head; l != lumoNoRecord; l = tree.leaf(l).nextCoincident) {
          // A leaf stands for its own vertex, whose position is its box.
          EXPECT_EQ(tree.vertex(l), tree.encoder.vertexOfLeaf(l));
          EXPECT_EQ(l, tree.encoder.leafOfVertex(tree.vertex(l)));
          vertices.push_back(tree.vertex(l));
          if (l == head || !geometry) continue;
          EXPECT_EQ(tree.flags(l), lumoOctreeLeaf | lumoOctreeActive | lumoOctreeChainMember);
          EXPECT_EQ(tree.leaf(l).parent, lumoNoRecord);
          EXPECT_LT(tree.vertex(l), tree.vertex(head)) << "the head has the highest index";
          // Members share the head's position, or lie within a unit of the last place of it.
          const float* p = tree.encoder.leafPosition(l);
          for (int a = 0; a < 3; a++)
            EXPECT_TRUE(p[a] == headPoint[a] || std::nextafter(p[a], headPoint[a]) == headPoint[a] ||
                        (std::isnan(p[a]) && std::isnan(headPoint[a])));
        }
      } else {
        const Cell& inner = tree.cell(child);
        EXPECT_EQ(inner.parent, node);
        // The child's cell is the slot's half of the parent's cell.
        for (int a = 0; a < 3 && geometry; a++) {
          bool high = slot & (4 >> a);
          EXPECT_EQ(inner.boxMin[a], high ? centre[a] : cell.boxMin[a]);
          EXPECT_EQ(inner.boxMax[a], high ? cell.boxMax[a] : centre[a]);
        }
        standing += inner.noActiveLeaves;
        stack.push_back(child);
      }
    }
    EXPECT_EQ(cell.noActiveLeaves, standing);
  }
  std::sort(vertices.begin(), vertices.end());
  return vertices;
}

TEST(ClusterOctree, WorkedExample) {
  Octree tree({3, 3, 3, 4, 4, 4});
  EXPECT_EQ(tree.encoder.noClusters, 2u);
  EXPECT_EQ(tree.box(tree.root()), (std::vector<float>{0, 0, 0, 4, 4, 4}));
  for (int slot = 0; slot < 7; slot++) EXPECT_EQ(tree.cell(tree.root()).children[slot], lumoNoRecord);
  const uint32_t first = tree.cell(tree.root()).children[7];
  ASSERT_NE(first, lumoNoRecord);
  ASSERT_FALSE(tree.isLeaf(first));
  EXPECT_EQ(tree.box(first), (std::vector<float>{2, 2, 2, 4, 4, 4}));
  for (int slot = 0; slot < 7; slot++) EXPECT_EQ(tree.cell(first).children[slot], lumoNoRecord);
  const uint32_t second = tree.cell(first).children[7];
  ASSERT_NE(second, lumoNoRecord);
  ASSERT_FALSE(tree.isLeaf(second));
  EXPECT_EQ(tree.box(second), (std::vector<float>{3, 3, 3, 4, 4, 4}));
  const uint32_t leaf0 = tree.cell(second).children[0];
  const uint32_t leaf1 = tree.cell(second).children[7];
  ASSERT_TRUE(leaf0 != lumoNoRecord && tree.isLeaf(leaf0) && leaf1 != lumoNoRecord && tree.isLeaf(leaf1));
  for (int slot = 1; slot < 7; slot++) EXPECT_EQ(tree.cell(second).children[slot], lumoNoRecord);
  EXPECT_EQ(tree.vertex(leaf0), 0u);
  EXPECT_EQ(tree.vertex(leaf1), 1u);
  EXPECT_EQ(tree.box(leaf0), (std::vector<float>{3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(tree.box(leaf1), (std::vector<float>{4, 4, 4, 4, 4, 4}));
  // Each vertex's single-vertex cluster, reachable from its table entry.
  for (uint32_t k = 0; k < 2; k++) {
    const LumoEncoderVertexEntry& entry = tree.encoder.vertexClusters[k];
    EXPECT_FALSE(entry.forwarded());
    const LumoEncoderCluster& cluster = tree.encoder.clusterPool[entry.target()];
    EXPECT_EQ(cluster.vertex, k);
    EXPECT_EQ(cluster.size, 0.0f);
    EXPECT_EQ(cluster.firstChild, lumoNoRecord);
    EXPECT_EQ(tree.encoder.liveCornersOf(cluster).count, 0u);
  }
  EXPECT_EQ(tree.leaf(leaf0).cluster, tree.encoder.vertexClusters[0].target());
  EXPECT_EQ(checkStructure(tree), (std::vector<uint32_t>{0, 1}));
}

// Where single vertices land: the root box always reaches the origin, and a coordinate on the
// cell centre goes to the upper half.
TEST(ClusterOctree, RootBoxAndSlots) {
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<float> rootBox;
    int slot;  // of the last vertex, the first one inserted
  } cases[] = {
      {"one vertex", {1, 1, 1}, {0, 0, 0, 1, 1, 1}, 7},
      {"centre goes up", {-1, 2, 0}, {-1, 0, 0, 0, 2, 0}, 3},
      {"box reaches the origin", {1, 1, 1, 2, 2, 2}, {0, 0, 0, 2, 2, 2}, 7},
      {"far from the origin", {101, 100, 100, 100, 100, 100}, {0, 0, 0, 101, 100, 100}, 7},
      {"below zero", {-4, -1, -2, -3, 5, 1}, {-4, -1, -2, 0, 5, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Octree tree(c.positions);
    EXPECT_EQ(tree.box(tree.root()), c.rootBox);
    const uint32_t node = tree.cell(tree.root()).children[c.slot];
    ASSERT_NE(node, lumoNoRecord);
    uint32_t n = tree.brep.noVertices;
    std::vector<uint32_t> all(n);
    for (uint32_t k = 0; k < n; k++) all[k] = k;
    EXPECT_EQ(checkStructure(tree), all);
    if (n == 1) {
      EXPECT_EQ(tree.vertex(node), 0u);
    }
  }
}

TEST(ClusterOctree, NoVertices) {
  Octree tree({});
  EXPECT_EQ(tree.encoder.noClusters, 0u);
  EXPECT_EQ(tree.box(tree.root()), (std::vector<float>{0, 0, 0, 0, 0, 0}));
  for (uint32_t child : tree.cell(tree.root()).children) EXPECT_EQ(child, lumoNoRecord);
}

// The head of a chain is the highest index; later arrivals go directly behind it.
TEST(ClusterOctree, ChainOrder) {
  Octree tree({5, 5, 5, 5, 5, 5, 1, 1, 1, 5, 5, 5});
  const uint32_t node = tree.cell(tree.root()).children[7];
  ASSERT_TRUE(node != lumoNoRecord && tree.isLeaf(node));
  EXPECT_EQ(tree.chainOf(node), (std::vector<uint32_t>{3, 0, 1}));
  EXPECT_EQ(checkStructure(tree), (std::vector<uint32_t>{0, 1, 2, 3}));

  Octree same({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
  int standing = 0;
  for (uint32_t child : same.cell(same.root()).children)
    if (child != lumoNoRecord) {
      standing++;
      EXPECT_EQ(same.chainOf(child), (std::vector<uint32_t>{4, 0, 1, 2, 3}));
    }
  EXPECT_EQ(standing, 1);
  EXPECT_EQ(same.cell(same.root()).noActiveLeaves, 1u);
}

// Two positions one unit of the last place apart: the insertion must end, both vertices must be in
// the octree, and where halving cannot part them they share a chain. At some magnitudes the float
// midpoint still parts them; at 1 and at the top of the range it never can.
TEST(ClusterOctree, PositionsOneUlpApart) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {1e-44f, FLT_MIN, 1e-30f, 0.1f, 1.0f, 3.0f, 1e30f, FLT_MAX / 2, FLT_MAX};
  for (float v : values) {
    for (int axis = 0; axis < 3; axis++) {
      float low = v == FLT_MAX ? std::nextafter(v, 0.0f) : v;
      float high = std::nextafter(low, inf);
      for (bool higherFirst : {false, true}) {
        std::vector<float> positions = {1, 1, 1, 1, 1, 1};
        positions[axis] = higherFirst ? high : low;
        positions[3 + axis] = higherFirst ? low : high;
        SCOPED_TRACE(::testing::Message() << v << " axis " << axis << " higher first " << higherFirst);
        Octree tree(positions);
        EXPECT_EQ(checkStructure(tree), (std::vector<uint32_t>{0, 1}));
        if (v == 1.0f || v == FLT_MAX) {
          // One standing leaf with the other behind it.
          EXPECT_EQ(tree.cell(tree.root()).noActiveLeaves, 1u);
        }
      }
    }
  }
}

// Infinite and NaN coordinates: the insertion still ends and places every vertex.
TEST(ClusterOctree, HostileCoordinates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> cases[] = {
      {inf, 0, 0, 1, 0, 0, 2, 0, 0},
      {-inf, 1, 0, inf, 1, 0, 1, 1, 0, 3, 1, 0},
      {nan, 0, 0, nan, 0, 0, 1, nan, 2, 0, 0, 0},
      {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, FLT_MAX, 0, -FLT_MAX},
  };
  for (const std::vector<float>& positions : cases) {
    Octree tree(positions);
    std::vector<uint32_t> all(tree.brep.noVertices);
    for (uint32_t k = 0; k < all.size(); k++) all[k] = k;
    EXPECT_EQ(checkStructure(tree, false), all);
  }
}

// Random points on a small grid (many coincident, many on cell centres) and spread points.
TEST(ClusterOctree, RandomPointSets) {
  std::mt19937 random(5);
  for (int round = 0; round < 30; round++) {
    int n = 1 + int(random() % 200);
    std::vector<float> positions;
    if (round % 2) {
      std::uniform_int_distribution<int> grid(-2, 3);
      for (int k = 0; k < 3 * n; k++) positions.push_back(float(grid(random)) * 0.5f);
    } else {
      std::uniform_real_distribution<float> spread(-100, 100);
      for (int k = 0; k < 3 * n; k++) positions.push_back(spread(random));
    }
    Octree tree(positions);
    std::vector<uint32_t> all(n);
    for (int k = 0; k < n; k++) all[k] = uint32_t(k);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(checkStructure(tree), all);
    EXPECT_EQ(tree.encoder.noClusters, uint32_t(n));
  }
}

// Taking leaves out: a cell turns inactive with its last active leaf; leaves behind a chain head
// never counted.
TEST(ClusterOctree, DeactivatingLeaves) {
  Octree tree({3, 3, 3, 4, 4, 4, 4, 4, 4});
  const uint32_t first = tree.cell(tree.root()).children[7];
  const uint32_t second = tree.cell(first).children[7];
  const uint32_t leaf0 = tree.cell(second).children[0];
  const uint32_t head = tree.cell(second).children[7];
  ASSERT_EQ(tree.chainOf(head), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(tree.cell(tree.root()).noActiveLeaves, 2u);

  const uint32_t member = tree.leaf(head).nextCoincident;
  tree.encoder.deactivateClusterOctreeLeaf(member);
  EXPECT_FALSE(tree.flags(member) & lumoOctreeActive);
  EXPECT_EQ(tree.cell(tree.root()).noActiveLeaves, 2u);
  tree.encoder.deactivateClusterOctreeLeaf(leaf0);
  EXPECT_EQ(tree.cell(second).noActiveLeaves, 1u);
  EXPECT_TRUE(tree.flags(second) & lumoOctreeActive);
  tree.encoder.deactivateClusterOctreeLeaf(head);
  for (uint32_t cell : {tree.root(), first, second}) {
    EXPECT_EQ(tree.cell(cell).noActiveLeaves, 0u);
    EXPECT_FALSE(tree.flags(cell) & lumoOctreeActive);
  }
}

}  // namespace
