// The quadric merge order: its streams are streams of the same format, which the decoder plays unchanged
// to exactly the source's triangles at the full count however they are cut; every vertex ends under one
// root also where no edge joins the parts; its levels lie closer to the mesh than those of the
// nearest-pair order; colour seams keep their place; and the hand-off shows the very levels of its stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "MeshGenerator.h"
#include "SurfaceDistance.h"
#include "LumoDecoder.h"
#include "LumoDecoderStreams.h"
#include "LumoEncoder.h"
#include "TestMeshes.h"
#include "RealMeshes.h"
#include "TriangleKeys.h"

using trianglekeys::triangleKeys;

namespace {

using testmeshes::makeMesh;

// An open n × n grid of squares on a bumpy height field: borders all round.
LumoBrep openGrid(int n) {
  std::vector<float> positions;
  std::vector<int32_t> corners;
  for (int y = 0; y <= n; y++)
    for (int x = 0; x <= n; x++)
      positions.insert(positions.end(), {float(x), float(y), float((x * y) % 3) / 4});
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      int32_t v = y * (n + 1) + x;
      corners.insert(corners.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
    }
  return makeMesh(positions, corners);
}

// What no edge joins: two tetrahedra apart, a loose vertex, a vertex twice at one position (one copy
// used, one loose), three triangles on one edge, and triangles that repeat a vertex.
LumoBrep separateParts() {
  return makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,            // tetrahedron 0-3
                   5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 6,            // tetrahedron 4-7
                   9, 0, 0,                                       // loose 8
                   1, 0, 0,                                       // 9 at the place of 1
                   3, 3, 0, 4, 3, 0, 3, 4, 0, 3, 3, 1, 2, 2, 2},  // fan 10-14
                  {0, 2, 1, 0, 1,  3,  0,  3,  2,  1,  2,  3,  4,  6, 5, 4, 5, 7, 4, 7,
                   6, 5, 6, 7, 10, 11, 12, 11, 10, 13, 10, 11, 14, 0, 0, 1, 4, 5, 4});
}

// Separate triangles strewn over a box, a few of them sharing a place: no edge joins any two, so
// every join between them is a nearest-pair merge, and the clusters left halve again and again.
LumoBrep triangleSoup(int noTriangles) {
  std::vector<float> positions;
  std::vector<int32_t> corners;
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24);
  };
  for (int t = 0; t < noTriangles; t++) {
    float p[3] = {10 * next(), 10 * next(), 10 * next()};
    if (t % 7 == 3) std::copy(positions.begin(), positions.begin() + 3, p);  // at the first corner
    positions.insert(positions.end(), {p[0], p[1], p[2], p[0] + 0.3f, p[1], p[2], p[0], p[1] + 0.3f, p[2] + 0.1f});
    const int32_t v = 3 * t;
    corners.insert(corners.end(), {v, v + 1, v + 2});
  }
  return makeMesh(positions, corners);
}

LumoBrep sphere(uint32_t frequency, bool attributes) {
  LumoBrep mesh;
  meshgen::Options options;
  options.frequency = frequency;
  options.colors = options.normals = options.texture = attributes;
  meshgen::generate(options, mesh);
  return mesh;
}

std::vector<uint8_t> quadricStream(LumoBrep& mesh, uint32_t* noClusters = nullptr) {
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  encoder.mergeOrder = lumoQuadricOrder;
  LumoBitstream* chain = encoder.getBitstream(1024);
  std::vector<uint8_t> bytes;
  for (const LumoBitstream* b = chain; b; b = b->next)
    bytes.insert(bytes.end(), b->data, b->data + b->length);
  deleteBitstream(chain);
  if (noClusters) *noClusters = encoder.noClusters;
  return bytes;
}

// A mesh of the tests by name: generated, a fixture, or a real mesh ("" when that is absent).
struct NamedMesh {
  const char* name;
  bool (*make)(LumoBrep& mesh, std::string& missing);
};

bool realMeshNamed(const char* file, LumoBrep& mesh, std::string& missing) {
  if (testmeshes::absent(file)) {
    missing = realMeshSkipReason(file);
    return false;
  }
  return testmeshes::read(file, mesh);
}

