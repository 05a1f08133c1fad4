// The OFF writer, by hand: the header keyword names the per-vertex extras in the usual order
// ([ST][C][N]OFF), and each vertex line carries x y z, then the normal, the colour (red, green, blue and
// an opaque alpha, 0 to 1) and the texture coordinates. OFF has no materials, so an overall colour is
// given to every vertex; vertices whose corners carry different texture coordinates are split.
#include <cstdio>

#include "LumoMeshCut.h"
#include "LumoMeshWriters.h"

bool writeOffMesh(const LumoBrep& mesh, const std::string& fileName) {
  const LumoFlatMesh flat = flattenMesh(mesh);
  const size_t noVertices = flat.positions.size() / 3;
  const bool normals = !flat.normals.empty();
  const bool textured = !flat.texCoords.empty();
  const float* overall = mesh.colorBinding == 1 ? mesh.colors : nullptr;
  const bool colored = overall || !flat.colors.empty();

  FILE* file = std::fopen(fileName.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "%s%s%sOFF\n%zu %zu 0\n", textured ? "ST" : "", colored ? "C" : "",
               normals ? "N" : "", noVertices, flat.triangles.size() / 3);
  for (size_t v = 0; v < noVertices; v++) {
    const float* p = &flat.positions[3 * v];
    std::fprintf(file, "%.9g %.9g %.9g", p[0], p[1], p[2]);
    if (normals) {
      const float* n = &flat.normals[3 * v];
      std::fprintf(file, " %.9g %.9g %.9g", n[0], n[1], n[2]);
    }
    if (colored) {
      const float* c = overall ? overall : &flat.colors[3 * v];
      std::fprintf(file, " %.9g %.9g %.9g 1", c[0], c[1], c[2]);
    }
    if (textured) std::fprintf(file, " %.9g %.9g", flat.texCoords[2 * v], flat.texCoords[2 * v + 1]);
    std::fputc('\n', file);
  }
  for (size_t t = 0; t < flat.triangles.size(); t += 3)
    std::fprintf(file, "3 %u %u %u\n", flat.triangles[t], flat.triangles[t + 1], flat.triangles[t + 2]);
  bool written = !std::ferror(file);
  if (std::fclose(file) != 0) written = false;
  return written;
}
