// The quality comparison of lumobench (QualityBench.h). Levels of every simplifier are triangle lists
// over the mesh's own vertices: the peers keep vertex numbers, and the hand-off shows the encoder's
// levels in the mesh's own numbering at full precision, so one measurement serves all of them.
#include "QualityBench.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "LumoDecoder.h"
#include "LumoEncoder.h"
#include "PeerSimplifiers.h"
#include "SurfaceDistance.h"

namespace {

using peers::Triangles;
using surfacedistance::Measurable;

// Processor time of this process: on a shared machine the wall clock measures the neighbours too.
double now() {
  // Uses the process CPU clock; seconds and nanoseconds are summed into one double.
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the step `runs` times and returns the element at index size/2 of the sorted times. For even
// counts that is the upper middle: with 4 runs, the third-smallest. main clamps --runs to at least
// 1, so times is never empty.
template <typename Step>
double medianSeconds(int runs, Step step) {
  std::vector<double> times;
  for (int run = 0; run < runs; run++) {
    double t0 = now();
    step();
    times.push_back(now() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The shown triangles of one merge order at each count, through the hand-off.
std::vector<Triangles> lumoLevels(const LumoBrep& mesh, uint8_t order, const std::vector<uint32_t>& counts) {
  // The levels come from a copy so that `mesh` keeps its triangle table, which the hand-off
  // rewrites.
  LumoBrep* copy = mesh.copyBrep();
  std::vector<Triangles> levels;
  {
    LumoEncoder encoder;
    encoder.setBrep(*copy);
    encoder.mergeOrder = order;
    LumoDecoder decoder;
    encoder.initDecoder(&decoder);
    for (uint32_t count : counts) {
      // The counts are set one after another on the same decoder. Each level reads the shown
      // triangles at a stride of four and keeps the first three entries.
      decoder.setNoTriangles(count);
      const LumoBrep& shown = *decoder.getBrep();
      Triangles level;
      for (uint32_t t = 0; t < shown.noTriangles; t++)
        for (int c = 0; c < 3; c++) level.push_back(uint32_t(shown.triangles[4 * size_t(t) + c]));
      levels.push_back(level);
    }
  }
  copy->deleteLists();
  delete copy;
  return levels;
}

// All vertex positions are copied, unused ones included, so any triangle list in the mesh's
// numbering indexes the same points.
surfacedistance::Surface surfaceOf(const LumoBrep& mesh, const Triangles& triangles) {
  surfacedistance::Surface s;
  s.positions.assign(mesh.vertices, mesh.vertices + size_t(mesh.noVertices) * 3);
  s.triangles = triangles;
  return s;
}

size_t streamBytes(const LumoBrep& mesh, uint8_t order) {
  LumoBrep copy = mesh;
  LumoEncoder encoder;
  encoder.setBrep(copy);
  encoder.mergeOrder = order;
  // The stream's size is the sum of the lengths along the chain of buffers, after which the chain
  // is freed.
  LumoBitstream* chain = encoder.getBitstream(1024);
  size_t bytes = 0;
  for (const LumoBitstream* b = chain; b; b = b->next) bytes += b->length;
  deleteBitstream(chain);
  return bytes;
}

double encodeSeconds(const LumoBrep& mesh, uint8_t order, int runs) {
  // The timed step covers the copy, setBrep, the whole encode into 1024-byte buffers and freeing
  // them.
  return medianSeconds(runs, [&] {
    LumoBrep copy = mesh;
    LumoEncoder encoder;
    encoder.setBrep(copy);
    encoder.mergeOrder = order;
    deleteBitstream(encoder.getBitstream(1024));
  });
}

struct Peer {
  const char* name;
  std::vector<Triangles> (*levels)(const LumoBrep&, const std::vector<uint32_t>&);
};

// Rows are printed per peer in this order.
const Peer peerList[] = {
    {"meshoptimizer simplify", peers::meshoptimizerLevels},
    {"OpenMesh progressive mesh", peers::openMeshLevels},
    {"meshoptimizer sloppy", peers::meshoptimizerSloppyLevels},
};

}  // namespace

void printQualityHeaders(const QualityOptions& options) {
  std::printf(
      "Surface distance: %zu points sampled on each surface; RMS and maximum in thousandths of the "
      "bounding-box diagonal.\nEach row: a peer's level at 1/N of the mesh, and the levels of both "
      "merge orders at the count the peer reached.\n\n",
      options.samples);
  std::printf(
      "| mesh | 1/N | peer | triangles | peer RMS | peer max | quadric RMS | quadric max "
      "| nearest-pair RMS | nearest-pair max | quadric / peer RMS | quadric / peer max |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

QualityCost compareQuality(const std::string& name, const LumoBrep& mesh, const QualityOptions& options) {
  Triangles source = peers::sourceTriangles(mesh);
  Measurable reference(surfaceOf(mesh, source));
  // Multiplying by 1000/diagonal gives thousandths of the diagonal: a diagonal of 2 makes a
  // distance of 0.004 read as 2.000.
  const double scale = 1000 / surfacedistance::diagonal(reference.surface);
  std::vector<uint32_t> targets;
  // Integer division of the source triangle count: 10000 triangles give targets 625 at 1/16 and
  // 156 at 1/64.
  for (uint32_t n : options.fractions) targets.push_back(uint32_t(source.size() / 3 / n));

  for (const Peer& peer : peerList) {
    std::vector<Triangles> peerLevels = peer.levels(mesh, targets);
    std::vector<uint32_t> counts;
    // Both merge orders are then shown at the counts the peer reached, not the targets, so every
    // row compares equal triangle counts.
    for (const Triangles& level : peerLevels) counts.push_back(uint32_t(level.size() / 3));
    std::vector<Triangles> quadric = lumoLevels(mesh, lumoQuadricOrder, counts);
    std::vector<Triangles> nearest = lumoLevels(mesh, lumoNearestPairOrder, counts);
    for (size_t i = 0; i < counts.size(); i++) {
      // The reference surface is built once; each level gets its own Measurable and the same
      // number of samples.
      auto error = [&](const Triangles& level) {
        Measurable measured(surfaceOf(mesh, level));
        return surfacedistance::between(reference, measured, options.samples);
      };
      surfacedistance::Error p = error(peerLevels[i]), q = error(quadric[i]), d = error(nearest[i]);
      std::printf("| %s | %u | %s | %u | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |\n",
                  name.c_str(), options.fractions[i], peer.name, counts[i], p.rms * scale, p.max * scale,
                  q.rms * scale, q.max * scale, d.rms * scale, d.max * scale, q.rms / p.rms, q.max / p.max);
      // Flushing shows each row as soon as it is measured.
      std::fflush(stdout);
    }
  }

  QualityCost cost;
  cost.name = name;
  cost.quadricSeconds = encodeSeconds(mesh, lumoQuadricOrder, options.runs);
  cost.nearestSeconds = encodeSeconds(mesh, lumoNearestPairOrder, options.runs);
  // The cascade is timed with the same process CPU clock and median as the encodes, so the two are
  // comparable.
  cost.cascadeSeconds = medianSeconds(options.runs, [&] { peers::meshoptimizerCascade(mesh, 7); });
  cost.quadricBytes = streamBytes(mesh, lumoQuadricOrder);
  cost.nearestBytes = streamBytes(mesh, lumoNearestPairOrder);
  return cost;
}

void printCostTable(const std::vector<QualityCost>& costs, const QualityOptions& options) {
  std::printf(
      "\nEncoding (tree build and stream writing; processor milliseconds, median of %d runs) beside a "
      "7-level meshoptimizer simplify cascade (each level half the one before), and stream sizes\n\n",
      options.runs);
  std::printf(
      "| mesh | quadric | nearest-pair | meshoptimizer cascade | quadric / cascade | quadric bytes "
      "| nearest-pair bytes | quadric / nearest-pair bytes |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  // Seconds are printed as milliseconds; the last ratio compares the two orders' stream sizes.
  for (const QualityCost& c : costs)
    std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %zu | %zu | %.3f |\n", c.name.c_str(),
                c.quadricSeconds * 1000, c.nearestSeconds * 1000, c.cascadeSeconds * 1000,
                c.quadricSeconds / c.cascadeSeconds, c.quadricBytes, c.nearestBytes,
                double(c.quadricBytes) / double(c.nearestBytes));
}
