// The meshes the suites run on, by name. The name of a generated mesh (testmeshes/StreamDigest.h) makes
// it; a file name is looked up among the samples the repository ships (samples/spot.iv), then in the
// optional folder of real meshes (RealMeshes.h). A suite runs its checks on the sample and generated
// meshes always and on real meshes where they are there:
//
//   if (testmeshes::absent(name)) GTEST_SKIP() << realMeshSkipReason(name);
//   LumoBrep mesh;
//   ASSERT_TRUE(testmeshes::read(name, mesh));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "MeshFile.h"
#include "MeshGenerator.h"
#include "RealMeshes.h"
#include "StreamDigest.h"

namespace testmeshes {

inline bool isGenerated(const std::string& name) {
  return streamdigest::findGeneratedMesh(name.c_str()) != nullptr;
}

// The path of a mesh file: the sample of that name, else the real mesh, else "".
inline std::string pathOf(const std::string& file) {
  const std::string sample = std::string(LUMO_SAMPLES) + "/" + file;
  struct stat st;
  if (stat(sample.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return sample;
  return realMesh(file);
}

// True for a real mesh that is not there; the caller skips with realMeshSkipReason(name).
inline bool absent(const std::string& name) { return !isGenerated(name) && pathOf(name).empty(); }

// Fills `mesh` (the caller releases it with deleteLists); false when a file cannot be read.
inline bool read(const std::string& name, LumoBrep& mesh) {
  if (const streamdigest::GeneratedMesh* generated = streamdigest::findGeneratedMesh(name.c_str())) {
    meshgen::generate(generated->options, mesh);
    return true;
  }
  const std::string path = pathOf(name);
  return !path.empty() && meshfile::read(path, mesh);
}

// The path of an Inventor file that holds the mesh: the file itself, or for a generated mesh a file
// written into the tests' scratch folder.
inline std::string sceneFile(const std::string& name) {
  const streamdigest::GeneratedMesh* generated = streamdigest::findGeneratedMesh(name.c_str());
  if (!generated) return pathOf(name);
  const std::string path = ::testing::TempDir() + name + ".iv";
  LumoBrep mesh;
  meshgen::generate(generated->options, mesh);
  const bool written = meshgen::writeIv(mesh, path);
  mesh.deleteLists();
  return written ? path : "";
}

// A name that GoogleTest takes for a parameterised case: spot.iv gives spot, sphere-20k sphere_20k.
inline std::string caseName(const std::string& name) {
  std::string out = name.substr(0, name.find('.'));
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// The meshes of the suites that check whole meshes: the sample and the generated meshes that stand in for
// the real ones (colours per vertex; every attribute; a larger one with positions only, all with
// coincident vertices, two with degenerate triangles and unused vertices), which are always there, then
// the real meshes, skipped where absent. spot.iv is a real mesh too, and the same file as the sample.
inline const std::vector<std::string>& wholeMeshes() {
  static const std::vector<std::string> names = {"spot.iv",    "sphere-6k-colors", "sphere-3k-full",
                                                 "sphere-20k", "cow.iv",           "fandisk.iv",
                                                 "bunny.iv",   "horse.iv"};
  return names;
}

// Names parameterised cases after their mesh, for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return caseName(info.param);
  }
};

// A mesh record from literal positions and triangles (three indices each), owning its arrays like any
// filled record; released with deleteLists().
inline LumoBrep makeMesh(const std::vector<float>& positions, const std::vector<int32_t>& corners) {
  LumoBrep mesh;
  mesh.noVertices = uint32_t(positions.size() / 3);
  mesh.vertices = new float[positions.size()];
  std::copy(positions.begin(), positions.end(), mesh.vertices);
  mesh.noTriangles = uint32_t(corners.size() / 3);
  mesh.triangles = new int32_t[size_t(mesh.noTriangles) * 4];
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    std::copy(corners.begin() + 3 * t, corners.begin() + 3 * t + 3, mesh.triangles + 4 * t);
    mesh.triangles[4 * t + 3] = -1;
  }
  return mesh;
}

}  // namespace testmeshes
