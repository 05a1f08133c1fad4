// The decoder the decoding figures are measured against, linked into the benchmark only: Draco's mesh
// decoder on the same mesh, compressed by Draco at 11-bit position quantisation and compression level 7
// (encoding and decoding speed 3), positions and triangles only, as a stream of ours carries them.
#pragma once

#include <cstddef>
#include <vector>

#include "Lumo.h"

namespace peers {

// The mesh's triangles with three different vertices, encoded by Draco once; each decodeSeconds() call
// decodes that stream from a buffer in memory, so that its runs can alternate with ours.
class DracoStream {
 public:
  explicit DracoStream(const LumoBrep& mesh);
  bool ok() const { return encoded; }
  size_t bytes() const { return stream.size(); }
  // Seconds of one decode, or -1 when Draco fails or gives back another number of triangles.
  double decodeSeconds() const;

 private:
  std::vector<char> stream;
  size_t noTriangles = 0;
  bool encoded = false;
};

}  // namespace peers
