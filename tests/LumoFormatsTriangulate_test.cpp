// Polygons cut into triangles: concave polygons in any plane and either winding are covered exactly by
// n - 2 triangles wound as the polygon, and a polygon that crosses itself still ends with n - 2.
#include "LumoFormatsTriangulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

aiVector3D cross(const aiVector3D& a, const aiVector3D& b) {
  return aiVector3D(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
aiVector3D minus(const aiVector3D& a, const aiVector3D& b) { return aiVector3D(a.x - b.x, a.y - b.y, a.z - b.z); }
float dot(const aiVector3D& a, const aiVector3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Twice the vector area of a polygon: its normal, with the polygon's area as length × 2.
aiVector3D areaVector(const std::vector<aiVector3D>& corners) {
  aiVector3D sum(0, 0, 0);
  for (size_t i = 0; i < corners.size(); i++) {
    const aiVector3D c = cross(corners[i], corners[(i + 1) % corners.size()]);
    sum.x += c.x, sum.y += c.y, sum.z += c.z;
  }
  return sum;
}

// The L of whole numbers whose inner corner (1, 1) lies on the diagonal from (2, 0) to (0, 2), in
// the plane, placed in space by `place`.
std::vector<aiVector3D> lShape(const std::function<aiVector3D(float, float)>& place, bool reversed) {
  const float uv[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<aiVector3D> corners;
  for (int i = 0; i < 6; i++) corners.push_back(place(uv[reversed ? 5 - i : i][0], uv[reversed ? 5 - i : i][1]));
  return corners;
}

TEST(Triangulate, ConcavePolygonsInAnyPlaneAreCoveredExactly) {
  struct Case {
    const char* name;
    std::vector<aiVector3D> corners;
  };
  const Case cases[] = {
      {"xy plane, counter-clockwise", lShape([](float u, float v) { return aiVector3D(u, v, 0); }, false)},
      {"xy plane, clockwise", lShape([](float u, float v) { return aiVector3D(u, v, 0); }, true)},
      {"yz plane", lShape([](float u, float v) { return aiVector3D(3, u, v); }, false)},
      {"xz plane, clockwise", lShape([](float u, float v) { return aiVector3D(u, -1, v); }, true)},
      {"tilted plane", lShape([](float u, float v) { return aiVector3D(u, v, 0.5f * u + 0.25f * v); }, false)},
      {"dart", {aiVector3D(0, 0, 0), aiVector3D(2, 1, 0), aiVector3D(0, 2, 0), aiVector3D(0.5f, 1, 0)}},
      {"triangle", {aiVector3D(0, 0, 0), aiVector3D(1, 0, 0), aiVector3D(0, 0, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> triangles;
    triangulatePolygon(c.corners, triangles);
    ASSERT_EQ(triangles.size(), 3 * (c.corners.size() - 2));
    const aiVector3D polygon = areaVector(c.corners);
    const float polygonArea = std::sqrt(dot(polygon, polygon));
    float covered = 0;
    for (size_t t = 0; t < triangles.size(); t += 3) {
      const aiVector3D& a = c.corners[triangles[t]];
      const aiVector3D& b = c.corners[triangles[t + 1]];
      const aiVector3D& d = c.corners[triangles[t + 2]];
      const aiVector3D normal = cross(minus(b, a), minus(d, a));
      // Wound as the polygon: its normal points the polygon's way, and no triangle is flat.
      EXPECT_GT(dot(normal, polygon), 0.0f) << "triangle " << t / 3;
      covered += std::sqrt(dot(normal, normal));
    }
    EXPECT_NEAR(covered, polygonArea, 1e-4f * polygonArea);
  }
}

TEST(Triangulate, PolygonsThatCrossThemselvesStillEnd) {
  const std::vector<aiVector3D> bowTie = {aiVector3D(0, 0, 0), aiVector3D(2, 2, 0), aiVector3D(2, 0, 0),
                                          aiVector3D(0, 2, 0), aiVector3D(1, 3, 0)};
  const std::vector<aiVector3D> flat = {aiVector3D(0, 0, 0), aiVector3D(1, 0, 0), aiVector3D(2, 0, 0),
                                        aiVector3D(3, 0, 0)};
  for (const auto& corners : {bowTie, flat}) {
    std::vector<uint32_t> triangles;
    triangulatePolygon(corners, triangles);
    EXPECT_EQ(triangles.size(), 3 * (corners.size() - 2));
    for (uint32_t corner : triangles) EXPECT_LT(corner, corners.size());
  }
}

}  // namespace
