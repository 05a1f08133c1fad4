// lumopack: the converter. Reads an Inventor scene file, or a mesh file in one of the common formats
// (chosen by its extension), imports its mesh into the encoder, lets the encoder build the cluster tree
// and write the stream into 1024-byte buffers, and writes the buffers in chain order to the stream file
// that lumoplay reads. Every failure is one line on standard output and exit status 1 (running out of
// memory included); a conversion prints nothing and ends with status 0. With --quality the encoder
// merges in the quadric order (ProgramOptions.h has the options every program shares).
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>
#include <cstdlib>

#include "LumoEncoderIv.h"
#include "LumoFormatsImport.h"
#include "LumoOutOfMemory.h"
#include "LumoSceneReader.h"
#include "LumoStreamFile.h"
#include "ProgramOptions.h"
#include "TerminalProgress.h"

namespace {

// Reads the scene of an Inventor file, its includes bounded, and imports its mesh into the encoder:
// null, or the failure line.
const char* readInventorFile(SoInput& input, const char* name, LumoEncoderIv& encoder) {
  if (!input.openFile(name, FALSE)) return "can't open inventorfile";
  SoSeparator* scene = readBoundedScene(input);
  if (!scene) return "error reading inventorfile";
  input.closeFile();
  // The searches of the import hold paths into the scene; a reference keeps it alive past them.
  scene->ref();
  return encoder.setIvObject(scene) ? nullptr : "error in inventorfile";
}

// Reads a mesh file of the common formats into the encoder's mesh record, which the encoder then owns:
// null, or the same failure line as for an Inventor file.
const char* readMeshFile(const char* name, LumoEncoderIv& encoder) {
  switch (importMeshFile(name, encoder.brep)) {
    case lumoImportDone: return nullptr;
    case lumoImportCantOpen: return "can't open inventorfile";
    case lumoImportErrorReading: return "error reading inventorfile";
    case lumoImportErrorInMesh: break;
  }
  return "error in inventorfile";
}

}  // namespace

int main(int argc, char** argv) {
  lumoExitOnAllocationFailure();
  SoInput input;
  bool quality = false;
  argc = takeOptions(argc, argv, "lumopack", "lumopack inventorfile lumofile",
                     {{"--quality", "merge by quadric error: levels of detail that keep the shape",
                       &quality}});
  if (argc != 3) {
    puts("lumopack inventorfile lumofile");
    exit(1);
  }
  if (!SoXt::init(argv[0], "Inventor")) exit(1);
  // The progress clock starts with the run: reading a large file counts towards its second.
  TerminalProgress progress(stderr);

  LumoEncoderIv* encoder = new LumoEncoderIv;
  if (quality) encoder->mergeOrder = lumoQuadricOrder;
  const char* failure = isLumoMeshFormat(argv[1]) ? readMeshFile(argv[1], *encoder)
                                                  : readInventorFile(input, argv[1], *encoder);
  if (failure) {
    delete encoder;
    puts(failure);
    exit(1);
  }

  // Written only now, and whole or not at all, so that every failure leaves an existing output as it was.
  progress.follow(*encoder);
  LumoBitstream* chain = encoder->getBitstream(1024);
  progress.clear();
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
