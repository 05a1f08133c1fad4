// The mesh generator that tests and benchmark share (testmeshes/MeshGenerator.h): the closed, outward
// wound sphere, the attributes it is asked for, the flaws it is asked for (a seam of coincident vertices,
// degenerate triangles, unused vertices), and the same floats every time, since the digests of its
// meshes are only worth something while it makes the same mesh every time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "MeshGenerator.h"

namespace {

std::array<float, 3> positionOf(const LumoBrep& mesh, int32_t v) {
  const float* p = mesh.vertices + 3 * size_t(v);
  return {p[0], p[1], p[2]};
}

bool isDegenerate(const int32_t* c) { return c[0] == c[1] || c[1] == c[2] || c[0] == c[2]; }

// Every directed edge (of indices or of positions) is used once, and so is its reverse: the surface is
// closed and wound consistently.
template <class Edges>
void expectEveryEdgeOnceEachWay(const Edges& edges) {
  for (const auto& edge : edges) {
    EXPECT_EQ(edge.second, 1);
    EXPECT_EQ(edges.count({edge.first.second, edge.first.first}), 1u);
  }
}

// 20 n² triangles and 10 n² + 2 vertices; every edge is used once in each direction (closed, wound
// consistently), every index is in range, and no triangle repeats a vertex.
TEST(MeshGenerator, MakesAClosedConsistentlyWoundSphere) {
  for (uint32_t frequency : {1u, 2u, 7u, 20u}) {
    meshgen::Options options;
    options.frequency = frequency;
    LumoBrep mesh;
    meshgen::generate(options, mesh);
    EXPECT_EQ(mesh.noTriangles, 20 * frequency * frequency);
    EXPECT_EQ(mesh.noVertices, 10 * frequency * frequency + 2);
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (uint32_t t = 0; t < mesh.noTriangles; t++) {
      const int32_t* c = mesh.triangles + 4 * size_t(t);
      EXPECT_EQ(c[3], -1);
      for (int k = 0; k < 3; k++) {
        ASSERT_GE(c[k], 0);
        ASSERT_LT(uint32_t(c[k]), mesh.noVertices);
        EXPECT_NE(c[k], c[(k + 1) % 3]);
        edges[{c[k], c[(k + 1) % 3]}]++;
      }
    }
    expectEveryEdgeOnceEachWay(edges);
    mesh.deleteLists();
  }
}

// Outward winding: the triangle's normal points away from the centre.
TEST(MeshGenerator, WindsTrianglesOutward) {
  meshgen::Options options;
  options.frequency = 5;
  LumoBrep mesh;
  meshgen::generate(options, mesh);
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* c = mesh.triangles + 4 * size_t(t);
    const float* p[3] = {mesh.vertices + 3 * c[0], mesh.vertices + 3 * c[1], mesh.vertices + 3 * c[2]};
    double e1[3], e2[3], centre[3];
    for (int a = 0; a < 3; a++) {
      e1[a] = double(p[1][a]) - p[0][a];
      e2[a] = double(p[2][a]) - p[0][a];
      centre[a] = (double(p[0][a]) + p[1][a] + p[2][a]) / 3;
    }
    double normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(normal[0] * centre[0] + normal[1] * centre[1] + normal[2] * centre[2], 0) << t;
  }
  mesh.deleteLists();
}

TEST(MeshGenerator, FillsEveryRequestedAttribute) {
  meshgen::Options options;
  options.frequency = 4;
  options.colors = options.normals = options.texture = true;
  LumoBrep mesh;
  meshgen::generate(options, mesh);
  EXPECT_EQ(mesh.colorBinding, 2);
  ASSERT_NE(mesh.colors, nullptr);
  EXPECT_EQ(mesh.hasNormals, 1);
  ASSERT_NE(mesh.normals, nullptr);
  EXPECT_EQ(mesh.hasTexture, 1);
  ASSERT_NE(mesh.texCoords, nullptr);
  ASSERT_NE(mesh.image, nullptr);
  EXPECT_EQ(mesh.imageWidth, 64u);
  EXPECT_EQ(mesh.imageHeight, 64u);
  for (uint32_t v = 0; v < mesh.noVertices; v++) {
    const float* n = mesh.normals + 3 * size_t(v);
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
  }
  for (size_t i = 0; i < size_t(mesh.noTriangles) * 6; i++) {
    EXPECT_GE(mesh.texCoords[i], 0.0f);
    EXPECT_LE(mesh.texCoords[i], 1.0f);
  }
  mesh.deleteLists();

  meshgen::Options plain;
  plain.frequency = 4;
  meshgen::generate(plain, mesh);
  EXPECT_EQ(mesh.colorBinding, 0);
  EXPECT_EQ(mesh.colors, nullptr);
  EXPECT_EQ(mesh.hasNormals, 0);
  EXPECT_EQ(mesh.hasTexture, 0);
  mesh.deleteLists();
}

