// libFuzzer target of the scene import: the input is the content of an Inventor file, read with the
// programs' bounded reader and imported with setIvObject. An import that succeeds must hand on a mesh the
// encoder can trust: triangle indices inside the vertex array, and arrays for every flag it sets.
//
// The input is read from a file, as the programs read theirs: Inventor reads a memory buffer by other
// code (which trusts lengths in a binary scene beyond the buffer's end), and the programs never do. The
// file, inputName in the working directory, still holds the last input after a crash that leaves
// libFuzzer no chance to write it out.
//
// Inventor keeps an image it has read from a scene it then gives up on. One program reads one scene,
// but over a run's thousands of inputs such images add up past the fuzzer's memory bound (2 GB after
// about 4 000 inputs declaring images of megabytes), so inputs declaring an image over fuzzImageBytes
// are left out here; the programs' own bound on images is tested with the scene reader.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "LumoEncoderIv.h"
#include "LumoSceneReader.h"
#include "LumoSceneText.h"

namespace {

const char inputName[] = "lumo-scene-input.iv";
const int64_t fuzzImageBytes = 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkMesh(const LumoBrep& mesh) {
  require(mesh.noVertices == 0 || mesh.vertices);
  require(mesh.noTriangles == 0 || mesh.triangles);
  for (uint32_t t = 0; t < mesh.noTriangles; t++)
    for (int c = 0; c < 3; c++) require(uint32_t(mesh.triangles[4 * t + c]) < mesh.noVertices);
  require(mesh.colorBinding == 0 || mesh.colors);
  require(!mesh.hasNormals || mesh.normals);
  require(!mesh.hasTexture || (mesh.texCoords && mesh.image));
}

bool declaresSmallImagesOnly() {
  FILE* file = std::fopen(inputName, "rb");
  require(file != nullptr);
  const bool small = isSafeSceneText(file, fuzzImageBytes);
  std::fclose(file);
  return small;
}

// Read errors are the common outcome; printing each one would cost more than the read.
void ignoreError(const SoError*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SoDB::init();
  SoReadError::setHandlerCallback(ignoreError, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(inputName, "wb");
  require(file && std::fwrite(data, 1, size, file) == size);
  require(std::fclose(file) == 0);
  if (!declaresSmallImagesOnly()) return 0;
  SoInput input;
  if (!input.openFile(inputName, TRUE)) return 0;
  SoSeparator* scene = readBoundedScene(input);
  if (!scene) return 0;
  scene->ref();
  {
    LumoEncoderIv encoder;
    if (encoder.setIvObject(scene)) checkMesh(encoder.brep);
  }
  scene->unref();
  return 0;
}
