// The encoder object and the records of the tree build: construction, destruction, setBrep, new cluster
// records and the release of a build's records.
#include "LumoEncoder.h"

LumoEncoder::LumoEncoder()
    : octree(lumoNoRecord), octreeNoLeaves(0), insertSlot(nullptr), insertPoint{}, cellCentre{}, cellMin{}, cellMax{},
      widePairs(false), pairSearch(lumoPairSearchBySize), prunePairs(true), vertexClusters(nullptr),
      liveRunWords(0), clusterTree(lumoNoRecord), clusterTreeBuilt(0), noClusters(0), clusterList(lumoNoRecord),
      writeBitstream(nullptr), bitstreamSize(0), writeEnd(nullptr), writeBytePtr(nullptr),
      writeBitPos(0), phaseHook(nullptr), phaseContext(nullptr), mergeOrder(lumoNearestPairOrder),
      quadricArithmetic(lumoArithmeticByProcessor), progressHook(nullptr), progressContext(nullptr) {}

LumoEncoder::~LumoEncoder() {
  releaseClusterTree();
  releasePairStorage();
}

uint32_t LumoEncoder::newCluster(uint32_t vertex) {
  uint32_t number = clusterPool.take();
  clusterPool[number] = LumoEncoderCluster{vertex, 0.0f, lumoNoRecord, lumoNoRecord, lumoNoRecord,
                                           lumoNoRecord, lumoNoRecord, lumoNoRecord};
  return number;
}

// Every record of a build goes at once, a tree left half-built (a build that ran out of memory) too.
void LumoEncoder::releaseClusterTree() {
  delete[] vertexClusters;
  vertexClusters = nullptr;
  clusterPool.release();
  splitTrianglePool.release();
  splitCornerPool.release();
  splitSides.release();
  splitTexCoords.release();
  splitVertices.release();
  liveCornerRuns.release();
  std::vector<uint32_t>().swap(liveRunOfVertex);
  clusterTree = lumoNoRecord;
  clusterList = lumoNoRecord;
  clusterTreeBuilt = 0;
}

// A tree built for an earlier mesh is released here rather than left behind unreachable.
void LumoEncoder::setBrep(LumoBrep& source) {
  releaseClusterTree();
  brep = source;
}
