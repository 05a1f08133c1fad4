// The choice of writer by extension, and the texture image beside the model file.
#include "LumoMeshWriter.h"

#include <algorithm>
#include <cctype>

#include "LumoMeshWriters.h"
#include "LumoStagedOutput.h"

namespace {

// Takes the text after the last dot only when that dot comes after the last slash, so "a.d/model"
// gives "". Each character is lowercased through unsigned char.
std::string lowerExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = fileName.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

// These formats name the PNG beside the model; the others write the image inline, embed it or
// carry none.
bool refersToImageFile(LumoMeshFormat format) {
  return format == LumoMeshFormat::obj || format == LumoMeshFormat::ply || format == LumoMeshFormat::gltf;
}

}  // namespace

LumoMeshFormat meshFormatOf(const std::string& fileName) {
  static const struct {
    const char* extension;
    LumoMeshFormat format;
  } formats[] = {{"iv", LumoMeshFormat::iv},     {"obj", LumoMeshFormat::obj},
                 {"ply", LumoMeshFormat::ply},   {"stl", LumoMeshFormat::stl},
                 {"off", LumoMeshFormat::off},   {"gltf", LumoMeshFormat::gltf},
                 {"glb", LumoMeshFormat::glb}};
  const std::string extension = lowerExtension(fileName);
  for (const auto& entry : formats)
    if (extension == entry.extension) return entry.format;
  // Reached with no extension or an extension missing from the table.
  return LumoMeshFormat::unknown;
}

// For example, "out/model.obj" with ".mtl" gives "out/model.mtl", and "a.d/model" gives
// "a.d/model.mtl".
std::string fileBeside(const std::string& fileName, const char* extension) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? fileName.substr(0, dot) : fileName) + extension;
}

// A path without a slash is returned whole.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string imageFileBeside(const std::string& fileName) { return fileBeside(fileName, ".png"); }

namespace {

// The PNG is written first, and a failure there stops before the model is written. Only its base
// name is handed to the writer, so the reference is relative to the model's folder.
bool writeMeshFiles(const LumoBrep& mesh, const std::string& fileName, LumoMeshFormat format) {
  const bool imageBeside = refersToImageFile(format) && mesh.hasTexture && mesh.image &&
                           mesh.imageWidth && mesh.imageHeight;
  const std::string imageFile = imageBeside ? imageFileBeside(fileName) : "";
  if (imageBeside && !writePngFile(mesh, imageFile)) return false;

  const std::string imageName = imageBeside ? baseName(imageFile) : "";
  switch (format) {
    case LumoMeshFormat::iv:
      return writeIvMesh(mesh, fileName);
    case LumoMeshFormat::obj:
      return writeObjMesh(mesh, fileName, imageName);
    case LumoMeshFormat::ply:
      return writePlyMesh(mesh, fileName, imageName);
    case LumoMeshFormat::off:
      return writeOffMesh(mesh, fileName);
    case LumoMeshFormat::stl:
    case LumoMeshFormat::gltf:
    case LumoMeshFormat::glb:
      return writeAssimpMesh(mesh, fileName, format, imageName);
    // An unknown format writes nothing and fails.
    case LumoMeshFormat::unknown:
      break;
  }
  return false;
}

}  // namespace

bool writeMesh(const LumoBrep& mesh, const std::string& fileName, LumoMeshFormat format) {
  // The writers receive the name writeStaged hands over, not `fileName`, and its result is
  // returned.
  return writeStaged(fileName, [&](const std::string& staged) { return writeMeshFiles(mesh, staged, format); });
}
