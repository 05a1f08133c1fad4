// The distance between two triangle surfaces, as the benchmark and the tests measure levels of detail:
// points sampled uniformly by area on each surface, each one's distance to the nearest triangle of the
// other surface, and of all those distances the root mean square and the maximum. Nearest triangles are
// found in a uniform grid of the other surface's triangle boxes, searched ring by ring outwards until no
// closer triangle can remain. The samples come from a fixed generator, so a measurement repeats exactly.
// Header-only, beside MeshGenerator.h, so that tests and benchmark share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Lumo.h"

namespace surfacedistance {

struct Surface {
  std::vector<double> positions;    // x, y, z per vertex
  std::vector<uint32_t> triangles;  // three vertex indices per triangle
};

struct Error {
  double rms;
  double max;
};

// The first `noTriangles` rows of a mesh record's triangle table, as a decoder shows them.
inline Surface surfaceOf(const LumoBrep& mesh, uint32_t noTriangles) {
  Surface s;
  s.positions.assign(mesh.vertices, mesh.vertices + size_t(mesh.noVertices) * 3);
  for (uint32_t t = 0; t < noTriangles; t++)
    for (int c = 0; c < 3; c++) s.triangles.push_back(uint32_t(mesh.triangles[4 * size_t(t) + c]));
  return s;
}

// The bounding box of the vertices the surface's triangles use; empty (low above high) without triangles.
inline void boundingBox(const Surface& s, double low[3], double high[3]) {
  for (int i = 0; i < 3; i++) {
    low[i] = std::numeric_limits<double>::infinity();
    high[i] = -low[i];
  }
  for (uint32_t v : s.triangles)
    for (int i = 0; i < 3; i++) {
      low[i] = std::min(low[i], s.positions[3 * size_t(v) + i]);
      high[i] = std::max(high[i], s.positions[3 * size_t(v) + i]);
    }
}

// The length of the diagonal of the surface's bounding box.
inline double diagonal(const Surface& s) {
  double low[3], high[3];
  boundingBox(s, low, high);
  double sum = 0;
  for (int i = 0; i < 3; i++) sum += (high[i] - low[i]) * (high[i] - low[i]);
  return std::sqrt(sum);
}

namespace detail {

struct Vec {
  double x, y, z;
};
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec corner(const Surface& s, size_t t, int c) {
  const double* p = &s.positions[3 * size_t(s.triangles[3 * t + c])];
  return {p[0], p[1], p[2]};
}

// Squared distance from p to the triangle abc: the closest point by the Voronoi region of p.
inline double squaredDistance(Vec p, Vec a, Vec b, Vec c) {
  Vec ab = b - a, ac = c - a, ap = p - a;
  double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return dot(ap, ap);
  Vec bp = p - b;
  double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dot(bp, bp);
  double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    Vec q = a + ab * (d1 / (d1 - d3));
    return dot(p - q, p - q);
  }
  Vec cp = p - c;
  double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dot(cp, cp);
  double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    Vec q = a + ac * (d2 / (d2 - d6));
    return dot(p - q, p - q);
  }
  double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    Vec q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    return dot(p - q, p - q);
  }
  double denominator = 1 / (va + vb + vc);
  Vec q = a + ab * (vb * denominator) + ac * (vc * denominator);
  return dot(p - q, p - q);
}

// A uniform grid of about two cells per triangle over the surface's box; each cell lists the
// triangles whose boxes reach into it.
class Grid {
 public:
  explicit Grid(const Surface& s) : surface(s) {
    size_t n = s.triangles.size() / 3;
    boundingBox(s, low, high);
    if (n == 0)
      for (int i = 0; i < 3; i++) low[i] = high[i] = 0;
    double extent = 0;
    for (int i = 0; i < 3; i++) extent = std::max(extent, high[i] - low[i]);
    cell = std::max(extent, 1e-30) / std::max(1.0, std::cbrt(2.0 * double(n)));
    for (int i = 0; i < 3; i++) count[i] = std::max(1, int((high[i] - low[i]) / cell) + 1);
    std::vector<uint32_t> sizes(size_t(count[0]) * count[1] * count[2] + 1, 0);
    forEachCellOfTriangles([&](size_t at, uint32_t) { sizes[at + 1]++; });
    for (size_t i = 1; i < sizes.size(); i++) sizes[i] += sizes[i - 1];
    start = sizes;
    members.resize(sizes.back());
    forEachCellOfTriangles([&](size_t at, uint32_t t) { members[sizes[at]++] = t; });
  }

