// Cutting out a shown mesh: the first noTriangles triangles of a mesh record (the decoder's shown
// prefix) with only the vertices they use, and flattening a mesh for the formats that keep every
// attribute per vertex. Both feed the writers of LumoMeshWriter.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo.h"

// A new record (the caller owns its arrays: deleteLists) holding the first `mesh.noTriangles`
// triangles and the vertices they use, kept in their order, with their colours and normals; the
// texture coordinates of those triangles and a copy of the image. An overall colour stays one colour.
LumoBrep cutShownMesh(const LumoBrep& mesh);

// A mesh whose attributes are all per vertex: a vertex of the record whose corners carry different
// texture coordinates becomes one vertex per distinct pair, numbered in order of first use.
struct LumoFlatMesh {
  std::vector<float> positions;       // 3 per vertex
  std::vector<float> normals;         // 3 per vertex, or none
  std::vector<float> colors;          // 3 per vertex (per-vertex colours only), or none
  std::vector<float> texCoords;       // 2 per vertex, or none
  std::vector<uint32_t> triangles;    // 3 per triangle, in winding order
};

LumoFlatMesh flattenMesh(const LumoBrep& mesh);
