// The PLY writer, by hand (assimp's binary exporter declares colours as bytes but writes floats):
// binary little-endian, per vertex the position, the normal, the colour as three bytes (red, green,
// blue) and the texture coordinates (texture_u, texture_v), then the faces as index lists. The image
// beside the model is named by a "TextureFile" comment. PLY has no materials, so an overall colour is
// given to every vertex; vertices whose corners carry different texture coordinates are split.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "LumoMeshCut.h"
#include "LumoMeshWriters.h"

namespace {

void putWord(std::vector<unsigned char>& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(word >> shift));
}

void putFloat(std::vector<unsigned char>& out, float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  putWord(out, word);
}

uint8_t colorByte(float value) {
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::lround(value * 255));
}

std::string header(const LumoFlatMesh& flat, bool colored, const std::string& imageName) {
  std::string text = "ply\nformat binary_little_endian 1.0\ncomment written by lumocut\n";
  if (!imageName.empty()) text += "comment TextureFile " + imageName + "\n";
  text += "element vertex " + std::to_string(flat.positions.size() / 3) + "\n";
  text += "property float x\nproperty float y\nproperty float z\n";
  if (!flat.normals.empty()) text += "property float nx\nproperty float ny\nproperty float nz\n";
  if (colored) text += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  if (!flat.texCoords.empty()) text += "property float texture_u\nproperty float texture_v\n";
  text += "element face " + std::to_string(flat.triangles.size() / 3) + "\n";
  text += "property list uchar int vertex_indices\nend_header\n";
  return text;
}

}  // namespace

bool writePlyMesh(const LumoBrep& mesh, const std::string& fileName, const std::string& imageName) {
  const LumoFlatMesh flat = flattenMesh(mesh);
  const float* overall = mesh.colorBinding == 1 ? mesh.colors : nullptr;
  const bool colored = overall || !flat.colors.empty();
  const std::string text = header(flat, colored, imageName);
  std::vector<unsigned char> body(text.begin(), text.end());
  for (size_t v = 0; v < flat.positions.size() / 3; v++) {
    for (int i = 0; i < 3; i++) putFloat(body, flat.positions[3 * v + i]);
    if (!flat.normals.empty())
      for (int i = 0; i < 3; i++) putFloat(body, flat.normals[3 * v + i]);
    if (colored) {
      const float* c = overall ? overall : &flat.colors[3 * v];
      for (int i = 0; i < 3; i++) body.push_back(colorByte(c[i]));
    }
    if (!flat.texCoords.empty())
      for (int i = 0; i < 2; i++) putFloat(body, flat.texCoords[2 * v + i]);
  }
  for (size_t t = 0; t < flat.triangles.size(); t += 3) {
    body.push_back(3);
    for (int k = 0; k < 3; k++) putWord(body, flat.triangles[t + k]);
  }
  FILE* file = std::fopen(fileName.c_str(), "wb");
  if (!file) return false;
  bool written = body.empty() || std::fwrite(body.data(), body.size(), 1, file) == 1;
  if (std::fclose(file) != 0) written = false;
  return written;
}
