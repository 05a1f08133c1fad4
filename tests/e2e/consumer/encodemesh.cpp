// Consumer of lumo::lumo: encodes the three-vertex example mesh, built in memory, into the file named
// by its argument.
#include <LumoEncoder.h>

#include "StreamFile.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LumoBrep mesh;
  mesh.noVertices = 3;
  mesh.vertices = new float[9]{4, 0, 0, 4, 1, 0, 0, 0, 1};
  mesh.noTriangles = 1;
  mesh.triangles = new int32_t[4]{0, 1, 2, -1};
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  const bool written = writeStream(encoder, argv[1]);
  mesh.deleteLists();
  return written ? 0 : 1;
}
