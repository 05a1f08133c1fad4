// The writers behind writeMesh, one per file: the hand-written Inventor, OBJ, PLY and OFF writers, the
// assimp export for STL and glTF, the PNG encoding of a texture image, and the names of the files
// written beside a model. `imageName` is the PNG beside the model that it refers to (empty: none).
#pragma once

#include <string>
#include <vector>

#include "Lumo.h"
#include "LumoMeshWriter.h"

bool writeIvMesh(const LumoBrep& mesh, const std::string& fileName);
bool writeObjMesh(const LumoBrep& mesh, const std::string& fileName, const std::string& imageName);
bool writePlyMesh(const LumoBrep& mesh, const std::string& fileName, const std::string& imageName);
bool writeOffMesh(const LumoBrep& mesh, const std::string& fileName);
// .stl, .gltf, .glb.
bool writeAssimpMesh(const LumoBrep& mesh, const std::string& fileName, LumoMeshFormat format,
                     const std::string& imageName);

// `fileName` with its extension replaced by `extension` (".png"); the last path component of `path`.
std::string fileBeside(const std::string& fileName, const char* extension);
std::string baseName(const std::string& path);

// The image of `mesh` as PNG bytes, top row first (the record keeps the bottom row first, as
// Inventor does, so texture coordinates keep their meaning). Empty when encoding fails.
std::vector<unsigned char> encodePng(const LumoBrep& mesh);
bool writePngFile(const LumoBrep& mesh, const std::string& fileName);
