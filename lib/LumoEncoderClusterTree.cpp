// The cluster tree build: every vertex starts as a single-vertex cluster, the nearest pair of clusters
// (from the octree and the pair queue) is merged again and again, and each merge records the
// triangles it collapses. In the quadric order the cheapest edge collapses (LumoEncoderQuadric.cpp)
// choose the merges first, through the same merge code, and nearest pairs join what they leave. A
// final pass then turns that bookkeeping into what a split needs, newest merge first: the corner list
// of every cluster with the side each corner takes, which the stream writer and the decoder hand-off
// read. All lists are built by putting records at the front; their order is the order of the stream's
// bits.
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "LumoEncoder.h"
#include "vector.h"

namespace {

const float* positionOf(const LumoBrep& brep, uint32_t vertex) {
  return brep.vertices + size_t(vertex) * 3;
}

const int32_t* cornersOf(const LumoBrep& brep, uint32_t triangle) {
  return brep.triangles + size_t(triangle) * 4;
}

float distanceFromOrigin(const float* p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// The single-vertex clusters of the quadric order, numbered as the octree's insertion numbers them
// (from the last vertex down): that order needs no octree, its collapses and nearest-vertex merges
// finding their pairs themselves.
void newVertexClusters(LumoEncoder& encoder) {
  encoder.noClusters = encoder.brep.noVertices;
  delete[] encoder.vertexClusters;
  encoder.vertexClusters = new LumoEncoderVertexEntry[encoder.brep.noVertices];
  for (uint32_t k = encoder.brep.noVertices; k-- > 0;)
    encoder.vertexClusters[k] = LumoEncoderVertexEntry::cluster(encoder.newCluster(k));
}

// Gives the run whose `count` corners follow word `at` its two header words and its owner. Runs are
// numbered by their first word in 32 bits: a build that would need more fails as an allocation does.
void nameRun(LumoEncoder& encoder, size_t at, uint32_t ownerVertex, size_t count) {
  LumoReleasingArray<uint32_t>& runs = encoder.liveCornerRuns;
  if (at + 2 + count > UINT32_MAX) lumoRefuseAllocation();
  encoder.liveRunOfVertex[ownerVertex] = uint32_t(at);
  runs[at] = ownerVertex;
  runs[at + 1] = uint32_t(count);
  encoder.liveRunWords += 2 + count;
}

// Every single-vertex cluster's list runs in ascending triangle order. The array takes room at once
// for half as much again as the first runs: each merge's run is shorter than its children's together,
// so the runs in use only shrink, and with the compaction below (once those left behind outweigh half
// of them) the array never has to grow by a copy; the room beyond what is written is never touched.
void listCorners(LumoEncoder& encoder) {
  const LumoBrep& brep = encoder.brep;
  LumoReleasingArray<uint32_t>& runs = encoder.liveCornerRuns;
  // Corners per vertex, then where the vertex's next corner goes.
  std::vector<uint32_t> place(brep.noVertices, 0);
  for (uint32_t t = 0; t < brep.noTriangles; t++) {
    const int32_t* corners = cornersOf(brep, t);
    if (!lumoTriangleTakesPart(corners, brep.noVertices)) continue;
    for (uint8_t c = 0; c < 3; c++) place[uint32_t(corners[c])]++;
  }
  size_t words = 1;
  for (uint32_t v = 0; v < brep.noVertices; v++)
    if (place[v] != 0) words += 2 + size_t(place[v]);
  encoder.liveRunOfVertex.assign(brep.noVertices, 0);
  runs.clear();
  runs.reserve(words + words / 2);
  runs.push_back(0);
  encoder.liveRunWords = 0;
  for (uint32_t v = 0; v < brep.noVertices; v++) {
    if (place[v] == 0) continue;
    const uint32_t count = place[v];
    const size_t at = runs.size();
    runs.extend(2 + size_t(count));
    nameRun(encoder, at, v, count);
    place[v] = uint32_t(at + 2);
  }
  for (uint32_t t = 0; t < brep.noTriangles; t++) {
    const int32_t* corners = cornersOf(brep, t);
    if (!lumoTriangleTakesPart(corners, brep.noVertices)) continue;
    for (uint8_t c = 0; c < 3; c++) runs[place[uint32_t(corners[c])]++] = t << 2 | c;
  }
}

// Slides the runs in use down over those left behind, keeping their order, and gives back the pages
// beyond. A run is in use while its owner's vertex still names it.
void compactRuns(LumoEncoder& encoder) {
  LumoReleasingArray<uint32_t>& runs = encoder.liveCornerRuns;
  size_t to = 1;
  for (size_t at = 1; at < runs.size();) {
    uint32_t& ownerRun = encoder.liveRunOfVertex[runs[at]];
    const size_t words = 2 + size_t(runs[at + 1]);
    if (ownerRun == at) {
      std::memmove(&runs[to], &runs[at], words * sizeof(uint32_t));
      ownerRun = uint32_t(to);
      to += words;
    }
    at += words;
  }
  runs.shrink(to);
}

// Per-triangle state of the build: bit 0 is set while the triangle is live; bits 1 and 2 hold, only
// during one merge, 1 + the corner of the absorbed cluster's first list entry for the triangle, so
// that the survivor's entries find their match without a search of the absorbed cluster's list.
const uint8_t liveBit = 1;

// Below this many words (256 KiB) the runs left behind are not worth a compaction.
const size_t compactionFloor = size_t(1) << 16;

// Turns round `count` words just written one by one. A vectorised reversal (std::reverse at -O3) reads
// them back in 8- and 16-byte loads, which the processor cannot serve from the 4-byte stores still
// pending and waits for each to reach the cache: a ninth of collapseTriangles' samples went there. The
// empty asm, a compiler barrier, keeps the loop to one word a step.
void reverseJustWritten(uint32_t* words, uint32_t count) {
  for (uint32_t i = 0, j = count - 1; i < j; i++, j--) {
    std::swap(words[i], words[j]);
    asm volatile("" ::: "memory");
  }
}

// Steps through the survivor's corners: a live triangle with a corner in the absorbed cluster too
// collapses here, the others stay live in the new cluster; then the absorbed cluster's live corners
// follow. A triangle still live after the first loop has no corner in the survivor, or it would have
// collapsed there, so the second loop needs no search of the survivor's list. The kept corners go
// straight into the new run at the end of the array (room for all the children's corners is taken
// first, so the children's runs stay where they are), which then turns them round: the new list is
// the kept corners newest first, as if each had been put in front of those before it. The children's
// runs are left behind. The children are named by their vertices (the survivor's is the merged
// cluster's), whose runs the look-up by vertex finds without their records.
void collapseTriangles(LumoEncoder& encoder, LumoEncoderCluster& merged, uint32_t absorbedVertex,
                       uint8_t* live) {
  const uint32_t survivorVertex = merged.vertex;
  LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  LumoReleasingArray<uint32_t>& runs = encoder.liveCornerRuns;
  const size_t start = runs.size();
  // Taking the room may move the array, so the children's runs are found after it.
  runs.extend(2 + size_t(encoder.liveCornersOfVertex(survivorVertex).count) +
              encoder.liveCornersOfVertex(absorbedVertex).count);
  const LumoLiveCorners survivorRun = encoder.liveCornersOfVertex(survivorVertex);
  const LumoLiveCorners absorbedRun = encoder.liveCornersOfVertex(absorbedVertex);
  uint32_t* const keptCorners = &runs[start + 2];
  uint32_t kept = 0;
  // Whether an entry is dead, kept or collapses follows no pattern: the first and last loops take
  // their entries without a branch (each entry is written, and counted only where it is kept; the
  // room holds them all), and the second branches only where a triangle collapses. With a branch for
  // each test, a third or more of them mispredicted in callgrind's model. Only the first entry of a
  // triangle is marked, as a front-to-back search would find it.
  for (uint32_t k = 0; k < absorbedRun.count; k++) {
    const uint32_t moved = absorbedRun.corners[k];
    const uint8_t state = live[moved >> 2];
    live[moved >> 2] = uint8_t(state | (state == liveBit) * ((moved & 3) + 1) << 1);
  }
  for (uint32_t k = 0; k < survivorRun.count; k++) {
    const uint32_t entry = survivorRun.corners[k];
    const uint32_t triangle = entry >> 2;
    const uint8_t corner = uint8_t(entry & 3);
    uint8_t state = live[triangle];
    keptCorners[kept] = entry;
    kept += state == liveBit;
    if (state <= liveBit) continue;
    uint8_t otherCorner = uint8_t((state >> 1) - 1);
    live[triangle] = 0;
    int third = 3 - corner - otherCorner;
    uint32_t split = splits.take();
    splits[split] = LumoEncoderSplitTriangle::of(
        triangle, corner, otherCorner, encoder.getClusterNumber(uint32_t(cornersOf(encoder.brep, triangle)[third])),
        merged.splitTriangles);
    merged.splitTriangles = split;
  }
  // A triangle dead here is 0: its marked state keeps the live bit only where it stays live.
  for (uint32_t k = 0; k < absorbedRun.count; k++) {
    const uint32_t moved = absorbedRun.corners[k];
    const uint8_t state = live[moved >> 2] & liveBit;
    live[moved >> 2] = state;
    keptCorners[kept] = moved;
    kept += state;
  }

  for (const LumoLiveCorners& run : {survivorRun, absorbedRun})
    if (run.corners) encoder.liveRunWords -= 2 + run.count;
  encoder.liveRunOfVertex[survivorVertex] = 0;
  encoder.liveRunOfVertex[absorbedVertex] = 0;
  if (kept == 0) {
    runs.shrink(start);
    return;
  }
  // Whether to compact is judged on the runs as they stood before the new one, which the compaction
  // then slides down with the others to the end of those in use.
  const bool compact = start > compactionFloor && start - encoder.liveRunWords > encoder.liveRunWords / 2;
  reverseJustWritten(keptCorners, kept);
  nameRun(encoder, start, survivorVertex, kept);
  runs.shrink(start + 2 + kept);
  if (compact) compactRuns(encoder);
}

// Merges the clusters of the leaves `a` and `b` (a being the pair's first leaf). The cluster whose vertex
// lies farther from the origin survives, the first leaf's at equal distances. The surviving leaf carries
// the new cluster on; the other leaf leaves the search.
void mergePair(LumoEncoder& encoder, uint32_t a, uint32_t b, uint8_t* live) {
  LumoEncoderCluster* clusterA = &encoder.clusterPool[encoder.octreeLeaf(a).cluster];
  LumoEncoderCluster* clusterB = &encoder.clusterPool[encoder.octreeLeaf(b).cluster];
  const float* positionA = positionOf(encoder.brep, clusterA->vertex);
  const float* positionB = positionOf(encoder.brep, clusterB->vertex);
  bool aSurvives = distanceFromOrigin(positionB) <= distanceFromOrigin(positionA);
  LumoEncoderCluster* survivor = aSurvives ? clusterA : clusterB;
  LumoEncoderCluster* absorbed = aSurvives ? clusterB : clusterA;
  // Only the head of a chain stands in the octree, so in a pair of head and member the head carries
  // the merged cluster on even when the member's vertex survives: positions chained because halving
  // could not part them need not be equally far from the origin.
  const uint32_t survivingLeaf = (aSurvives || (encoder.octreeFlags[b] & lumoOctreeChainMember)) ? a : b;
  encoder.deactivateClusterOctreeLeaf(survivingLeaf == a ? b : a);

  encoder.mergeClusters(survivor, absorbed, live);
  encoder.octreeLeaf(survivingLeaf).cluster = encoder.clusterList;   // the merge just made
}

// The leaves of the tree in depth-first order, a first child's before its sibling's, so that every
// cluster's vertices take a run of places and its second child's start where its first child's end:
// a corner's side at a split is then whether its vertex's place comes before the second child's first.
// Returns each cluster's first place by number and fills `placeOf` by vertex.
std::unique_ptr<uint32_t[]> depthFirstPlaces(const LumoEncoder& encoder, std::vector<uint32_t>& placeOf) {
  const LumoRecordBlocks<LumoEncoderCluster>& clusters = encoder.clusterPool;
  // Every number's count is written before it is read (there is no cluster 0), so nothing is filled.
  std::unique_ptr<uint32_t[]> first(new uint32_t[size_t(encoder.noClusters) + 1]);
  // A cluster is numbered after its children: the leaf counts come up from the lowest number, then
  // the root's run is handed down from the highest, each count turning into a first place.
  for (uint32_t c = 1; c <= encoder.noClusters; c++) {
    const LumoEncoderCluster& k = clusters[c];
    first[c] = k.firstChild == lumoNoRecord ? 1 : first[k.firstChild] + first[k.secondChild];
  }
  first[encoder.clusterTree] = 0;
  placeOf.assign(encoder.brep.noVertices, 0);
  for (uint32_t c = encoder.noClusters; c > 0; c--) {
    const LumoEncoderCluster& k = clusters[c];
    if (k.firstChild == lumoNoRecord) {
      placeOf[k.vertex] = first[c];
      continue;
    }
    first[k.secondChild] = first[c] + first[k.firstChild];
    first[k.firstChild] = first[c];
  }
  return first;
}

// The depth-first place of the vertex at every corner of every triangle that takes part, by
// triangle × 3 + corner. Read once in triangle order, whose reads of the places do not wait on one
// another, it lets the final pass find a split corner's side in one read after its entry instead of
// the mesh triangle's and then, waiting on that, the vertex's place. It lives only through the final
// pass, after the merging's tables have gone. Only the places of triangles that take part are
// written, as no split names another.
std::unique_ptr<uint32_t[]> cornerPlaces(const LumoBrep& brep, const std::vector<uint32_t>& placeOf) {
  std::unique_ptr<uint32_t[]> places(new uint32_t[size_t(brep.noTriangles) * 3]);
  for (uint32_t t = 0; t < brep.noTriangles; t++) {
    const int32_t* corners = cornersOf(brep, t);
    if (!lumoTriangleTakesPart(corners, brep.noVertices)) continue;
    for (uint8_t c = 0; c < 3; c++) places[size_t(t) * 3 + c] = placeOf[uint32_t(corners[c])];
  }
  return places;
}

// Newest merge first, so that a cluster's list is handed down by its parent before the merges that
// named it as third cluster (all older than the parent, newer than the cluster) push onto it. A split
// corner names its triangle and its place in the split triangle (0 the third corner, then the first
// and second child's in winding order), so the triangle's corner is the place counted on from its
// third corner: `thirdCorner` (one byte per triangle) holds that for every triangle collapsed by the
// merges handled so far, the only ones whose corners are listed yet. Nothing pushes onto a list once
// its cluster is handled (only older clusters receive entries), and the writer splits the clusters in
// this same order, so each list's sides are packed for it as they are found, each restored
// triangle's texture coordinates as its record comes by, and the vertices the writer names (the second
// child's, each third cluster's) from the records the pass writes anyway.
void prepareSplits(LumoEncoder& encoder, uint8_t* thirdCorner) {
  LumoRecordBlocks<LumoEncoderCluster>& clusters = encoder.clusterPool;
  LumoRecordBlocks<LumoEncoderSplitTriangle>& splits = encoder.splitTrianglePool;
  LumoEncoderCornerPool& corners = encoder.splitCornerPool;
  LumoSplitSides& sides = encoder.splitSides;
  std::vector<uint32_t> placeOf;
  const std::unique_ptr<uint32_t[]> first = depthFirstPlaces(encoder, placeOf);
  const std::unique_ptr<uint32_t[]> placeAt = cornerPlaces(encoder.brep, placeOf);
  std::vector<uint32_t>().swap(placeOf);
  const bool texture = lumoStreamCarriesTexture(encoder.brep);
  LumoSplitVertices& named = encoder.splitVertices;
  for (uint32_t number = encoder.clusterList; number != lumoNoRecord; number = clusters[number].next) {
    LumoEncoderCluster& cluster = clusters[number];
    const uint32_t secondFirst = first[cluster.secondChild];
    // The walk of a list waits first of all on its first entries, written when the cluster's parent was
    // handled, long before. The lists ahead are complete already (their parents are newer), so they
    // are fetched early: of the cluster after next, the first entry and where its second child's
    // places start; of the next one, whose first entry has come in meanwhile, the second entry and
    // the second child's record, whose vertex the pass reads for the writer. The
    // next cluster's restored triangles' texture coordinates (scattered by triangle number, where the
    // split records lie together in merge order) are fetched a cluster early too.
    if (cluster.next != lumoNoRecord) {
      const LumoEncoderCluster& next = clusters[cluster.next];
      if (texture)
        for (uint32_t s = next.splitTriangles; s != lumoNoRecord; s = splits[s].next) {
          const float* uv = encoder.brep.texCoords + 6 * size_t(splits[s].triangle());
          __builtin_prefetch(uv);
          __builtin_prefetch(uv + 5);   // six floats may straddle two lines
        }
      if (next.splitCorners != lumoNoRecord && corners[next.splitCorners].next() != lumoNoRecord)
        __builtin_prefetch(&corners[corners[next.splitCorners].next()]);
      __builtin_prefetch(&clusters[next.secondChild]);
      if (next.next != lumoNoRecord) {
        const LumoEncoderCluster& afterNext = clusters[next.next];
        if (afterNext.splitCorners != lumoNoRecord) __builtin_prefetch(&corners[afterNext.splitCorners]);
        __builtin_prefetch(&first[afterNext.secondChild]);
      }
    }
    // The children's lists by side. The side picks the list as an index, not a branch, and the next
    // entry's number is read before the side is written: sides follow no pattern, and neither the
    // walk nor the next entries' places then wait for a place to load.
    uint32_t toChild[2] = {lumoNoRecord, lumoNoRecord};
    for (uint32_t n = cluster.splitCorners; n != lumoNoRecord;) {
      LumoEncoderCorner& entry = corners[n];
      const uint32_t next = entry.next();
      const uint32_t triangle = entry.triangle();
      const uint8_t corner = entry.corner();
      const uint32_t place = placeAt[size_t(triangle) * 3 + (corner + thirdCorner[triangle]) % 3];
      const uint8_t side = place >= secondFirst ? 1 : 0;
      entry.setSide(side);
      sides.add(side);
      toChild[side] = pushCorner(corners, toChild[side], triangle, corner, 0);
      n = next;
    }
    sides.endList();
    uint32_t& toFirst = toChild[0];
    uint32_t& toSecond = toChild[1];

    for (uint32_t s = cluster.splitTriangles; s != lumoNoRecord; s = splits[s].next) {
      const LumoEncoderSplitTriangle& split = splits[s];
      const uint32_t triangle = split.triangle();
      if (texture) lumoAddTexCoords(encoder.brep, split, encoder.splitTexCoords);
      thirdCorner[triangle] = split.thirdCorner();
      LumoEncoderCluster& third = clusters[split.thirdCluster()];
      named.thirdVertices.add(third.vertex);
      third.splitCorners = pushCorner(corners, third.splitCorners, triangle, 0, 0);
      uint8_t firstPosition = split.orientation() ? 1 : 2;
      toFirst = pushCorner(corners, toFirst, triangle, firstPosition, 0);
      toSecond = pushCorner(corners, toSecond, triangle, uint8_t(3 - firstPosition), 0);
    }
    // The merges leave the children's parent links to this pass, which writes their records anyway.
    LumoEncoderCluster& firstChild = clusters[cluster.firstChild];
    LumoEncoderCluster& secondChild = clusters[cluster.secondChild];
    firstChild.splitCorners = toFirst;
    firstChild.parent = number;
    secondChild.splitCorners = toSecond;
    secondChild.parent = number;
    named.splitVertices.add(secondChild.vertex);
  }
  sides.trim();
}

}  // namespace

// A triangle that names one vertex at two or three corners never collapses properly (its repeated
// corner would end in the very cluster that restores it), and one that names a vertex the mesh does
// not have cannot be placed at all: neither takes part in the build. Their corners are never listed,
// so no merge collapses them and no split restores them.
bool lumoTriangleTakesPart(const int32_t* corners, uint32_t noVertices) {
  uint32_t a = uint32_t(corners[0]), b = uint32_t(corners[1]), c = uint32_t(corners[2]);
  return a < noVertices && b < noVertices && c < noVertices && a != b && b != c && a != c;
}

LumoLiveCorners LumoEncoder::liveCornersOf(const LumoEncoderCluster& cluster) const {
  return liveCornersOfVertex(cluster.vertex);
}

uint32_t LumoEncoder::getClusterNumber(unsigned int vertex) const {
  const LumoEncoderVertexEntry* entry = &vertexClusters[vertex];
  while (entry->forwarded()) entry = &vertexClusters[entry->target()];
  return entry->target();
}

LumoEncoderCluster* LumoEncoder::getCluster(unsigned int vertex) {
  return &clusterPool[getClusterNumber(vertex)];
}

LumoEncoderCluster* LumoEncoder::mergeClusters(LumoEncoderCluster* survivor, LumoEncoderCluster* absorbed,
                                               uint8_t* live) {
  return mergeRepresentatives(survivor->vertex, absorbed->vertex, live);
}

// The size is the same whichever of the two is named first: the differences only change sign. A
// representative's entry names its parentless cluster, which gives the two children's numbers. The
// children's records are not read or written here: their parent links wait for the final pass, and
// nothing reads them before it.
LumoEncoderCluster* LumoEncoder::mergeRepresentatives(uint32_t survivor, uint32_t absorbed, uint8_t* live) {
  noClusters++;
  const uint32_t number = newCluster(survivor);
  LumoEncoderCluster& merged = clusterPool[number];
  merged.size = distanceInVD(positionOf(brep, survivor), positionOf(brep, absorbed));
  merged.firstChild = vertexClusters[survivor].target();
  merged.secondChild = vertexClusters[absorbed].target();
  vertexClusters[survivor] = LumoEncoderVertexEntry::cluster(number);
  vertexClusters[absorbed] = LumoEncoderVertexEntry::forwardedTo(survivor);

  merged.next = clusterList;
  clusterList = number;
  collapseTriangles(*this, merged, absorbed, live);
  return &merged;
}

void LumoEncoder::generateClusterTree() {
  auto phaseEnds = [this](LumoBuildPhase phase) {
    if (phaseHook) phaseHook(phaseContext, phase);
  };
  releaseClusterTree();
  // Corner entries keep a triangle's number in 30 bits, vertex entries a cluster's number in 31: a
  // larger mesh fails as an allocation does.
  if (brep.noTriangles > lumoMaxBuildTriangles || brep.noVertices > lumoMaxBuildVertices)
    lumoRefuseAllocation();
  // The quadric order makes every merge in its collapses (its initial pairs phase), leaving the pair
  // queue empty. The nearest-pair order lists its corners after queueing, as it always has.
  const bool quadric = mergeOrder == lumoQuadricOrder;
  if (quadric)
    newVertexClusters(*this);
  else
    generateClusterOctree();
  phaseEnds(lumoOctreePhase);
  uint8_t* live = new uint8_t[brep.noTriangles];
  std::memset(live, liveBit, brep.noTriangles);
  if (quadric) {
    listCorners(*this);
    collapseByQuadricError(live);
  }
  clearPairQueue();
  prunePairs = prunesPairSearch();
  if (!quadric) newClusterOctreeBorderingPair(octree, octree);
  phaseEnds(lumoInitialPairsPhase);
  if (!quadric) listCorners(*this);

  uint32_t a, b;
  const uint32_t noMerges = brep.noVertices > 0 ? brep.noVertices - 1 : 0;
  uint32_t merged = 0;
  while (getNearestPair(a, b)) {
    mergePair(*this, a, b, live);
    if (progressHook && (++merged & (progressInterval - 1)) == 0)
      progressHook(progressContext, lumoMergeWork, merged, noMerges);
  }
  if (progressHook) progressHook(progressContext, lumoMergeWork, noMerges, noMerges);

  // When nothing merged (no vertex, one vertex, or all at one position) no tree reaches the
  // single-vertex clusters.
  if (clusterList == lumoNoRecord) clusterPool.release();
  delete[] vertexClusters;
  vertexClusters = nullptr;
  releaseClusterOctree();
  releasePairStorage();
  phaseEnds(lumoMergePhase);

  // The newest merge is the root; what is left on its list are triangles no merge collapsed.
  clusterTree = clusterList;
  liveCornerRuns.release();
  std::vector<uint32_t>().swap(liveRunOfVertex);
  // The live flags have done their work; their bytes serve the final pass.
  if (clusterTree != lumoNoRecord) prepareSplits(*this, live);
  delete[] live;
  clusterTreeBuilt = 1;
  phaseEnds(lumoFinalPassPhase);
}
