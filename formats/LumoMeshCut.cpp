// The shown mesh cut out of a decoded record, and the per-vertex form of a mesh with per-corner
// texture coordinates.
#include "LumoMeshCut.h"

#include <cstring>
#include <map>
#include <tuple>

namespace {

// Arrays are made with new[] even when count is zero, so every copied field can be freed the same
// way; memcpy is skipped at zero because `from` may then be null.
template <typename T>
T* copyOf(const T* from, size_t count) {
  T* to = new T[count];
  if (count) std::memcpy(to, from, count * sizeof(T));
  return to;
}

}  // namespace

LumoBrep cutShownMesh(const LumoBrep& mesh) {
  const size_t noTriangles = mesh.noTriangles;
  // New number of every used vertex, in the vertices' own order.
  std::vector<int32_t> newIndex(mesh.noVertices, -1);
  // Marks each vertex that some corner uses, skipping every fourth word. For example, triangles
  // {5, 2, 5, -1} over six vertices mark 2 and 5, and the loop below numbers them 0 and 1.
  for (size_t i = 0; i < noTriangles * 4; i++)
    if (i % 4 != 3) newIndex[size_t(mesh.triangles[i])] = 0;
  uint32_t used = 0;
  // The numbers follow the old vertex order, not the order of first use, so the kept vertices stay
  // in their relative order.
  for (int32_t& index : newIndex)
    if (index == 0) index = int32_t(used++);

  LumoBrep cut;
  cut.noVertices = used;
  cut.noTriangles = uint32_t(noTriangles);
  // Any binding other than 1 or 2 becomes 0, so no colour array is made or copied for it.
  cut.colorBinding = mesh.colorBinding == 1 || mesh.colorBinding == 2 ? mesh.colorBinding : 0;
  cut.hasNormals = mesh.hasNormals ? 1 : 0;
  cut.hasTexture = mesh.hasTexture ? 1 : 0;
  cut.imageWidth = cut.hasTexture ? mesh.imageWidth : 0;
  cut.imageHeight = cut.hasTexture ? mesh.imageHeight : 0;

  cut.vertices = new float[size_t(used) * 3];
  if (cut.colorBinding == 1) cut.colors = copyOf(mesh.colors, 3);
  if (cut.colorBinding == 2) cut.colors = new float[size_t(used) * 3];
  if (cut.hasNormals) cut.normals = new float[size_t(used) * 3];
  // Unused vertices (still -1) are skipped; each kept one lands at three times its new number.
  for (size_t v = 0; v < mesh.noVertices; v++) {
    if (newIndex[v] < 0) continue;
    const size_t to = size_t(newIndex[v]) * 3;
    std::memcpy(cut.vertices + to, mesh.vertices + v * 3, 3 * sizeof(float));
    if (cut.colorBinding == 2) std::memcpy(cut.colors + to, mesh.colors + v * 3, 3 * sizeof(float));
    if (cut.hasNormals) std::memcpy(cut.normals + to, mesh.normals + v * 3, 3 * sizeof(float));
  }

  cut.triangles = new int32_t[noTriangles * 4];
  for (size_t i = 0; i < noTriangles * 4; i++)
    cut.triangles[i] = i % 4 == 3 ? -1 : newIndex[size_t(mesh.triangles[i])];
  if (cut.hasTexture) {
    // Six floats per triangle: one (s, t) pair for each of its three corners.
    cut.texCoords = copyOf(mesh.texCoords, noTriangles * 6);
    cut.image = copyOf(mesh.image, size_t(mesh.imageWidth) * mesh.imageHeight * 3);
  }
  return cut;
}

LumoFlatMesh flattenMesh(const LumoBrep& mesh) {
  LumoFlatMesh flat;
  const bool perVertexColors = mesh.colorBinding == 2;
  // Vertices are keyed by record vertex and, with a texture, the bit patterns of (s, t).
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> numbers;
  flat.triangles.reserve(size_t(mesh.noTriangles) * 3);
  for (size_t t = 0; t < mesh.noTriangles; t++) {
    for (int k = 0; k < 3; k++) {
      const uint32_t v = uint32_t(mesh.triangles[t * 4 + k]);
      // Without a texture, st stays {0, 0}, so the key is just the record vertex; record vertices
      // that no triangle uses never appear.
      uint32_t st[2] = {0, 0};
      const float* uv = mesh.hasTexture ? mesh.texCoords + t * 6 + k * 2 : nullptr;
      // The floats are compared by their bit patterns, so 0.0 and -0.0 make two vertices.
      if (uv) std::memcpy(st, uv, sizeof st);
      auto [entry, added] = numbers.emplace(std::make_tuple(v, st[0], st[1]), 0);
      if (added) {
        // The new number is the count of vertices added so far (three positions each), which
        // numbers them in order of first use.
        entry->second = uint32_t(flat.positions.size() / 3);
        flat.positions.insert(flat.positions.end(), mesh.vertices + v * 3, mesh.vertices + v * 3 + 3);
        if (mesh.hasNormals)
          flat.normals.insert(flat.normals.end(), mesh.normals + v * 3, mesh.normals + v * 3 + 3);
        // An overall colour (binding 1) is not carried into flat.colors.
        if (perVertexColors)
          flat.colors.insert(flat.colors.end(), mesh.colors + v * 3, mesh.colors + v * 3 + 3);
        if (uv) flat.texCoords.insert(flat.texCoords.end(), uv, uv + 2);
      }
      flat.triangles.push_back(entry->second);
    }
  }
  return flat;
}
