// Test helper: small mesh records with every combination of attributes the writers handle, built in
// code, and a scratch folder for the files they write. The records own their arrays (deleteLists).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo.h"

namespace writermeshes {

template <typename T>
T* arrayOf(const std::vector<T>& values) {
  T* array = new T[values.size() ? values.size() : 1];
  if (!values.empty()) std::memcpy(array, values.data(), values.size() * sizeof(T));
  return array;
}

enum Extras : unsigned {
  plain = 0,
  vertexColors = 1,
  overallColor = 2,
  normals = 4,
  texture = 8,
};

// Two triangles over four vertices, a fifth vertex unused, positions that need all nine digits. With a
// texture, vertex 0 carries different coordinates in its two triangles, and the 2 × 3 image has a
// distinct colour in every pixel.
inline LumoBrep sampleMesh(unsigned extras) {
  LumoBrep mesh;
  mesh.noVertices = 5;
  mesh.vertices = arrayOf<float>({0.1f, 0.2f, 0.3f, 1.0f / 3, 0, 0, 0, 2.0f / 3, 0, 1e-7f, -1, 1e5f, 7, 7, 7});
  mesh.noTriangles = 2;
  mesh.triangles = arrayOf<int32_t>({0, 1, 2, -1, 0, 2, 3, -1});
  mesh.colorBinding = 0;
  if (extras & vertexColors) {
    mesh.colorBinding = 2;
    mesh.colors = arrayOf<float>({1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0.4f, 0.6f, 1, 1, 1});
  } else if (extras & overallColor) {
    mesh.colorBinding = 1;
    mesh.colors = arrayOf<float>({0.25f, 0.5f, 0.75f});
  }
  mesh.hasNormals = (extras & normals) ? 1 : 0;
  if (mesh.hasNormals)
    mesh.normals = arrayOf<float>({0, 0, 1, 0, 1, 0, 1, 0, 0, 0.6f, 0.8f, 0, 0, 0, -1});
  mesh.hasTexture = (extras & texture) ? 1 : 0;
  mesh.imageWidth = mesh.imageHeight = 0;
  if (mesh.hasTexture) {
    mesh.texCoords = arrayOf<float>({0, 0, 1, 0, 1, 1, 0.5f, 0.25f, 1, 1, 0, 1});
    mesh.imageWidth = 2;
    mesh.imageHeight = 3;
    mesh.image = arrayOf<unsigned char>({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  }
  return mesh;
}

inline std::string extrasName(unsigned extras) {
  std::string name;
  if (extras & vertexColors) name += "VertexColors";
  if (extras & overallColor) name += "OverallColor";
  if (extras & normals) name += "Normals";
  if (extras & texture) name += "Texture";
  return name.empty() ? "Plain" : name;
}

// A fresh folder under the system's temporary folder.
inline std::string scratchFolder() {
  char pattern[] = "/tmp/lumoformats-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "";
}

}  // namespace writermeshes
