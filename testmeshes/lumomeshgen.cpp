// lumomeshgen: writes one of the named generated meshes (StreamDigest.h) as an ASCII Inventor scene, so
// that the end-to-end tests can feed the programs meshes that the repository makes instead of stores.
//
//   lumomeshgen name file.iv
//
// Prints the mesh's triangle count; on failure one line and exit status 1.
#include <cstdio>

#include "MeshGenerator.h"
#include "StreamDigest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::puts("lumomeshgen name file.iv");
    return 1;
  }
  const streamdigest::GeneratedMesh* generated = streamdigest::findGeneratedMesh(argv[1]);
  if (!generated) {
    std::printf("no generated mesh named %s\n", argv[1]);
    return 1;
  }
  LumoBrep mesh;
  meshgen::generate(generated->options, mesh);
  const bool written = meshgen::writeIv(mesh, argv[2]);
  const uint32_t noTriangles = mesh.noTriangles;
  mesh.deleteLists();
  if (!written) {
    std::printf("error writing %s\n", argv[2]);
    return 1;
  }
  std::printf("%u\n", noTriangles);
  return 0;
}