// The same options give the same floats, bit for bit: the digests depend on it.
TEST(MeshGenerator, IsDeterministic) {
  meshgen::Options options;
  options.frequency = 9;
  options.colors = options.normals = options.texture = true;
  options.seam = true;
  options.degenerateEvery = 11;
  options.strayVertices = 5;
  LumoBrep a, b;
  meshgen::generate(options, a);
  meshgen::generate(options, b);
  ASSERT_EQ(a.noVertices, b.noVertices);
  ASSERT_EQ(a.noTriangles, b.noTriangles);
  EXPECT_EQ(std::memcmp(a.vertices, b.vertices, sizeof(float) * 3 * a.noVertices), 0);
  EXPECT_EQ(std::memcmp(a.triangles, b.triangles, sizeof(int32_t) * 4 * a.noTriangles), 0);
  EXPECT_EQ(std::memcmp(a.colors, b.colors, sizeof(float) * 3 * a.noVertices), 0);
  EXPECT_EQ(std::memcmp(a.normals, b.normals, sizeof(float) * 3 * a.noVertices), 0);
  EXPECT_EQ(std::memcmp(a.texCoords, b.texCoords, sizeof(float) * 6 * a.noTriangles), 0);
  a.deleteLists();
  b.deleteLists();
}

// A seam gives the vertices on the loop between the two halves a twin at the same position, one used
// only by each half: the index edges along it are used in one direction only, yet by position the
// surface is still closed and wound consistently.
TEST(MeshGenerator, SeamMakesCoincidentVerticesAndTwoOpenHalves) {
  const uint32_t frequency = 6;
  meshgen::Options options;
  options.frequency = frequency;
  options.seam = true;
  LumoBrep mesh;
  meshgen::generate(options, mesh);
  EXPECT_EQ(mesh.noTriangles, 20 * frequency * frequency);
  // The loop between the two halves runs along 10 edges of the icosahedron.
  EXPECT_EQ(mesh.noVertices, 10 * frequency * frequency + 2 + 10 * frequency);

  std::map<std::array<float, 3>, std::set<int32_t>> atPosition;
  for (uint32_t v = 0; v < mesh.noVertices; v++) atPosition[positionOf(mesh, int32_t(v))].insert(int32_t(v));
  EXPECT_EQ(atPosition.size(), 10 * frequency * frequency + 2);
  for (const auto& place : atPosition) EXPECT_LE(place.second.size(), 2u);

  std::map<std::pair<int32_t, int32_t>, int> edges;
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> placeEdges;
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* c = mesh.triangles + 4 * size_t(t);
    for (int k = 0; k < 3; k++) {
      edges[{c[k], c[(k + 1) % 3]}]++;
      placeEdges[{positionOf(mesh, c[k]), positionOf(mesh, c[(k + 1) % 3])}]++;
    }
  }
  size_t open = 0;
  for (const auto& edge : edges)
    if (!edges.count({edge.first.second, edge.first.first})) open++;
  EXPECT_EQ(open, 2 * 10 * size_t(frequency));
  expectEveryEdgeOnceEachWay(placeEdges);
  mesh.deleteLists();
}

// After every `degenerateEvery` triangles one repeats a corner of the one before it, in its three
// shapes in turn; every other triangle is whole, and the whole ones are the mesh without the option.
TEST(MeshGenerator, DegenerateTrianglesFollowEveryNth) {
  meshgen::Options plain;
  plain.frequency = 5;
  meshgen::Options flawed = plain;
  flawed.degenerateEvery = 7;
  LumoBrep whole, mesh;
  meshgen::generate(plain, whole);
  meshgen::generate(flawed, mesh);
  ASSERT_EQ(mesh.noTriangles, whole.noTriangles + whole.noTriangles / 7);
  uint32_t w = 0;
  std::set<std::array<int, 3>> shapes;
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* c = mesh.triangles + 4 * size_t(t);
    EXPECT_EQ(c[3], -1);
    if ((t + 1) % 8) {
      ASSERT_FALSE(isDegenerate(c)) << t;
      EXPECT_EQ(std::memcmp(c, whole.triangles + 4 * size_t(w++), 4 * sizeof(int32_t)), 0) << t;
      continue;
    }
    ASSERT_TRUE(isDegenerate(c)) << t;
    const int32_t* before = c - 4;
    for (int k = 0; k < 3; k++) EXPECT_TRUE(c[k] == before[0] || c[k] == before[1]) << t;
    shapes.insert({c[0] == c[1], c[1] == c[2], c[0] == c[2]});
  }
  EXPECT_EQ(w, whole.noTriangles);
  EXPECT_EQ(shapes.size(), 3u);
  whole.deleteLists();
  mesh.deleteLists();
}

// Unused vertices come after the surface's, inside it, with every attribute that vertices carry.
TEST(MeshGenerator, StrayVerticesAreUsedByNoTriangle) {
  meshgen::Options options;
  options.frequency = 4;
  options.strayVertices = 25;
  options.colors = options.normals = true;
  LumoBrep mesh;
  meshgen::generate(options, mesh);
  const uint32_t surface = 10 * 4 * 4 + 2;
  ASSERT_EQ(mesh.noVertices, surface + 25);
  for (uint32_t t = 0; t < mesh.noTriangles; t++)
    for (int k = 0; k < 3; k++) ASSERT_LT(uint32_t(mesh.triangles[4 * size_t(t) + k]), surface) << t;
  for (uint32_t v = surface; v < mesh.noVertices; v++) {
    std::array<float, 3> p = positionOf(mesh, int32_t(v));
    EXPECT_LT(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f) << v;
    for (int a = 0; a < 3; a++) {
      EXPECT_GE(mesh.colors[3 * size_t(v) + a], 0.0f);
      EXPECT_LE(mesh.colors[3 * size_t(v) + a], 1.0f);
    }
  }
  mesh.deleteLists();
}

}  // namespace
