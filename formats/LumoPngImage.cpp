// The texture image as PNG, through stb_image_write.
#include <stb_image_write.h>

#include <cstdio>

#include "LumoMeshWriters.h"

std::vector<unsigned char> encodePng(const LumoBrep& mesh) {
  std::vector<unsigned char> png;
  const int width = int(mesh.imageWidth);
  const int height = int(mesh.imageHeight);
  if (width <= 0 || height <= 0 || !mesh.image) return png;
  // A negative stride walks the rows from the last one up: PNG rows run top to bottom.
  const size_t rowBytes = size_t(width) * 3;
  const unsigned char* lastRow = mesh.image + rowBytes * size_t(height - 1);
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<unsigned char*>(data);
    static_cast<std::vector<unsigned char>*>(context)->insert(
        static_cast<std::vector<unsigned char>*>(context)->end(), bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 3, lastRow, -int(rowBytes))) png.clear();
  return png;
}

bool writePngFile(const LumoBrep& mesh, const std::string& fileName) {
  std::vector<unsigned char> png = encodePng(mesh);
  if (png.empty()) return false;
  FILE* file = std::fopen(fileName.c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(png.data(), png.size(), 1, file) == 1;
  return std::fclose(file) == 0 && written;
}
