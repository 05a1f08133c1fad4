// The decoder's per-element arrays: vertex positions, per-vertex colours and normals, the triangle table
// with its texture coordinates and corner links, the level array, and the tree's nodes and moved
// corners. A header only announces how many elements a stream will carry, and a few bytes can announce
// gigabytes; so the arrays start with room for a few elements and double as packets fill them, never
// beyond the announced counts. What the decoder commits thus follows what has arrived, and at most twice
// what it holds; what is resident follows the data itself, as room not yet filled is never touched.
#include <algorithm>
#include <cstddef>

#include "LumoDecoder.h"
#include "LumoReleasingMemory.h"

namespace {

// Elements of room an array gets when it is first allocated (or the whole count, when smaller).
const uint32_t firstRoom = 256;

// Room that holds element `index`: double the old room, at least firstRoom, at most `limit` elements.
uint32_t nextRoom(uint32_t room, uint64_t index, uint64_t limit) {
  uint64_t wanted = std::max<uint64_t>({uint64_t(room) * 2, index + 1, firstRoom});
  return uint32_t(std::min<uint64_t>({wanted, limit, UINT32_MAX}));
}

// Moves the first `kept` elements of `width` values each into a new array of `room` elements. The new
// array is allocated before the old one is released, so a failed allocation leaves the old one in place.
template <typename T>
void regrow(T*& array, size_t width, uint32_t kept, uint32_t room) {
  T* grown = new T[size_t(room) * width];
  if (kept != 0)
    lumoCopyReleasing(reinterpret_cast<unsigned char*>(grown), reinterpret_cast<unsigned char*>(array),
                      size_t(kept) * width * sizeof(T));
  delete[] array;
  array = grown;
}

}  // namespace

// Arrays of no room at all are still allocated (empty), so that an accepted header always leaves the
// record with its arrays, as a header with counts of 0 always has.
void LumoDecoder::allocateFirstRooms() {
  vertexRoom = triangleRoom = levelRoom = clusterRoom = movedRoom = 0;
  growVertexArrays(nextRoom(0, 0, maxNoVertices));
  growTriangleArrays(nextRoom(0, 0, maxNoTriangles));
  growLevelArray(nextRoom(0, 0, maxNoLevels));
}

void LumoDecoder::makeVertexRoom(uint32_t v) {
  if (v >= vertexRoom) growVertexArrays(nextRoom(vertexRoom, v, maxNoVertices));
}

void LumoDecoder::makeTriangleRoom(uint32_t t) {
  if (t >= triangleRoom) growTriangleArrays(nextRoom(triangleRoom, t, maxNoTriangles));
}

void LumoDecoder::makeLevelRoom(uint32_t k) {
  if (k >= levelRoom) growLevelArray(nextRoom(levelRoom, k, maxNoLevels));
}

// Room for n nodes. A tree has a root and two children per split, and there are no more splits than
// levels or vertices after the first.
void LumoDecoder::makeClusterRoom(uint32_t n) {
  if (n <= clusterRoom) return;
  uint64_t splits = std::min(maxNoLevels, maxNoVertices ? maxNoVertices - 1 : 0);
  uint32_t room = nextRoom(clusterRoom, n - 1, 2 * splits + 1);
  regrow(tree.clusters, 1, std::min(tree.noClusters, clusterRoom), room);
  regrow(tree.firstChildren, 1, std::min(tree.noClusters, clusterRoom), room);
  clusterRoom = room;
}

// Room for n moved corners: each costs the stream a bit, so this follows the input, whatever a header says.
void LumoDecoder::makeMovedRoom(uint64_t n) {
  if (n <= movedRoom) return;
  uint32_t room = nextRoom(movedRoom, n - 1, UINT32_MAX);
  regrow(tree.movedCorners, 1, std::min(tree.noMovedCorners, movedRoom), room);
  movedRoom = room;
}

// The room is raised only when every array of the group has grown.
void LumoDecoder::growVertexArrays(uint32_t room) {
  uint32_t kept = std::min(brep.noVertices, vertexRoom);
  regrow(brep.vertices, 3, kept, room);
  if (brep.colorBinding == 2) regrow(brep.colors, 3, kept, room);
  if (brep.hasNormals) regrow(brep.normals, 3, kept, room);
  vertexRoom = room;
}

void LumoDecoder::growTriangleArrays(uint32_t room) {
  uint32_t kept = std::min(noDecodedTriangles, triangleRoom);
  regrow(brep.triangles, 4, kept, room);
  regrow(cornerLinks, 3, kept, room);
  if (brep.hasTexture) regrow(brep.texCoords, 6, kept, room);
  triangleRoom = room;
}

void LumoDecoder::growLevelArray(uint32_t room) {
  regrow(tree.levels, 1, std::min(tree.noLevels, levelRoom), room);
  levelRoom = room;
}