const NamedMesh meshes[] = {
    {"sphere_attributes",
     [](LumoBrep& m, std::string&) {
       m = sphere(12, true);
       return true;
     }},
    {"open_grid",
     [](LumoBrep& m, std::string&) {
       m = openGrid(12);
       return true;
     }},
    {"separate_parts",
     [](LumoBrep& m, std::string&) {
       m = separateParts();
       return true;
     }},
    {"triangle_soup",
     [](LumoBrep& m, std::string&) {
       m = triangleSoup(150);
       return true;
     }},
    {"single_triangle",
     [](LumoBrep& m, std::string&) {
       m = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
       return true;
     }},
    {"spot", [](LumoBrep& m, std::string& missing) { return realMeshNamed("spot.iv", m, missing); }},
    {"cow", [](LumoBrep& m, std::string& missing) { return realMeshNamed("cow.iv", m, missing); }},
    {"fandisk", [](LumoBrep& m, std::string& missing) { return realMeshNamed("fandisk.iv", m, missing); }},
    {"bunny", [](LumoBrep& m, std::string& missing) { return realMeshNamed("bunny.iv", m, missing); }},
};

class QuadricStream : public ::testing::TestWithParam<NamedMesh> {
 protected:
  void SetUp() override {
    std::string missing;
    if (!GetParam().make(source, missing)) GTEST_SKIP() << missing;
  }
  void TearDown() override { source.deleteLists(); }
  LumoBrep source;
};

INSTANTIATE_TEST_SUITE_P(Meshes, QuadricStream, ::testing::ValuesIn(meshes),
                         [](const ::testing::TestParamInfo<NamedMesh>& info) {
                           return std::string(info.param.name);
                         });

// Every vertex ends under one root (vertices plus merges), the same mesh gives the same bytes, and the
// stream fed whole, in 1024-byte and 7-byte buffers and byte by byte (small meshes) decodes undamaged to
// the source's triangles, attributes included, with every triangle's three corners apart.
TEST_P(QuadricStream, DecodesToTheSourceTrianglesInAnyChunking) {
  uint32_t noClusters = 0;
  const std::vector<uint8_t> bytes = quadricStream(source, &noClusters);
  EXPECT_EQ(2 * source.noVertices - 1, noClusters);
  EXPECT_EQ(bytes, quadricStream(source));
  const std::vector<trianglekeys::TriangleKey> expected = triangleKeys(source, source.noTriangles, true);

  std::vector<size_t> pieceSizes = {bytes.size(), 1024, 7};
  if (bytes.size() < 40000) pieceSizes.push_back(1);
  for (size_t piece : pieceSizes) {
    SCOPED_TRACE(piece);
    LumoDecoder decoder;
    for (LumoBitstream* b : streams::pieces(bytes, piece)) {
      decoder.addBitstream(b);
      decoder.decodeBitstream();
    }
    ASSERT_FALSE(decoder.isDamaged());
    EXPECT_EQ(nullptr, decoder.firstBitstream);
    EXPECT_EQ(expected.size(), decoder.setAvailableNoTriangles());
    const LumoBrep& mesh = *decoder.getBrep();
    for (uint32_t t = 0; t < mesh.noTriangles; t++) {
      const int32_t* s = mesh.triangles + 4 * t;
      ASSERT_TRUE(s[0] != s[1] && s[1] != s[2] && s[0] != s[2]) << "triangle " << t;
    }
    EXPECT_TRUE(expected == triangleKeys(mesh, mesh.noTriangles, false));
  }
}

// One encoder writes its stream and then hands the same tree over: at every count of a sweep both
// decoders show the same triangles (the hand-off's at full precision, cut here as the stream cuts them).
TEST_P(QuadricStream, HandOffShowsTheLevelsOfItsStream) {
  LumoBrep* mesh = source.copyBrep();
  mesh->imageWidth = source.imageWidth;
  mesh->imageHeight = source.imageHeight;
  {
    LumoEncoder encoder;
    encoder.setBrep(*mesh);
    encoder.mergeOrder = lumoQuadricOrder;
    LumoDecoder streamed;
    streams::feedChain(streamed, encoder.getBitstream(1024));
    LumoDecoder handed;
    encoder.initDecoder(&handed);
    const uint32_t full = handed.getAvailableNoTriangles();
    ASSERT_EQ(streamed.getAvailableNoTriangles(), full);
    for (uint32_t k = 0; k <= 12; k++) {
      const uint32_t n = uint32_t(uint64_t(full) * k / 12);
      SCOPED_TRACE(n);
      ASSERT_EQ(streamed.setNoTriangles(n), handed.setNoTriangles(n));
      const LumoBrep& s = *streamed.getBrep();
      const LumoBrep& h = *handed.getBrep();
      ASSERT_EQ(s.noTriangles, h.noTriangles);
      EXPECT_TRUE(triangleKeys(s, s.noTriangles, false) == triangleKeys(h, h.noTriangles, true));
    }
  }
  mesh->deleteLists();
  delete mesh;
}

