// Test helper: a mesh's triangles as a sorted list of keys, each corner with its position, colour, normal
// and texture coordinate, each triangle rotated so that its smallest corner comes first (winding kept).
// Two meshes with equal lists show the same triangles up to vertex numbering and the rotation of corners.
// For a `source` mesh the floats are cut to the 24 bits a stream carries and triangles that repeat a
// vertex (which no stream restores) are left out.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "Lumo.h"
#include "LumoDecoderStreams.h"

namespace trianglekeys {

// One corner as the mesh shows it: position, colour, normal and texture coordinate, truncated as the
// stream carries them (absent attributes are zero).
typedef std::array<float, 11> CornerKey;
typedef std::array<CornerKey, 3> TriangleKey;

inline CornerKey cornerKey(const LumoBrep& mesh, uint32_t triangle, int corner, bool truncate) {
  CornerKey key{};
  uint32_t v = uint32_t(mesh.triangles[4 * triangle + corner]);
  auto put = [&](int at, float f) { key[at] = truncate ? streams::truncated(f) : f; };
  for (int i = 0; i < 3; i++) put(i, mesh.vertices[3 * v + i]);
  if (mesh.colorBinding == 2)
    for (int i = 0; i < 3; i++) put(3 + i, mesh.colors[3 * v + i]);
  if (mesh.hasNormals)
    for (int i = 0; i < 3; i++) put(6 + i, mesh.normals[3 * v + i]);
  if (mesh.hasTexture)
    for (int i = 0; i < 2; i++) put(9 + i, mesh.texCoords[6 * triangle + 2 * corner + i]);
  return key;
}

// The triangles as a sorted list, each rotated so that its smallest corner comes first (winding kept).
inline std::vector<TriangleKey> triangleKeys(const LumoBrep& mesh, uint32_t count, bool source) {
  std::vector<TriangleKey> keys;
  for (uint32_t t = 0; t < count; t++) {
    const int32_t* s = mesh.triangles + 4 * t;
    if (source && (s[0] == s[1] || s[1] == s[2] || s[0] == s[2])) continue;
    TriangleKey k = {cornerKey(mesh, t, 0, source), cornerKey(mesh, t, 1, source),
                     cornerKey(mesh, t, 2, source)};
    std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace trianglekeys
