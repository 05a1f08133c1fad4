// Diffuse texture of an imported mesh into the mesh record's image. stb_image decodes PNG and JPEG (and
// the other formats it knows) and converts any channel layout to RGB.
#include "LumoFormatsImportTexture.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <stb_image.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stb delivers the top row first; the record, like an Inventor image field, holds the bottom row first,
// which is where texture coordinate t = 0 lies.
bool decodeImage(const unsigned char* bytes, size_t size, LumoBrep& mesh) {
  if (size == 0 || size > size_t(INT32_MAX)) return false;
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 3);
  if (!pixels) return false;
  const size_t rowBytes = size_t(width) * 3;
  mesh.imageWidth = uint32_t(width);
  mesh.imageHeight = uint32_t(height);
  mesh.image = new unsigned char[rowBytes * size_t(height)];
  for (int row = 0; row < height; row++)
    std::memcpy(mesh.image + size_t(row) * rowBytes, pixels + size_t(height - 1 - row) * rowBytes, rowBytes);
  stbi_image_free(pixels);
  return true;
}

}  // namespace

bool hasDiffuseTexture(const aiMaterial& material) {
  return material.GetTextureCount(aiTextureType_DIFFUSE) > 0;
}

bool importDiffuseTexture(const aiScene& scene, const aiMaterial& material,
                          const std::string& modelFolder, LumoBrep& mesh) {
  aiString path;
  if (material.GetTexture(aiTextureType_DIFFUSE, 0, &path) != aiReturn_SUCCESS) return false;
  // Embedded images (a .glb's buffers, data URIs) come compressed, as the bytes of their file; the
  // uncompressed texel form is made only by formats this bridge does not read.
  if (const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str())) {
    if (embedded->mHeight != 0) return false;
    return decodeImage(reinterpret_cast<const unsigned char*>(embedded->pcData), embedded->mWidth, mesh);
  }
  std::string name = path.C_Str();
  if (name.empty()) return false;
  if (name[0] != '/') name = modelFolder + name;
  std::vector<unsigned char> bytes = readWholeFile(name);
  return decodeImage(bytes.data(), bytes.size(), mesh);
}
