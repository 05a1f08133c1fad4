// Writing a mesh record to a file in the format its name's extension names (case-insensitively):
// .iv (the ASCII Inventor layout that lumopack reads back), .obj, .ply, .stl, .off, .gltf and .glb.
// Each format receives what it can carry of colours, normals, texture coordinates and the texture
// image; the image goes beside the file as a PNG of the same stem, except in .iv (inline) and .glb
// (embedded). Internally the hand-written writers (.iv, .off) and the assimp exporters share the
// declarations of LumoMeshWriters.h.
#pragma once

#include <string>

#include "Lumo.h"

enum class LumoMeshFormat { unknown, iv, obj, ply, stl, off, gltf, glb };

LumoMeshFormat meshFormatOf(const std::string& fileName);

// Writes `mesh` (all its triangles, whose fourth words are ignored) to `fileName`, and the PNG beside it
// where the format refers to one. All of them are written, or none: on failure the output's folder is
// left as it was (LumoStagedOutput.h).
bool writeMesh(const LumoBrep& mesh, const std::string& fileName, LumoMeshFormat format);

// The name of the PNG written beside `fileName`: the same path with the extension .png.
std::string imageFileBeside(const std::string& fileName);
