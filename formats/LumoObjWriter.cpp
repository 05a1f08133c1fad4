// The OBJ writer, by hand (assimp's exporter adds normals a mesh does not have): vertices with their
// colours as "v x y z r g b" where the colours are per vertex, one normal per vertex, texture
// coordinates shared between corners that carry the same pair, and a material file of the same stem
// whose one material holds an overall colour (Kd) and the image beside the model (map_Kd).
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "LumoMeshWriters.h"

namespace {

bool closeFile(FILE* file) {
  bool written = !std::ferror(file);
  if (std::fclose(file) != 0) written = false;
  return written;
}

bool writeMaterial(const LumoBrep& mesh, const std::string& fileName, const std::string& imageName) {
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "newmtl lumo\n");
  if (mesh.colorBinding == 1)
    std::fprintf(file, "Kd %.9g %.9g %.9g\n", mesh.colors[0], mesh.colors[1], mesh.colors[2]);
  else
    std::fprintf(file, "Kd 1 1 1\n");
  if (!imageName.empty()) std::fprintf(file, "map_Kd %s\n", imageName.c_str());
  return closeFile(file);
}

// Texture coordinate numbers (from 1) of every corner, one "vt" line per distinct pair.
std::vector<uint32_t> writeTexCoords(FILE* file, const LumoBrep& mesh) {
  std::vector<uint32_t> numbers(size_t(mesh.noTriangles) * 3);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> seen;
  for (size_t corner = 0; corner < numbers.size(); corner++) {
    const float* st = mesh.texCoords + 2 * corner;
    uint32_t bits[2];
    std::memcpy(bits, st, sizeof bits);
    auto [entry, added] = seen.emplace(std::make_pair(bits[0], bits[1]), uint32_t(seen.size() + 1));
    if (added) std::fprintf(file, "vt %.9g %.9g\n", st[0], st[1]);
    numbers[corner] = entry->second;
  }
  return numbers;
}

void writeGeometry(FILE* file, const LumoBrep& mesh, const std::string& materialName) {
  std::fprintf(file, "# written by lumocut\n");
  if (!materialName.empty()) std::fprintf(file, "mtllib %s\nusemtl lumo\n", materialName.c_str());
  for (size_t v = 0; v < mesh.noVertices; v++) {
    const float* p = mesh.vertices + 3 * v;
    std::fprintf(file, "v %.9g %.9g %.9g", p[0], p[1], p[2]);
    if (mesh.colorBinding == 2) {
      const float* c = mesh.colors + 3 * v;
      std::fprintf(file, " %.9g %.9g %.9g", c[0], c[1], c[2]);
    }
    std::fputc('\n', file);
  }
  if (mesh.hasNormals)
    for (size_t v = 0; v < mesh.noVertices; v++) {
      const float* n = mesh.normals + 3 * v;
      std::fprintf(file, "vn %.9g %.9g %.9g\n", n[0], n[1], n[2]);
    }
  std::vector<uint32_t> texCoordNumbers;
  if (mesh.hasTexture) texCoordNumbers = writeTexCoords(file, mesh);
  for (size_t t = 0; t < mesh.noTriangles; t++) {
    std::fputc('f', file);
    for (size_t k = 0; k < 3; k++) {
      const unsigned v = unsigned(mesh.triangles[4 * t + k]) + 1;
      if (mesh.hasTexture && mesh.hasNormals)
        std::fprintf(file, " %u/%u/%u", v, texCoordNumbers[3 * t + k], v);
      else if (mesh.hasTexture)
        std::fprintf(file, " %u/%u", v, texCoordNumbers[3 * t + k]);
      else if (mesh.hasNormals)
        std::fprintf(file, " %u//%u", v, v);
      else
        std::fprintf(file, " %u", v);
    }
    std::fputc('\n', file);
  }
}

}  // namespace

bool writeObjMesh(const LumoBrep& mesh, const std::string& fileName, const std::string& imageName) {
  const bool material = mesh.colorBinding == 1 || !imageName.empty();
  const std::string materialFile = fileBeside(fileName, ".mtl");
  if (material && !writeMaterial(mesh, materialFile, imageName)) return false;
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (!file) return false;
  writeGeometry(file, mesh, material ? baseName(materialFile) : "");
  return closeFile(file);
}
