// Consumer of lumo::lumoiv: reads an Inventor file with Open Inventor, imports its mesh and encodes it
// into a stream file. Usage: encodescene inventorfile lumofile
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <LumoEncoderIv.h>

#include "StreamFile.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SoDB::init();
  SoInput input;
  if (!input.openFile(argv[1])) return 1;
  SoSeparator* scene = SoDB::readAll(&input);
  if (!scene) return 1;
  scene->ref();
  LumoEncoderIv encoder;
  const bool written = encoder.setIvObject(scene) && writeStream(encoder, argv[2]);
  scene->unref();
  return written ? 0 : 1;
}