// The vertices of the tree below `cluster` (a record of the encoder's cluster pool).
std::vector<uint32_t> verticesBelow(const LumoEncoder& encoder, uint32_t cluster) {
  std::vector<uint32_t> vertices, pending = {cluster};
  while (!pending.empty()) {
    const LumoEncoderCluster& c = encoder.clusterPool[pending.back()];
    pending.pop_back();
    if (c.firstChild == lumoNoRecord) {
      vertices.push_back(c.vertex);
      continue;
    }
    pending.push_back(c.firstChild);
    pending.push_back(c.secondChild);
  }
  std::sort(vertices.begin(), vertices.end());
  return vertices;
}

// What no edge joins merges by nearest pairs once the collapses are done: of three separate
// tetrahedra, the two near ones join first and the far one last, under the root, whose vertex is the
// one of the two merged last that lies farther from the origin.
TEST(QuadricSeparateParts, NearestPartsJoinFirst) {
  std::vector<float> positions;
  std::vector<int32_t> corners;
  for (float x : {0.0f, 2.0f, 20.0f}) {
    const int32_t v = int32_t(positions.size() / 3);
    positions.insert(positions.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0, x, 0, 1});
    corners.insert(corners.end(), {v, v + 2, v + 1, v, v + 1, v + 3, v, v + 3, v + 2, v + 1, v + 2, v + 3});
  }
  LumoBrep mesh = makeMesh(positions, corners);
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  encoder.mergeOrder = lumoQuadricOrder;
  encoder.generateClusterTree();
  const LumoEncoderCluster& root = encoder.clusterPool[encoder.clusterTree];
  const std::vector<uint32_t> far = {8, 9, 10, 11}, near = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<uint32_t> first = verticesBelow(encoder, root.firstChild);
  std::vector<uint32_t> second = verticesBelow(encoder, root.secondChild);
  EXPECT_EQ(far, first);
  EXPECT_EQ(near, second);
  EXPECT_LE(8u, root.vertex);
  mesh.deleteLists();
}

// Merges, each as its survivor's vertex and the absorbed vertex.
typedef std::vector<std::pair<uint32_t, uint32_t>> Merges;

// The merges of a tree build, oldest first.
Merges mergesInOrder(const LumoEncoder& encoder) {
  Merges merges;
  for (uint32_t number = encoder.clusterList; number != lumoNoRecord; number = encoder.clusterPool[number].next) {
    const LumoEncoderCluster& merged = encoder.clusterPool[number];
    merges.push_back({merged.vertex, encoder.clusterPool[merged.secondChild].vertex});
  }
  std::reverse(merges.begin(), merges.end());
  return merges;
}

