// The quality comparison of lumobench (lumobench --quality): for each mesh, the surface distance of the
// levels of detail of both merge orders and of the peer simplifiers at the triangle counts the peers
// reach at 1/16 and 1/64 of the mesh (or at other fractions), the encoding time of the quadric order
// beside a 7-level meshoptimizer cascade, and the stream sizes of both orders.
#pragma once

#include <string>
#include <vector>

#include "Lumo.h"

struct QualityOptions {
  size_t samples = 1000000;  // points sampled on each surface of a measurement
  int runs = 3;              // timing runs, of which the median is shown
  // The levels compared, as fractions 1/N of the mesh's triangles. The maximum distance of a level of
  // a hundred triangles is decided by one or two collapses, so it can jump between neighbouring counts,
  // a peer's as much as ours: a row of fractions around a target shows that scatter.
  std::vector<uint32_t> fractions = {16, 64};
};

// Encoding time and stream size of one mesh in both orders, beside the meshoptimizer cascade.
struct QualityCost {
  std::string name;
  double quadricSeconds, nearestSeconds, cascadeSeconds;
  size_t quadricBytes, nearestBytes;
};

// Prints the distance table's header; compareQuality then prints one mesh's rows of it and returns
// the mesh's costs, which printCostTable shows after the last mesh.
void printQualityHeaders(const QualityOptions& options);
QualityCost compareQuality(const std::string& name, const LumoBrep& mesh, const QualityOptions& options);
void printCostTable(const std::vector<QualityCost>& costs, const QualityOptions& options);
