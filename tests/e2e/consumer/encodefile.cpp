// Consumer of lumo::lumoformats: reads a mesh file in one of the common formats and encodes it into a
// stream file. Usage: encodefile meshfile lumofile
#include <LumoEncoder.h>
#include <LumoFormatsImport.h>

#include "StreamFile.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  LumoBrep mesh;
  if (importMeshFile(argv[1], mesh) != lumoImportDone) return 1;
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  const bool written = writeStream(encoder, argv[2]);
  mesh.deleteLists();
  return written ? 0 : 1;
}