// Vertices at one position merge before anything else: the positions in ascending order (x, then y,
// then z), each group into its highest-numbered vertex, the others in ascending order. -0 is the place
// of 0; a NaN coordinate shares no place, not even with its own bits.
TEST(QuadricCoincidentVertices, MergeFirstInTheOrderOfTheirPositions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> positions;  // a triangle apart follows, vertices n to n + 2
    Merges firstMerges;
  } cases[] = {
      {"-0 is 0", {-0.0f, 1, 0, 0, 1, -0.0f, 3, 3, 3}, {{1, 0}}},
      {"groups out of vertex order", {2, 0, 0, 1, 0, 0, 1, 0, 5, 2, 0, 0, 1, 0, 0, 2, 0, 0},
       {{4, 1}, {5, 0}, {5, 3}}},
      {"equal x and y, z decides", {0, 1, 2, 0, 1, 1, 0, 1, 2, 0, 1, 1}, {{3, 1}, {2, 0}}},
      {"NaN apart", {nan, 0, 0, nan, 0, 0, 4, 4, 4, 4, 4, 4}, {{3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> positions = c.positions;
    const int32_t n = int32_t(positions.size() / 3);
    positions.insert(positions.end(), {10, 10, 0, 11, 10, 0, 10, 11, 0});
    LumoBrep mesh = makeMesh(positions, {n, n + 1, n + 2});
    LumoEncoder encoder;
    encoder.setBrep(mesh);
    encoder.mergeOrder = lumoQuadricOrder;
    encoder.generateClusterTree();
    const Merges merges = mergesInOrder(encoder);
    ASSERT_LE(c.firstMerges.size(), merges.size());
    EXPECT_EQ(c.firstMerges, Merges(merges.begin(), merges.begin() + c.firstMerges.size()));
    mesh.deleteLists();
  }
}

// Coordinates that make no sense as a mesh (infinite, NaN, huge of both signs, too close for the octree
// to part, a series that keeps halving one cell) must still end in one tree whose stream decodes to
// every triangle; what the triangles look like is beside the point here.
TEST(QuadricHostileInput, EveryVertexEndsInOneDecodableTree) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> halving;
  std::vector<int32_t> strip;
  for (int k = 0; k < 149; k++) halving.insert(halving.end(), {std::ldexp(1.0f, -k), float(k % 2), 0});
  for (int32_t v = 0; v + 2 < 149; v++) strip.insert(strip.end(), {v, v + 1, v + 2});
  const float close = std::nextafter(1.0f, 2.0f);
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<int32_t> corners;
  } cases[] = {
      {"infinity", {inf, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0}, {0, 1, 2, 1, 2, 3}},
      {"both infinities", {inf, 1, 0, -inf, 1, 0, 1, 1, 0, 2, 1, 0, 0, 5, inf}, {0, 1, 2, 1, 2, 3}},
      {"NaN", {nan, 0, 0, 1, 0, 0, nan, 0, 0, 0, nan, nan, 3, 3, 3}, {0, 1, 2, 1, 2, 3, 1, 3, 4}},
      {"huge of both signs", {FLT_MAX, FLT_MAX, 0, -FLT_MAX, -FLT_MAX, 0, FLT_MAX, -FLT_MAX, 1, 0, 0, 0},
       {0, 1, 2, 1, 2, 3}},
      {"nearly coincident", {close, 1, 1, 1, 1, 1, -1, 0, 0, 1, 0, 0}, {0, 1, 2, 1, 0, 3}},
      {"loose vertices only", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {}},
      {"halving series", halving, strip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumoBrep mesh = makeMesh(c.positions, c.corners);
    uint32_t noClusters = 0;
    const std::vector<uint8_t> bytes = quadricStream(mesh, &noClusters);
    EXPECT_EQ(2 * mesh.noVertices - 1, noClusters);
    LumoDecoder decoder;
    streams::feedWhole(decoder, bytes);
    EXPECT_FALSE(decoder.isDamaged());
    EXPECT_EQ(mesh.noTriangles, decoder.setAvailableNoTriangles());
    mesh.deleteLists();
  }
}

// The two-sided surface distances of a mesh's levels of each budget, shown through the hand-off.
std::vector<surfacedistance::Error> levelErrors(const LumoBrep& source, uint8_t order,
                                                const std::vector<uint32_t>& budgets) {
  using surfacedistance::Measurable;
  LumoBrep* copy = source.copyBrep();
  std::vector<surfacedistance::Error> errors;
  {
    LumoEncoder encoder;
    encoder.setBrep(*copy);
    encoder.mergeOrder = order;
    LumoDecoder decoder;
    encoder.initDecoder(&decoder);
    Measurable reference(surfacedistance::surfaceOf(source, source.noTriangles));
    for (uint32_t budget : budgets) {
      decoder.setNoTriangles(budget);
      Measurable level(surfacedistance::surfaceOf(*decoder.getBrep(), decoder.getBrep()->noTriangles));
      errors.push_back(surfacedistance::between(reference, level, 20000));
    }
  }
  copy->deleteLists();
  delete copy;
  return errors;
}

class QuadricError : public ::testing::TestWithParam<NamedMesh> {};

INSTANTIATE_TEST_SUITE_P(Meshes, QuadricError,
                         ::testing::Values(NamedMesh{"sphere",
                                                     [](LumoBrep& m, std::string&) {
                                                       m = sphere(30, false);
                                                       return true;
                                                     }},
                                           meshes[6], meshes[7]),
                         [](const ::testing::TestParamInfo<NamedMesh>& info) {
                           return std::string(info.param.name);
                         });

// At an eighth, a sixteenth and a sixty-fourth of the triangles, both the RMS and the maximum distance
// of the quadric order's level lie below the nearest-pair order's.
TEST_P(QuadricError, LevelsLieCloserThanTheNearestPairOrders) {
  LumoBrep source;
  std::string missing;
  if (!GetParam().make(source, missing)) GTEST_SKIP() << missing;
  const std::vector<uint32_t> fractions = {8, 16, 64};
  std::vector<uint32_t> budgets;
  for (uint32_t fraction : fractions) budgets.push_back(source.noTriangles / fraction);
  std::vector<surfacedistance::Error> quadric = levelErrors(source, lumoQuadricOrder, budgets);
  std::vector<surfacedistance::Error> nearest = levelErrors(source, lumoNearestPairOrder, budgets);
  for (size_t i = 0; i < budgets.size(); i++) {
    SCOPED_TRACE(fractions[i]);
    EXPECT_LT(quadric[i].rms, nearest[i].rms);
    EXPECT_LT(quadric[i].max, nearest[i].max);
  }
  source.deleteLists();
}

enum class Seam { none, colour, texture };

// A gently bumped n × n grid, a surface whose shape gives little reason to prefer one collapse over
// another, with a seam down its middle: its left columns red and its right ones blue, or the triangles
// left of x = n/2 in one chart of the texture and those right of it in another.
LumoBrep seamGrid(int n, Seam seam) {
  std::vector<float> positions;
  std::vector<int32_t> corners;
  for (int y = 0; y <= n; y++)
    for (int x = 0; x <= n; x++)
      positions.insert(positions.end(), {float(x), float(y), float((x * 7 + y * 3) % 5) / 200});
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      int32_t v = y * (n + 1) + x;
      corners.insert(corners.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
    }
  LumoBrep mesh = makeMesh(positions, corners);
  if (seam == Seam::texture) {
    mesh.hasTexture = 1;
    mesh.texCoords = new float[6 * size_t(mesh.noTriangles)];
    for (uint32_t t = 0; t < mesh.noTriangles; t++) {
      const int32_t* c = mesh.triangles + 4 * t;
      const bool left = std::max({mesh.vertices[3 * c[0]], mesh.vertices[3 * c[1]],
                                  mesh.vertices[3 * c[2]]}) <= float(n / 2);
      for (int k = 0; k < 3; k++) {
        mesh.texCoords[6 * t + 2 * k] = mesh.vertices[3 * c[k]] / float(n) + (left ? 0 : 1);
        mesh.texCoords[6 * t + 2 * k + 1] = mesh.vertices[3 * c[k] + 1] / float(n);
      }
    }
  }
  if (seam == Seam::colour) {
    mesh.colorBinding = 2;
    mesh.colors = new float[3 * size_t(mesh.noVertices)];
    for (uint32_t v = 0; v < mesh.noVertices; v++) {
      const bool left = mesh.vertices[3 * v] <= float(n / 2);
      const float rgb[3] = {left ? 1.0f : 0.0f, 0.0f, left ? 0.0f : 1.0f};
      std::copy(rgb, rgb + 3, mesh.colors + 3 * v);
    }
  }
  return mesh;
}

// The area of the shown triangles whose corners (vertices of the source) have different colours:
// the band where the shown mesh blends red into blue.
double blendedArea(const LumoBrep& shown, const LumoBrep& coloured) {
  double area = 0;
  for (uint32_t t = 0; t < shown.noTriangles; t++) {
    const int32_t* c = shown.triangles + 4 * t;
    const float* colour[3];
    for (int k = 0; k < 3; k++) colour[k] = coloured.colors + 3 * c[k];
    if (std::equal(colour[0], colour[0] + 3, colour[1]) && std::equal(colour[0], colour[0] + 3, colour[2]))
      continue;
    const float* p[3];
    for (int k = 0; k < 3; k++) p[k] = shown.vertices + 3 * c[k];
    const double e1[2] = {p[1][0] - p[0][0], p[1][1] - p[0][1]};
    const double e2[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]};
    area += std::abs(e1[0] * e2[1] - e1[1] * e2[0]) / 2;
  }
  return area;
}

