// The Inventor writer: an ASCII scene in the layout the scene import reads (Texture2, Material, Normal,
// TextureCoordinate2, Coordinate3, IndexedFaceSet of triangles), so that lumopack takes it back. The
// binding nodes are there for other Inventor viewers; the import does not read them. Floats are written
// with nine significant digits, which give every single-precision value back exactly.
#include <cstdio>
#include <string>

#include "LumoMeshWriters.h"

namespace {

void writeTriples(FILE* file, const char* node, const char* field, const float* values, size_t count) {
  std::fprintf(file, "  %s { %s [\n", node, field);
  for (size_t i = 0; i < count; i++)
    std::fprintf(file, "    %.9g %.9g %.9g%s\n", values[3 * i], values[3 * i + 1], values[3 * i + 2],
                 i + 1 < count ? "," : "");
  std::fprintf(file, "  ] }\n");
}

// The image field: width, height, 3 components, then one hexadecimal number per pixel in the record's
// order (bottom row first, as the field has it).
void writeTexture(FILE* file, const LumoBrep& mesh) {
  const size_t pixels = size_t(mesh.imageWidth) * mesh.imageHeight;
  std::fprintf(file, "  Texture2 { image %u %u 3", unsigned(mesh.imageWidth), unsigned(mesh.imageHeight));
  for (size_t i = 0; i < pixels; i++) {
    const unsigned char* p = mesh.image + 3 * i;
    std::fprintf(file, "%s0x%02x%02x%02x", i % 8 == 0 ? "\n    " : " ", p[0], p[1], p[2]);
  }
  std::fprintf(file, " }\n");
}

void writeScene(FILE* file, const LumoBrep& mesh) {
  std::fprintf(file, "#Inventor V2.1 ascii\n\nSeparator {\n");
  const bool textured = mesh.hasTexture && mesh.image && mesh.imageWidth && mesh.imageHeight;
  if (textured) writeTexture(file, mesh);
  if (mesh.colorBinding == 2)
    std::fprintf(file, "  MaterialBinding { value PER_VERTEX_INDEXED }\n");
  if (mesh.hasNormals) std::fprintf(file, "  NormalBinding { value PER_VERTEX_INDEXED }\n");
  if (textured) std::fprintf(file, "  TextureCoordinateBinding { value PER_VERTEX }\n");
  if (mesh.colorBinding == 1) writeTriples(file, "Material", "diffuseColor", mesh.colors, 1);
  if (mesh.colorBinding == 2)
    writeTriples(file, "Material", "diffuseColor", mesh.colors, mesh.noVertices);
  if (mesh.hasNormals) writeTriples(file, "Normal", "vector", mesh.normals, mesh.noVertices);
  if (textured) {
    // One coordinate per triangle corner, in triangle order: the import reads them that way.
    std::fprintf(file, "  TextureCoordinate2 { point [\n");
    const size_t corners = size_t(mesh.noTriangles) * 3;
    for (size_t i = 0; i < corners; i++)
      std::fprintf(file, "    %.9g %.9g%s\n", mesh.texCoords[2 * i], mesh.texCoords[2 * i + 1],
                   i + 1 < corners ? "," : "");
    std::fprintf(file, "  ] }\n");
  }
  writeTriples(file, "Coordinate3", "point", mesh.vertices, mesh.noVertices);
  std::fprintf(file, "  IndexedFaceSet { coordIndex [\n");
  for (size_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* corners = mesh.triangles + 4 * t;
    std::fprintf(file, "    %d, %d, %d, -1%s\n", int(corners[0]), int(corners[1]), int(corners[2]),
                 t + 1 < mesh.noTriangles ? "," : "");
  }
  std::fprintf(file, "  ] }\n}\n");
}

}  // namespace

bool writeIvMesh(const LumoBrep& mesh, const std::string& fileName) {
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (!file) return false;
  writeScene(file, mesh);
  bool written = !std::ferror(file);
  if (std::fclose(file) != 0) written = false;
  return written;
}
