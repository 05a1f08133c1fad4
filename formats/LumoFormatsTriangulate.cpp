// Ear clipping in the polygon's own plane: the polygon is projected along its normal's largest axis and
// mirrored, if need be, so that it winds counter-clockwise; then ears (a convex corner whose triangle
// holds no other corner, not even on its edges) are cut off one after the other.
#include "LumoFormatsTriangulate.h"

#include <cmath>

namespace {

struct Point {
  double u, v;
};

// Twice the signed area of (a, b, c): positive when they turn counter-clockwise.
double turn(const Point& a, const Point& b, const Point& c) {
  return (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
}

// Inside or on an edge of the counter-clockwise triangle (a, b, c). A corner on an edge counts: cutting
// the ear would then leave that corner on the new edge, and a reflex corner there means the ear reaches
// outside the polygon.
bool inTriangle(const Point& p, const Point& a, const Point& b, const Point& c) {
  return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

// The corners in the plane, counter-clockwise. The normal is Newell's, which any simple polygon has.
std::vector<Point> project(const std::vector<aiVector3D>& corners) {
  double normal[3] = {0, 0, 0};
  for (size_t i = 0; i < corners.size(); i++) {
    const aiVector3D& a = corners[i];
    const aiVector3D& b = corners[(i + 1) % corners.size()];
    normal[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
    normal[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
    normal[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
  int axis = 2;
  if (std::fabs(normal[0]) > std::fabs(normal[axis])) axis = 0;
  if (std::fabs(normal[1]) > std::fabs(normal[axis])) axis = 1;
  const int uAxis = (axis + 1) % 3, vAxis = (axis + 2) % 3;
  const double mirror = normal[axis] < 0 ? -1 : 1;
  std::vector<Point> points;
  for (const aiVector3D& corner : corners) {
    const double xyz[3] = {corner.x, corner.y, corner.z};
    points.push_back({mirror * xyz[uAxis], xyz[vAxis]});
  }
  return points;
}

bool isEar(const std::vector<Point>& points, const std::vector<uint32_t>& left, size_t at) {
  const size_t n = left.size();
  const Point& a = points[left[(at + n - 1) % n]];
  const Point& b = points[left[at]];
  const Point& c = points[left[(at + 1) % n]];
  if (turn(a, b, c) <= 0) return false;
  for (size_t k = 0; k < n; k++) {
    if (k == at || k == (at + 1) % n || k == (at + n - 1) % n) continue;
    if (inTriangle(points[left[k]], a, b, c)) return false;
  }
  return true;
}

}  // namespace

void triangulatePolygon(const std::vector<aiVector3D>& corners, std::vector<uint32_t>& triangles) {
  const std::vector<Point> points = project(corners);
  std::vector<uint32_t> left(corners.size());
  for (uint32_t i = 0; i < left.size(); i++) left[i] = i;
  size_t at = 0;
  size_t tried = 0;   // corners tried since the last cut
  while (left.size() > 3) {
    const size_t n = left.size();
    // A polygon without an ear is not simple; cutting anyway still ends with n - 2 triangles.
    if (tried < n && !isEar(points, left, at)) {
      at = (at + 1) % n;
      tried++;
      continue;
    }
    triangles.insert(triangles.end(), {left[(at + n - 1) % n], left[at], left[(at + 1) % n]});
    left.erase(left.begin() + long(at));
    at = at % left.size();
    tried = 0;
  }
  triangles.insert(triangles.end(), {left[0], left[1], left[2]});
}
