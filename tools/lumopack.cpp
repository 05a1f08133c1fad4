// lumopack: the converter. Reads an Inventor scene file, imports its mesh into the encoder, lets the
// encoder build the cluster tree and write the stream into 1024-byte buffers, and writes the buffers in
// chain order to the stream file that lumoplay reads. Every failure is one line on standard output and
// exit status 1 (running out of memory included); a conversion prints nothing and ends with status 0.
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>
#include <cstdlib>

#include "LumoEncoderIv.h"
#include "LumoOutOfMemory.h"
#include "LumoSceneReader.h"
#include "LumoStreamFile.h"

int main(int argc, char** argv) {
  lumoExitOnAllocationFailure();
  SoInput input;
  if (argc != 3) {
    puts("lumopack inventorfile lumofile");
    exit(1);
  }
  if (!SoXt::init(argv[0], "Inventor")) exit(1);

  if (!input.openFile(argv[1], FALSE)) {
    puts("can't open inventorfile");
    exit(1);
  }
  SoSeparator* scene = readBoundedScene(input);
  if (!scene) {
    puts("error reading inventorfile");
    exit(1);
  }
  input.closeFile();
  // The searches of the import hold paths into the scene; a reference keeps it alive past them.
  scene->ref();

  LumoEncoderIv* encoder = new LumoEncoderIv;
  if (!encoder->setIvObject(scene)) {
    delete encoder;
    puts("error in inventorfile");
    exit(1);
  }

  // Written only now, and whole or not at all, so that every failure leaves an existing output as it was.
  LumoBitstream* chain = encoder->getBitstream(1024);
  LumoStreamFileResult result = writeStreamFile(chain, argv[2]);
  deleteBitstream(chain);
  delete encoder;
  if (result == LumoStreamFileResult::notOpened) {
    puts("errror opening lumofile");
    exit(1);
  }
  if (result == LumoStreamFileResult::notWritten) {
    puts("errror writing lumofile");
    exit(1);
  }
  return 0;
}
