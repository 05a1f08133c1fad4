// The cluster octree: one leaf per distinct vertex position (coincident vertices hang behind it in a
// chain), an inner node for every cell that two positions had to share. The tree build inserts every
// vertex here first, creating its single-vertex cluster on the way; the nearest-pair queue then walks
// the octree. Insertion runs from the last vertex down and descends without recursion. Each inner node
// counts the active leaves standing below it, so that cells with nothing left to merge drop out of the
// search. Nodes come from the encoder's blocks (cells and leaves apart), name each other by number
// and go all at once; a leaf keeps no box of its own but reads its vertex's position.
#include <cstdint>
#include <cstring>

#include "LumoEncoder.h"

namespace {

bool samePosition(const float* a, const float* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Bit-for-bit equality, so that a cell bound that has become NaN (infinite input coordinates) still
// counts as unchanged and the insertion ends.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Slot bits: x 4, y 2, z 1; a coordinate on the centre goes to the upper half.
int childSlot(const float* point, const float* centre) {
  int slot = 0;
  if (!(point[0] < centre[0])) slot |= 4;
  if (!(point[1] < centre[1])) slot |= 2;
  if (!(point[2] < centre[2])) slot |= 1;
  return slot;
}

// Links `leaf` directly behind the chain head `head`: the head stays in the octree slot and keeps the
// highest vertex index, later (lower) vertices follow it in the order they arrive.
void chainBehind(LumoEncoder& encoder, uint32_t head, uint32_t leaf) {
  encoder.octreeFlags[leaf] |= lumoOctreeChainMember;
  LumoClusterOctreeLeaf& member = encoder.octreeLeaf(leaf);
  member.parent = lumoNoRecord;
  member.nextCoincident = encoder.octreeLeaf(head).nextCoincident;
  encoder.octreeLeaf(head).nextCoincident = leaf;
}

// Cells are numbered after every leaf: a mesh whose cells would run past 32-bit numbers fails as an
// allocation does.
uint32_t newCell(LumoEncoder& encoder, const float* boxMin, const float* boxMax, uint32_t parent,
                 uint32_t noActiveLeaves) {
  const uint32_t number = encoder.octreeCells.take();
  if (number > UINT32_MAX - encoder.octreeNoLeaves) lumoRefuseAllocation();
  LumoClusterOctreeCell& cell = encoder.octreeCells[number];
  for (uint32_t& child : cell.children) child = lumoNoRecord;
  cell.parent = parent;
  cell.noActiveLeaves = noActiveLeaves;
  std::memcpy(cell.boxMin, boxMin, sizeof(cell.boxMin));
  std::memcpy(cell.boxMax, boxMax, sizeof(cell.boxMax));
  encoder.octreeFlags.push_back(lumoOctreeActive);
  return encoder.octreeNoLeaves + number;
}

uint32_t newLeaf(LumoEncoder& encoder, uint32_t cluster) {
  const uint32_t number = encoder.octreeLeaves.take();
  encoder.octreeLeaves[number] = LumoClusterOctreeLeaf{cluster, lumoNoRecord, lumoNoRecord};
  encoder.octreeFlags[number] = lumoOctreeLeaf | lumoOctreeActive;
  return number;
}

// Stores a new standing leaf in the empty slot below `parent` and counts it in every cell above.
void standLeaf(LumoEncoder& encoder, uint32_t* slot, uint32_t parent, uint32_t leaf) {
  *slot = leaf;
  encoder.octreeLeaf(leaf).parent = parent;
  for (uint32_t cell = parent; cell != lumoNoRecord; cell = encoder.octreeCell(cell).parent)
    encoder.octreeCell(cell).noActiveLeaves++;
}

// Low and high corner of all positions and the origin. Runs from the last vertex down, like the
// insertion; a coordinate below the low corner is never also checked against the high one.
void boundingBox(const LumoBrep& brep, float* low, float* high) {
  for (int axis = 0; axis < 3; axis++) low[axis] = high[axis] = 0.0f;
  for (uint32_t k = brep.noVertices; k-- > 0;) {
    const float* p = brep.vertices + size_t(k) * 3;
    for (int axis = 0; axis < 3; axis++) {
      if (p[axis] < low[axis])
        low[axis] = p[axis];
      else if (p[axis] > high[axis])
        high[axis] = p[axis];
    }
  }
}

}  // namespace

void LumoEncoder::releaseClusterOctree() {
  octreeCells.release();
  octreeLeaves.release();
  std::vector<uint8_t>().swap(octreeFlags);
  octree = lumoNoRecord;
  octreeNoLeaves = 0;
}

void LumoEncoder::deactivateClusterOctreeLeaf(uint32_t leaf) {
  octreeFlags[leaf] &= uint8_t(~lumoOctreeActive);
  if (octreeFlags[leaf] & lumoOctreeChainMember) return;
  for (uint32_t cell = octreeLeaf(leaf).parent; cell != lumoNoRecord; cell = octreeCell(cell).parent)
    if (--octreeCell(cell).noActiveLeaves == 0) octreeFlags[cell] &= uint8_t(~lumoOctreeActive);
}

void LumoEncoder::gotoChild() {
  LumoClusterOctreeCell& cell = octreeCell(*insertSlot);
  int slot = 0;
  for (int axis = 0; axis < 3; axis++) {
    if (insertPoint[axis] < cellCentre[axis]) {
      cellMax[axis] = cellCentre[axis];
    } else {
      slot |= 4 >> axis;
      cellMin[axis] = cellCentre[axis];
    }
  }
  insertSlot = &cell.children[slot];
}

namespace {

void centreOf(const float* low, const float* high, float* centre) {
  for (int axis = 0; axis < 3; axis++) centre[axis] = (low[axis] + high[axis]) / 2;
}

// Whether halving the current cell would put the new position into the same child as `leaf` and
// leave that child's cell exactly as large as the cell itself. Near a float's resolution the midpoint
// rounds onto a bound (or overflows), the cell stops shrinking, and splitting would go on forever.
bool halvingStalls(const float* point, const float* leafPoint, const float* centre, const float* low,
                   const float* high) {
  if (childSlot(point, centre) != childSlot(leafPoint, centre)) return false;
  for (int axis = 0; axis < 3; axis++) {
    float bound = point[axis] < centre[axis] ? high[axis] : low[axis];
    if (!sameBits(bound, centre[axis])) return false;
  }
  return true;
}

}  // namespace

void LumoEncoder::generateClusterOctree() {
  float low[3], high[3];
  boundingBox(brep, low, high);
  releaseClusterOctree();
  releasePairStorage();
  octreeNoLeaves = brep.noVertices;
  octreeFlags.assign(size_t(brep.noVertices) + 1, 0);
  octree = newCell(*this, low, high, lumoNoRecord, 0);
  noClusters = brep.noVertices;
  delete[] vertexClusters;
  vertexClusters = new LumoEncoderVertexEntry[brep.noVertices];

  // The root slot is never written (the root stays the root), so a copy of it serves as the slot that
  // every descent starts from.
  uint32_t rootSlot = octree;
  for (uint32_t k = brep.noVertices; k-- > 0;) {
    std::memcpy(insertPoint, brep.vertices + size_t(k) * 3, sizeof(insertPoint));
    uint32_t cluster = newCluster(k);
    vertexClusters[k] = LumoEncoderVertexEntry::cluster(cluster);
    const uint32_t leaf = newLeaf(*this, cluster);

    insertSlot = &rootSlot;
    std::memcpy(cellMin, low, sizeof(cellMin));
    std::memcpy(cellMax, high, sizeof(cellMax));
    for (;;) {
      centreOf(cellMin, cellMax, cellCentre);
      if (!isOctreeLeaf(*insertSlot)) {
        const uint32_t cell = *insertSlot;
        gotoChild();
        if (*insertSlot == lumoNoRecord) {
          standLeaf(*this, insertSlot, cell, leaf);
          break;
        }
        continue;
      }
      const uint32_t resident = *insertSlot;
      const float* residentPoint = leafPosition(resident);
      if (samePosition(residentPoint, insertPoint)) {
        chainBehind(*this, resident, leaf);
        break;
      }
      // Split until the two positions part. Positions that halving cannot separate any more count as
      // coincident: the new leaf joins the resident's chain.
      if (halvingStalls(insertPoint, residentPoint, cellCentre, cellMin, cellMax)) {
        chainBehind(*this, resident, leaf);
        break;
      }
      // The new cell holds the resident, already counted in every cell above.
      const uint32_t inner = newCell(*this, cellMin, cellMax, octreeLeaf(resident).parent, 1);
      octreeCell(inner).children[childSlot(residentPoint, cellCentre)] = resident;
      octreeLeaf(resident).parent = inner;
      *insertSlot = inner;
      gotoChild();
      if (*insertSlot == lumoNoRecord) {
        standLeaf(*this, insertSlot, inner, leaf);
        break;
      }
    }
  }
  insertSlot = nullptr;
  widePairs = octreeFlags.size() > (size_t(1) << 24);
}
