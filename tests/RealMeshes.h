// Where the test suites find the real meshes, an optional extra beside the meshes the repository ships
// and generates: the folder named by the environment variable LUMO_TEST_MESHES, or else the folder the
// build was configured with (../shared/meshes beside the checkout) when it exists. A case that needs a
// real mesh that is not there is skipped with the reason, never failed and never passed silently:
//
//   const std::string bunny = realMesh("bunny.iv");
//   if (bunny.empty()) GTEST_SKIP() << realMeshSkipReason("bunny.iv");
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

inline std::string realMeshFolder() {
  const char* set = std::getenv("LUMO_TEST_MESHES");
  if (set && *set) return set;
#ifdef LUMO_MESHES
  return LUMO_MESHES;
#else
  return "";
#endif
}

// The full path of a real mesh, or "" when it is not there.
inline std::string realMesh(const std::string& name) {
  const std::string folder = realMeshFolder();
  if (folder.empty()) return "";
  const std::string path = folder + "/" + name;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

inline std::string realMeshSkipReason(const std::string& name) {
  const std::string folder = realMeshFolder();
  return "real mesh " + name + " not found" + (folder.empty() ? std::string() : " in " + folder) +
         " (set LUMO_TEST_MESHES to a folder of real meshes)";
}
