// Polygons of an imported mesh cut into triangles. assimp's own triangulation cuts a concave polygon
// wrongly where its reflex corner lies exactly on the diagonal that cuts an ear off (an L of whole
// numbers: overlapping and inverted triangles), so the bridge cuts polygons itself.
#pragma once

#include <cstdint>
#include <vector>

#include <assimp/vector3.h>

// Appends to `triangles` n - 2 triangles, as threes of corner numbers (0 to n - 1), that cover the
// simple polygon of the n corners given in order, each wound as the polygon is. A polygon that is not
// simple (crossing itself) still gets n - 2 triangles, just not an exact cover.
void triangulatePolygon(const std::vector<aiVector3D>& corners, std::vector<uint32_t>& triangles);