  // Squared distance from p to the nearest triangle.
  double nearest(Vec p) const {
    int centre[3];
    const double q[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; i++)
      centre[i] = std::clamp(int(std::floor((q[i] - low[i]) / cell)), 0, count[i] - 1);
    double best = std::numeric_limits<double>::infinity();
    int maxRing = std::max(count[0], std::max(count[1], count[2]));
    for (int ring = 0; ring <= maxRing; ring++) {
      // Every cell of this ring lies at least (ring - 1) cells from p, which may stand anywhere in its cell.
      double reach = (ring - 1) * cell;
      if (ring > 1 && reach * reach > best) break;
      for (int x = centre[0] - ring; x <= centre[0] + ring; x++)
        for (int y = centre[1] - ring; y <= centre[1] + ring; y++)
          for (int z = centre[2] - ring; z <= centre[2] + ring; z++) {
            bool onShell = x == centre[0] - ring || x == centre[0] + ring || y == centre[1] - ring ||
                           y == centre[1] + ring || z == centre[2] - ring || z == centre[2] + ring;
            if (!onShell || x < 0 || y < 0 || z < 0 || x >= count[0] || y >= count[1] || z >= count[2])
              continue;
            if (cellDistance(q, x, y, z) >= best) continue;
            size_t at = index(x, y, z);
            for (uint32_t k = start[at]; k < start[at + 1]; k++) {
              uint32_t t = members[k];
              best = std::min(best, squaredDistance(p, corner(surface, t, 0), corner(surface, t, 1),
                                                    corner(surface, t, 2)));
            }
          }
    }
    return best;
  }

 private:
  const Surface& surface;
  double low[3], high[3], cell;
  int count[3];
  std::vector<uint32_t> start, members;

  // Squared distance from the point q to the box of a cell.
  double cellDistance(const double* q, int x, int y, int z) const {
    const int at[3] = {x, y, z};
    double sum = 0;
    for (int i = 0; i < 3; i++) {
      double from = low[i] + at[i] * cell, gap = std::max({from - q[i], q[i] - (from + cell), 0.0});
      sum += gap * gap;
    }
    return sum;
  }

  size_t index(int x, int y, int z) const { return (size_t(x) * count[1] + y) * count[2] + z; }

  int cellOf(double value, int axis) const {
    return std::clamp(int(std::floor((value - low[axis]) / cell)), 0, count[axis] - 1);
  }

  template <typename Visit>
  void forEachCellOfTriangles(Visit visit) const {
    size_t n = surface.triangles.size() / 3;
    for (uint32_t t = 0; t < n; t++) {
      int from[3], to[3];
      for (int i = 0; i < 3; i++) {
        double a = surface.positions[3 * size_t(surface.triangles[3 * t]) + i];
        double b = surface.positions[3 * size_t(surface.triangles[3 * t + 1]) + i];
        double c = surface.positions[3 * size_t(surface.triangles[3 * t + 2]) + i];
        from[i] = cellOf(std::min({a, b, c}), i);
        to[i] = cellOf(std::max({a, b, c}), i);
      }
      for (int x = from[0]; x <= to[0]; x++)
        for (int y = from[1]; y <= to[1]; y++)
          for (int z = from[2]; z <= to[2]; z++) visit(index(x, y, z), t);
    }
  }
};

// A 64-bit generator of its own (splitmix64), so that the samples are the same with every library.
struct Random {
  uint64_t state;
  double next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return double(z >> 11) * (1.0 / 9007199254740992.0);
  }
};

}  // namespace detail

// A surface ready for measurements: its nearest-triangle grid and its running triangle areas, built
// once and used against every other surface.
class Measurable {
 public:
  explicit Measurable(Surface s)
      : surface(std::move(s)), grid(surface), area(surface.triangles.size() / 3 + 1, 0) {
    for (size_t t = 0; t + 1 < area.size(); t++) {
      detail::Vec c = detail::cross(detail::corner(surface, t, 1) - detail::corner(surface, t, 0),
                                    detail::corner(surface, t, 2) - detail::corner(surface, t, 0));
      area[t + 1] = area[t] + std::sqrt(detail::dot(c, c));
    }
  }
  Measurable(const Measurable&) = delete;
  Measurable& operator=(const Measurable&) = delete;

  bool empty() const { return surface.triangles.empty(); }

  // Adds the squared distances of `samples` points of this surface to `other` into sum and max.
  void measureTo(const Measurable& other, size_t samples, uint64_t seed, double& sum, double& max) const {
    size_t n = area.size() - 1;
    detail::Random random{seed};
    for (size_t k = 0; k < samples; k++) {
      double pick = random.next() * area[n];
      size_t t =
          std::min(n - 1, size_t(std::upper_bound(area.begin() + 1, area.end(), pick) - area.begin() - 1));
      double r1 = std::sqrt(random.next()), r2 = random.next();
      detail::Vec a = detail::corner(surface, t, 0), b = detail::corner(surface, t, 1),
                  c = detail::corner(surface, t, 2);
      double d = other.grid.nearest(a * (1 - r1) + b * (r1 * (1 - r2)) + c * (r1 * r2));
      sum += d;
      max = std::max(max, d);
    }
  }

  const Surface surface;

 private:
  const detail::Grid grid;
  std::vector<double> area;
};

// The two-sided distance of the surfaces, `samples` points on each: infinite when either has no triangle.
inline Error between(const Measurable& a, const Measurable& b, size_t samples, uint64_t seed = 1) {
  if (a.empty() || b.empty() || samples == 0)
    return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double sum = 0, max = 0;
  a.measureTo(b, samples, seed, sum, max);
  b.measureTo(a, samples, seed + 1, sum, max);
  return {std::sqrt(sum / double(2 * samples)), std::sqrt(max)};
}

}  // namespace surfacedistance
