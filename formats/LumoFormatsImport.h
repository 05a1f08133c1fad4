// Mesh files in the common formats (OBJ, PLY, STL, OFF, glTF 2.0) read into a mesh record, for the
// converter beside its Inventor import. The importer (assimp) triangulates polygons and merges all
// meshes of the scene, transforms applied, into one; the record takes positions, per-vertex normals and
// colours, per-corner texture coordinates and the first diffuse texture as its RGB image.
#pragma once

#include "Lumo.h"

// How a read ended; the converter prints the same line for each failure as for an Inventor file.
enum LumoImportResult : int {
  lumoImportDone = 0,
  lumoImportCantOpen = 1,       // the file cannot be opened for reading
  lumoImportErrorReading = 2,   // the importer makes no scene of it
  lumoImportErrorInMesh = 3,    // a scene without triangles, or a texture that cannot be decoded
};

// True when the file name ends in .obj, .ply, .stl, .off, .gltf or .glb, in any case.
bool isLumoMeshFormat(const char* fileName);

// Reads the mesh of a file in one of the formats above into `mesh`, a record without arrays. On success
// the record owns arrays from new[] (released with deleteLists) and the triangle table's fourth words
// are -1; on failure the record is left as it was.
LumoImportResult importMeshFile(const char* fileName, LumoBrep& mesh);