// The number of shown triangles with corners on both sides of the line x = middle.
double crossingTriangles(const LumoBrep& shown, float middle) {
  double count = 0;
  for (uint32_t t = 0; t < shown.noTriangles; t++) {
    const int32_t* c = shown.triangles + 4 * t;
    const float x[3] = {shown.vertices[3 * c[0]], shown.vertices[3 * c[1]], shown.vertices[3 * c[2]]};
    if (std::min({x[0], x[1], x[2]}) < middle && std::max({x[0], x[1], x[2]}) > middle) count++;
  }
  return count;
}

// A measure of the level at `budget` triangles, shown through the hand-off (which reorders a copy's
// triangles, not the mesh's). The shown vertices are the source's own, so a source's colours tell
// every shown corner's colour also where the encoded mesh has none.
template <typename Measure>
double measureLevel(const LumoBrep& mesh, uint32_t budget, Measure measure) {
  LumoBrep* copy = mesh.copyBrep();
  double measured;
  {
    LumoEncoder encoder;
    encoder.setBrep(*copy);
    encoder.mergeOrder = lumoQuadricOrder;
    LumoDecoder decoder;
    encoder.initDecoder(&decoder);
    decoder.setNoTriangles(budget);
    measured = measure(*decoder.getBrep());
  }
  copy->deleteLists();
  delete copy;
  return measured;
}

