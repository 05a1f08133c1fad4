// The direct hand-off of a finished cluster tree to a decoder, with no stream in between. The mesh
// record's triangle table and texture coordinates are rewritten into the order in which a stream would
// bring the triangles, every cluster of the tree gets a decoder node (a merged cluster with the moved
// corners and cumulative triangle count of its split), and the decoder receives tree, level array and
// mesh record through its virtual reset. It then stands where reading this encoder's whole stream would have
// left it, except that it keeps the mesh's own vertex numbers and full-precision floats.
#include <cstring>
#include <vector>

#include "LumoDecoder.h"
#include "LumoEncoder.h"

namespace {

// Fills row `t` of the triangle table as a stream reader fills it at k's split: the representative
// vertices of the third cluster and of k's two children at that moment, which later splits refine
// through the corner lists. Position 0 shows the third cluster and the orientation decides which of
// positions 1 and 2 shows the first child, so that the row keeps the winding of the mesh's triangle.
// The texture coordinates of row `t` of `streamCoords` are the mesh triangle's own, moved with their
// corners.
void restoreTriangle(const LumoEncoder& encoder, const LumoEncoderCluster& k,
                     const LumoEncoderSplitTriangle& split, uint32_t t, LumoBrep& brep, float* streamCoords) {
  int a = split.orientation() ? 1 : 2;
  int b = 3 - a;
  int32_t* row = brep.triangles + size_t(t) * 4;
  row[0] = int32_t(encoder.clusterPool[split.thirdCluster()].vertex);
  row[a] = int32_t(k.vertex);
  row[b] = int32_t(encoder.clusterPool[k.secondChild].vertex);
  if (!streamCoords) return;
  const float* old = brep.texCoords + size_t(split.triangle()) * 6;
  float* coords = streamCoords + size_t(t) * 6;
  int third = split.thirdCorner();
  std::memcpy(coords, old + 2 * third, 2 * sizeof(float));
  std::memcpy(coords + 2 * a, old + 2 * split.firstCorner(), 2 * sizeof(float));
  std::memcpy(coords + 2 * b, old + 2 * split.secondCorner(), 2 * sizeof(float));
}

const uint32_t notRestored = 0xFFFFFFFFu;

// Numbers the split triangles in stream order: cluster by cluster in clusterList order, each cluster's
// in its splitTriangles order, which is the order of the writer's triangle packets. Triangles that no
// split restores (the tree builder may leave degenerate ones out) take the numbers after them in mesh
// order, so that the rewritten table still holds every triangle of the mesh. Returns the number of
// restored triangles.
uint32_t numberTriangles(const LumoEncoder& encoder, uint32_t noTriangles, uint32_t* streamNumber) {
  for (uint32_t i = 0; i < noTriangles; i++) streamNumber[i] = notRestored;
  const LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  uint32_t t = 0;
  for (uint32_t k = encoder.clusterList; k != lumoNoRecord; k = encoder.clusterPool[k].next)
    for (uint32_t s = encoder.clusterPool[k].splitTriangles; s != lumoNoRecord; s = splits[s].next)
      streamNumber[splits[s].triangle()] = t++;
  uint32_t noRestored = t;
  for (uint32_t i = 0; i < noTriangles; i++)
    if (streamNumber[i] == notRestored) streamNumber[i] = t++;
  return noRestored;
}

// Rewrites the triangle table and texture coordinates into stream order. Restored rows are built from
// the cluster records only, so they can overwrite the table in place; the rows of triangles no split
// restores are saved first. Coordinates are read by mesh number and go through a copy, which is then
// written back into the record's own array, so that every holder of the record keeps a valid array.
void rewriteIntoStreamOrder(const LumoEncoder& encoder, LumoBrep& brep, const uint32_t* streamNumber,
                            uint32_t noRestored) {
  std::vector<int32_t> keptRows;
  for (uint32_t i = 0; i < brep.noTriangles; i++)
    if (streamNumber[i] >= noRestored)
      keptRows.insert(keptRows.end(), brep.triangles + size_t(i) * 4,
                      brep.triangles + size_t(i) * 4 + 4);

  float* streamCoords = nullptr;
  size_t noCoords = size_t(brep.noTriangles) * 6;
  if (brep.hasTexture) streamCoords = new float[noCoords];
  const LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  uint32_t t = 0;
  for (uint32_t n = encoder.clusterList; n != lumoNoRecord; n = encoder.clusterPool[n].next) {
    const LumoEncoderCluster& k = encoder.clusterPool[n];
    for (uint32_t s = k.splitTriangles; s != lumoNoRecord; s = splits[s].next)
      restoreTriangle(encoder, k, splits[s], t++, brep, streamCoords);
  }

  if (!keptRows.empty())
    std::memcpy(brep.triangles + size_t(noRestored) * 4, keptRows.data(),
                keptRows.size() * sizeof(int32_t));
  if (!streamCoords) return;
  for (uint32_t i = 0; i < brep.noTriangles; i++)
    if (streamNumber[i] >= noRestored)
      std::memcpy(streamCoords + size_t(streamNumber[i]) * 6, brep.texCoords + size_t(i) * 6,
                  6 * sizeof(float));
  if (noCoords) std::memcpy(brep.texCoords, streamCoords, noCoords * sizeof(float));
  delete[] streamCoords;
}

uint32_t countTriangles(const LumoEncoder& encoder, uint32_t split) {
  uint32_t n = 0;
  for (; split != lumoNoRecord; split = encoder.splitTrianglePool[split].next) n++;
  return n;
}

uint32_t countSecondChildCorners(const LumoEncoder& encoder) {
  const LumoEncoderCornerPool& corners = encoder.splitCornerPool;
  uint32_t n = 0;
  for (uint32_t k = encoder.clusterList; k != lumoNoRecord; k = encoder.clusterPool[k].next)
    for (uint32_t e = encoder.clusterPool[k].splitCorners; e != lumoNoRecord; e = corners[e].next())
      n += corners[e].side();
  return n;
}

// Builds the decoder's tree in the order a stream reader builds it: the root is node 0, and the split of
// level n appends its two children as nodes 2n + 1 and 2n + 2. A split always splits a leaf, and each
// vertex is shown by exactly one leaf, so `leafOf` (by vertex, the leaf that shows it) finds the node of
// every merged cluster of clusterList when its turn comes. A split node's moved corners are the corners
// of its list that go to the second child, in list order, renamed into stream order.
LumoDecoderTree buildDecoderTree(const LumoEncoder& encoder, uint32_t noLevels, uint32_t noVertices,
                                 const uint32_t* streamNumber) {
  LumoDecoderTree tree;
  const LumoRecordBlocks<LumoEncoderCluster>& clusters = encoder.clusterPool;
  const LumoEncoderCornerPool& corners = encoder.splitCornerPool;
  if (encoder.clusterList == lumoNoRecord) return tree;
  tree.noClusters = 2 * noLevels + 1;
  tree.clusters = new LumoDecoderCluster[tree.noClusters];
  tree.firstChildren = new uint32_t[tree.noClusters];
  tree.noLevels = noLevels;
  tree.levels = new uint32_t[noLevels];
  tree.noMovedCorners = countSecondChildCorners(encoder);
  tree.movedCorners = new uint32_t[tree.noMovedCorners];
  std::vector<uint32_t> leafOf(noVertices);
  const uint32_t rootVertex = clusters[encoder.clusterList].vertex;
  tree.clusters[0] = LumoDecoderCluster{rootVertex, 0.0f, lumoNoCorner, 0, 0};
  leafOf[rootVertex] = 0;
  uint32_t total = 0;
  uint32_t moved = 0;
  uint32_t n = 0;
  for (uint32_t number = encoder.clusterList; number != lumoNoRecord; number = clusters[number].next, n++) {
    const LumoEncoderCluster& k = clusters[number];
    const uint32_t firstVertex = clusters[k.firstChild].vertex;
    const uint32_t secondVertex = clusters[k.secondChild].vertex;
    uint32_t node = leafOf[k.vertex];
    uint32_t first = 2 * n + 1;
    tree.clusters[first] = LumoDecoderCluster{firstVertex, 0.0f, lumoNoCorner, 0, 0};
    tree.clusters[first + 1] = LumoDecoderCluster{secondVertex, 0.0f, lumoNoCorner, 0, 0};
    tree.firstChildren[first] = tree.firstChildren[first + 1] = 0;
    leafOf[firstVertex] = first;
    leafOf[secondVertex] = first + 1;
    LumoDecoderCluster& split = tree.clusters[node];
    split.size = k.size;
    split.corners = moved;
    for (uint32_t e = k.splitCorners; e != lumoNoRecord; e = corners[e].next())
      if (corners[e].side())
        tree.movedCorners[moved++] = 4 * streamNumber[corners[e].triangle()] + corners[e].corner();
    split.noCorners = moved - split.corners;
    total += countTriangles(encoder, k.splitTriangles);
    split.totalNoTriangles = total;
    tree.firstChildren[node] = first;
    tree.levels[n] = node;
  }
  return tree;
}

}  // namespace

// The decoder ends up owning the new tree and the level array and borrowing the mesh arrays; the
// encoder's own tree is released here, so the encoder holds no tree afterwards and a later call builds
// one anew from the rewritten record. From here on the shared triangle table shows the decoder's current
// level (right after the hand-off, each row as its own split restores it), so the record holds the
// mesh's own triangles again only while the decoder shows all of them.
void LumoEncoder::initDecoder(LumoDecoder* decoder) {
  if (!clusterTreeBuilt) generateClusterTree();
  // The runs the final pass packs for the writer are not read here: given back before the hand-off's
  // own arrays come.
  splitSides.release();
  splitTexCoords.release();
  splitVertices.release();
  uint32_t* streamNumber = new uint32_t[brep.noTriangles];
  uint32_t noRestored = numberTriangles(*this, brep.noTriangles, streamNumber);
  rewriteIntoStreamOrder(*this, brep, streamNumber, noRestored);
  uint32_t count = 0;
  for (uint32_t k = clusterList; k != lumoNoRecord; k = clusterPool[k].next) count++;
  LumoDecoderTree tree = buildDecoderTree(*this, count, brep.noVertices, streamNumber);
  delete[] streamNumber;
  releaseClusterTree();
  decoder->reset(brep, tree);
}
