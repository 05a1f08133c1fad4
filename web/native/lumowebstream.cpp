// lumowebstream: writes the stream files that the web page shows and its tests load, without an X
// display (Inventor is initialised with SoDB::init only, so no window system is touched).
//
//   lumowebstream inventorfile lumofile    the mesh of an Inventor scene, as lumopack converts it
//   lumowebstream --sphere N lumofile      the benchmark's generated sphere of 20 N² triangles
//
// Either way the encoder writes 1024-byte buffers, which go to the file in chain order. Failures print
// one line and end with status 1.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LumoEncoderIv.h"
#include "MeshGenerator.h"

namespace {

bool writeChain(const LumoBitstream* chain, const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool written = true;
  for (; chain; chain = chain->next)
    if (chain->length != 0 && std::fwrite(chain->data, chain->length, 1, file) != 1) written = false;
  return std::fclose(file) == 0 && written;
}

[[noreturn]] void fail(const char* message) {
  std::puts(message);
  std::exit(1);
}

// The stream of the first triangle mesh in an Inventor scene; null when there is none.
LumoBitstream* sceneStream(const char* path) {
  SoDB::init();
  SoInput input;
  if (!input.openFile(path, TRUE)) return nullptr;
  SoSeparator* scene = SoDB::readAll(&input);
  if (!scene) return nullptr;
  scene->ref();
  LumoEncoderIv encoder;
  LumoBitstream* chain = encoder.setIvObject(scene) ? encoder.getBitstream(1024) : nullptr;
  scene->unref();
  return chain;
}

LumoBitstream* sphereStream(uint32_t frequency) {
  meshgen::Options options;
  options.frequency = frequency;
  LumoBrep sphere;
  meshgen::generate(options, sphere);
  LumoEncoder encoder;
  encoder.setBrep(sphere);
  LumoBitstream* chain = encoder.getBitstream(1024);
  sphere.deleteLists();
  return chain;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sphere = argc == 4 && std::strcmp(argv[1], "--sphere") == 0;
  if (argc != 3 && !sphere) fail("lumowebstream inventorfile lumofile | lumowebstream --sphere N lumofile");
  LumoBitstream* chain;
  if (sphere) {
    const unsigned long frequency = std::strtoul(argv[2], nullptr, 10);
    if (frequency == 0 || frequency > 4096) fail("the sphere's N must be a number from 1 to 4096");
    chain = sphereStream(uint32_t(frequency));
  } else {
    chain = sceneStream(argv[1]);
    if (!chain) fail("no triangle mesh in inventorfile");
  }
  const bool written = writeChain(chain, argv[argc - 1]);
  deleteBitstream(chain);
  if (!written) fail("error writing lumofile");
  return 0;
}