// Per-vertex colours weigh in the cost: at a half and a quarter of its triangles the coloured grid keeps
// its seam in the one band of the source, where the same grid without colours lets the collapses smear
// it over more than twice the area. (Lower, the shape checks' put-off collapses start to cross it.)
TEST(QuadricAttributes, ColourSeamKeepsItsPlace) {
  const int n = 24;
  LumoBrep coloured = seamGrid(n, Seam::colour);
  LumoBrep plain = seamGrid(n, Seam::none);
  auto blended = [&coloured](const LumoBrep& shown) { return blendedArea(shown, coloured); };
  const double sourceBand = blended(coloured);
  for (uint32_t fraction : {2u, 4u}) {
    SCOPED_TRACE(fraction);
    const uint32_t budget = coloured.noTriangles / fraction;
    const double kept = measureLevel(coloured, budget, blended);
    const double smeared = measureLevel(plain, budget, blended);
    EXPECT_LE(kept, sourceBand * 1.01);
    EXPECT_LT(2 * kept, smeared);
  }
  coloured.deleteLists();
  plain.deleteLists();
}

// Vertices of a texture seam move only along it: down to a sixteenth of the textured grid's triangles no
// shown triangle reaches across the seam's line, which the same grid without a texture does at once.
TEST(QuadricAttributes, TextureSeamKeepsItsLine) {
  const int n = 24;
  LumoBrep textured = seamGrid(n, Seam::texture);
  LumoBrep plain = seamGrid(n, Seam::none);
  const float middle = float(n / 2);
  auto crossing = [middle](const LumoBrep& shown) { return crossingTriangles(shown, middle); };
  ASSERT_EQ(0, crossing(textured));
  for (uint32_t fraction : {2u, 4u, 16u}) {
    SCOPED_TRACE(fraction);
    const uint32_t budget = textured.noTriangles / fraction;
    EXPECT_EQ(0, measureLevel(textured, budget, crossing));
    EXPECT_LT(0, measureLevel(plain, budget, crossing));
  }
  textured.deleteLists();
  plain.deleteLists();
}

}  // namespace

namespace {

// Quadric-order streams of scene files written by the library, for the options' end-to-end test to
// compare with the files `lumopack --quality` writes. It runs when LUMO_STREAM_DIR names a folder.
TEST(StreamFiles, QuadricStreamsOfSceneFiles) {
  const char* folder = std::getenv("LUMO_STREAM_DIR");
  if (!folder) GTEST_SKIP() << "LUMO_STREAM_DIR is not set";
  const std::string scenes[] = {std::string(LUMO_TESTDATA) + "/triangle.iv",
                                std::string(LUMO_TESTDATA) + "/../../samples/spot.iv"};
  for (const std::string& scene : scenes) {
    LumoBrep brep;
    ASSERT_TRUE(meshfile::read(scene, brep)) << scene;
    const std::vector<uint8_t> stream = quadricStream(brep);
    brep.deleteLists();
    const std::string name = scene.substr(scene.rfind('/') + 1);
    const std::string path = std::string(folder) + "/" + name.substr(0, name.rfind('.')) + ".lumo";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
    EXPECT_EQ(std::fclose(file), 0);
  }
}

}  // namespace
