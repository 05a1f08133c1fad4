// The encoder: it turns a mesh record into a binary tree of vertex clusters by merging the nearest pair
// of clusters again and again (or, in the quadric order, by collapsing the mesh's edges that change its
// shape least), and writes the tree coarsest first as a bit-packed stream or hands it
// straight to a decoder. The implementation is split by concern: LumoEncoder.cpp (object and records),
// LumoEncoderOctree.cpp, LumoEncoderPairQueue.cpp, LumoEncoderQuadric.cpp, LumoEncoderClusterTree.cpp,
// LumoEncoderWriter.cpp, LumoEncoderHandOff.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Lumo.h"
#include "LumoOutOfMemory.h"
#include "LumoReleasingMemory.h"

class LumoDecoder;

// The records of a tree build (clusters, split triangles, corner entries) live in the encoder's
// LumoRecordBlocks and name each other by their numbers there: 32-bit links instead of pointers and
// no allocation per record, so that a tree of a few million vertices costs a few hundred bytes a vertex
// and goes back to the allocator in a handful of frees. Number 0 stands for none.
const uint32_t lumoNoRecord = 0;

// One word per vertex during a tree build: the number of the parentless cluster that the vertex
// represents, or, once its cluster has been absorbed, the vertex whose cluster absorbed it (whose entry
// to follow), with the top bit set. A build takes at most lumoMaxBuildVertices vertices, so that both
// fit in 31 bits.
struct LumoEncoderVertexEntry {
  uint32_t word;

  bool forwarded() const { return (word >> 31) != 0; }
  uint32_t target() const { return word & 0x7FFFFFFFu; }
  static LumoEncoderVertexEntry cluster(uint32_t number) { return {number}; }
  static LumoEncoderVertexEntry forwardedTo(uint32_t vertex) { return {vertex | 0x80000000u}; }
};

const uint32_t lumoMaxBuildVertices = 1u << 30;

// A triangle that a merge collapses, that is, that the split of the merged cluster restores. There are
// about two per vertex and they are all kept until the stream is written, so one packs into 12 bytes:
// the triangle shares its word with the corner lying in the first child (a build takes fewer than 2^30
// triangles), the third cluster with the orientation (cluster numbers take 31 bits), and the corner
// lying in the second child follows from those two.
struct LumoEncoderSplitTriangle {
  uint32_t triangleAndFirstCorner;    // triangle << 2 | corner lying in the first child
  uint32_t thirdAndOrientation;       // parentless cluster of the third corner at the merge | orientation << 31
  uint32_t next;                      // the next split triangle of the same merge

  uint32_t triangle() const { return triangleAndFirstCorner >> 2; }
  uint8_t firstCorner() const { return uint8_t(triangleAndFirstCorner & 3); }
  // 1 when, in the triangle's winding, the second child's corner follows the first child's.
  uint8_t orientation() const { return uint8_t(thirdAndOrientation >> 31); }
  uint8_t secondCorner() const { return uint8_t((firstCorner() + (orientation() ? 1 : 2)) % 3); }
  uint8_t thirdCorner() const { return uint8_t(3 - firstCorner() - secondCorner()); }
  uint32_t thirdCluster() const { return thirdAndOrientation & 0x7FFFFFFFu; }
  static LumoEncoderSplitTriangle of(uint32_t triangle, uint8_t firstCorner, uint8_t secondCorner,
                                     uint32_t thirdCluster, uint32_t next) {
    const uint32_t orientation = secondCorner == (firstCorner + 1) % 3 ? 1 : 0;
    return {triangle << 2 | firstCorner, thirdCluster | orientation << 31, next};
  }
};

// One entry of a split corner list: after the final pass, the corners a cluster's split hands to its
// children, with the side each one takes. There are a dozen or more per vertex, so an entry packs into
// 8 bytes: the triangle shares its word with the corner (a build takes fewer than 2^30 triangles), the
// link with the side (a pool of entries numbers fewer than 2^31).
struct LumoEncoderCorner {
  uint32_t triangleAndCorner;   // triangle << 2 | corner
  uint32_t nextAndSide;         // the next entry's number (lumoNoRecord at the end) | side << 31

  uint32_t triangle() const { return triangleAndCorner >> 2; }
  uint8_t corner() const { return uint8_t(triangleAndCorner & 3); }
  uint32_t next() const { return nextAndSide & 0x7FFFFFFFu; }
  uint8_t side() const { return uint8_t(nextAndSide >> 31); }
  void setSide(uint8_t side) { nextAndSide = next() | uint32_t(side) << 31; }
};

const uint32_t lumoMaxBuildTriangles = 1u << 30;

// Records of one tree build taken one by one from blocks that never move, numbered from 1 in the
// order they are taken, and released all at once: no allocation per record, and records made one
// after the other lie side by side. Numbers are `numberBits` bits; a build that would need more records
// fails as an allocation does.
template <typename Record, unsigned numberBits = 32>
class LumoRecordBlocks {
 public:
  Record& operator[](uint32_t number) { return blocks[number >> blockBits][number & (blockSize - 1)]; }
  const Record& operator[](uint32_t number) const {
    return blocks[number >> blockBits][number & (blockSize - 1)];
  }
  uint32_t take() {
    if ((used & (blockSize - 1)) == 0) addBlock();
    return used++;
  }
  void release() {
    std::vector<std::unique_ptr<Record[]>>().swap(blocks);
    used = 0;
  }

 private:
  static const uint32_t blockBits = 12;
  static const uint32_t blockSize = 1u << blockBits;
  // Number 0 is never handed out, so that it can stand for none.
  void addBlock() {
    if (blocks.size() >= (uint64_t(1) << numberBits) / blockSize) lumoRefuseAllocation();
    blocks.emplace_back(new Record[blockSize]);
    if (used == 0) used = 1;
  }
  std::vector<std::unique_ptr<Record[]>> blocks;
  uint32_t used = 0;
};

typedef LumoRecordBlocks<LumoEncoderCorner, 31> LumoEncoderCornerPool;

// Puts a new entry in front of the corner list `list` and returns its number, the list's new head.
inline uint32_t pushCorner(LumoEncoderCornerPool& pool, uint32_t list, uint32_t triangle, uint8_t corner,
                           uint8_t side) {
  uint32_t number = pool.take();
  pool[number] = {triangle << 2 | corner, list | uint32_t(side) << 31};
  return number;
}

// The side of every entry of the split corner lists, in the order the writer sends them: split by split
// newest merge first, each list in list order. The final pass finds the sides in exactly that order,
// so it packs them here as it goes, a bit an entry, and the writer takes each list's bits in 32-bit
// groups instead of walking the list's scattered entries again. A list's length is a byte of
// `lengths`; a length of 255 or more is a 255 there and the length itself next in `longLengths`.
class LumoSplitSides {
 public:
  void add(uint8_t side) {
    if ((noBits & 31) == 0) words.push_back(0);
    words.back() |= uint32_t(side) << (noBits & 31);
    noBits++;
  }
  // Closes the list whose sides were added since the last call.
  void endList() {
    const size_t length = noBits - listStart;
    lengths.push_back(uint8_t(length < 255 ? length : 255));
    if (length >= 255) longLengths.push_back(uint32_t(length));
    listStart = noBits;
  }
  // Gives back the room the arrays grew into beyond what they hold: the run lives on beside the
  // stream being written, where an encoding's memory peaks.
  void trim() {
    words.shrink_to_fit();
    lengths.shrink_to_fit();
    longLengths.shrink_to_fit();
  }
  bool empty() const { return lengths.empty(); }
  void release() { *this = LumoSplitSides(); }

  // Reads the lists back in the order they were added.
  class Reader {
   public:
    explicit Reader(const LumoSplitSides& sides) : sides(sides) {}
    uint32_t nextLength() {
      const uint8_t length = sides.lengths[list++];
      return length < 255 ? length : sides.longLengths[longList++];
    }
    // The next n sides (1 to 32), the first in the lowest bit.
    uint32_t take(unsigned n) {
      const size_t word = bit >> 5;
      const unsigned offset = unsigned(bit & 31);
      uint64_t window = sides.words[word] >> offset;
      if (offset + n > 32) window |= uint64_t(sides.words[word + 1]) << (32 - offset);
      bit += n;
      return uint32_t(window) & mask[n];
    }

   private:
    const LumoSplitSides& sides;
    size_t bit = 0;
    size_t list = 0;
    size_t longList = 0;
  };

 private:
  std::vector<uint32_t> words;
  size_t noBits = 0;
  size_t listStart = 0;
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> longLengths;
};

// A run of items written once in order and read once in order, kept in blocks of 4096 that the reader
// gives back as it passes them: the run shrinks as the stream it serves grows. The final pass lays out
// in such runs what the writer reads split by split, so that the writer reads on in sequence instead
// of across the mesh's arrays.
template <typename Item>
class LumoConsumedRun {
 public:
  void add(const Item& item) {
    if ((noItems & (blockItems - 1)) == 0) blocks.emplace_back(new Item[blockItems]);
    blocks.back()[noItems & (blockItems - 1)] = item;
    noItems++;
  }
  size_t size() const { return noItems; }
  bool empty() const { return noItems == 0; }
  const Item& operator[](size_t k) const { return blocks[k >> blockBits][k & (blockItems - 1)]; }
  void release() { *this = LumoConsumedRun(); }

  // Reads the run once from the start, looking ahead as far as it likes; the run is empty afterwards.
  class Reader {
   public:
    explicit Reader(LumoConsumedRun& run) : run(run) {}
    ~Reader() { run.release(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool has(size_t ahead) const { return next + ahead < run.noItems; }
    const Item& peek(size_t ahead) const { return run[next + ahead]; }
    // The next item, which stays in place until the following take: a block is given back once the
    // first item after it is taken.
    const Item& take() {
      if (next != 0 && (next & (blockItems - 1)) == 0) run.blocks[(next >> blockBits) - 1].reset();
      return run[next++];
    }

   private:
    LumoConsumedRun& run;
    size_t next = 0;
  };

 private:
  static const unsigned blockBits = 12;
  static const size_t blockItems = size_t(1) << blockBits;
  std::vector<std::unique_ptr<Item[]>> blocks;
  size_t noItems = 0;
};

// The texture coordinates of the restored triangles, in the order the writer sends them: split by split
// newest merge first, each split's triangles in list order, each triangle's three (u, v) pairs in the
// packet's corner order. The final pass reaches the triangles in that order with their records in hand.
typedef std::array<float, 6> LumoTriangleTexCoords;
typedef LumoConsumedRun<LumoTriangleTexCoords> LumoSplitTexCoords;

// The vertices the writer names at each split, in its order, split by split newest merge first: the
// brought-back vertex (the second child's) in `splitVertices`, and each restored triangle's third
// cluster's vertex, in list order, in `thirdVertices`. The final pass writes both children's and every
// third cluster's records as it goes, so it reads their vertices at no cost; the writer then reads
// them in sequence instead of one cluster record (a cache miss on large trees) before each, and can
// fetch the vertex's attributes and path slot some splits ahead.
struct LumoSplitVertices {
  LumoConsumedRun<uint32_t> splitVertices;
  LumoConsumedRun<uint32_t> thirdVertices;

  bool empty() const { return splitVertices.empty(); }
  void release() { *this = LumoSplitVertices(); }
};

// Whether a stream of the mesh carries texture coordinates, and a restored triangle's added to a run,
// as the writer sends them (LumoEncoderWriter.cpp).
bool lumoStreamCarriesTexture(const LumoBrep& brep);
void lumoAddTexCoords(const LumoBrep& brep, const LumoEncoderSplitTriangle& split, LumoSplitTexCoords& run);

// The live corners of one cluster during a tree build: `count` words, each triangle << 2 | corner.
struct LumoLiveCorners {
  const uint32_t* corners;
  uint32_t count;
};

// A node of the cluster tree, its links numbers in LumoEncoder::clusterPool. The writer reads it, and
// the hand-off copies the tree into the decoder's arrays.
struct LumoEncoderCluster {
  uint32_t vertex;
  float size;
  uint32_t splitCorners;     // in LumoEncoder::splitCornerPool
  uint32_t splitTriangles;   // in LumoEncoder::splitTrianglePool
  uint32_t firstChild;
  uint32_t secondChild;
  uint32_t parent;
  uint32_t next;             // in clusterList: the next older merged cluster
};

// Octree over the vertex positions. Its nodes are named by 32-bit numbers, leaves first: vertex k's
// leaf is number (number of vertices - k), the order of insertion, and the cells follow in the order
// they are made. A node's kind is told by its number; its flags stand in one table by number
// (LumoEncoder::octreeFlags), the only thing the pair queue reads to tell whether an entry is dropped.
enum : uint8_t {
  lumoOctreeLeaf = 1,
  lumoOctreeActive = 2,
  lumoOctreeChainExpanded = 4,
  lumoOctreeChainMember = 8,     // a leaf behind a chain head, reached only through the head
  lumoOctreeChainDrained = 16,   // a chain head whose members have all been merged into it
};

// A cell is active while an active leaf stands below it, so that the pair queue can drop entries of
// cells in which nothing is left to merge.
struct LumoClusterOctreeCell {
  uint32_t children[8];     // node numbers, lumoNoRecord for none; slot = 4 × (x half) + 2 × (y half) + (z half)
  uint32_t parent;          // lumoNoRecord for the root
  uint32_t noActiveLeaves;  // active leaves standing in the subtree
  float boxMin[3];
  float boxMax[3];
};

// A leaf's box is its vertex's position, read from the mesh.
struct LumoClusterOctreeLeaf {
  uint32_t cluster;          // the parentless cluster it stands for, in LumoEncoder::clusterPool
  uint32_t nextCoincident;   // the next leaf of its chain
  uint32_t parent;           // lumoNoRecord for leaves behind a chain head
};

// One entry of the nearest-pair queue: two octree nodes, by their numbers, and the distance of their
// boxes, which orders the entry.
struct LumoClusterOctreePair {
  float distance;
  uint32_t first;
  uint32_t second;
};

// An entry as the queue stores it: the distance, then the two node numbers in `numberBytes` bytes
// each, low byte first. The queue is the largest part of a tree build's peak memory, and an octree of
// fewer than 2^24 nodes (a mesh of up to about ten million vertices) needs only 3 bytes a number:
// 10 bytes an entry instead of 12.
template <unsigned numberBytes>
struct LumoPackedPair {
  unsigned char bytes[4 + 2 * numberBytes];

  float distance() const {
    float d;
    std::memcpy(&d, bytes, sizeof(d));
    return d;
  }
  LumoClusterOctreePair unpacked() const { return {distance(), number(4), number(4 + numberBytes)}; }
  static LumoPackedPair packed(const LumoClusterOctreePair& pair) {
    LumoPackedPair entry;
    std::memcpy(entry.bytes, &pair.distance, sizeof(pair.distance));
    for (unsigned k = 0; k < numberBytes; k++) {
      entry.bytes[4 + k] = uint8_t(pair.first >> 8 * k);
      entry.bytes[4 + numberBytes + k] = uint8_t(pair.second >> 8 * k);
    }
    return entry;
  }

 private:
  uint32_t number(unsigned at) const {
    uint32_t value = 0;
    for (unsigned k = 0; k < numberBytes; k++) value |= uint32_t(bytes[at + k]) << 8 * k;
    return value;
  }
};

// The phases of a tree build in the order they end, as reported to LumoEncoder::phaseHook.
enum LumoBuildPhase : int {
  lumoOctreePhase = 0,
  lumoInitialPairsPhase = 1,
  lumoMergePhase = 2,        // corner lists, merging, and the release of octree and vertex table
  lumoFinalPassPhase = 3,
  lumoNoBuildPhases = 4,
};

// Which search the pair queue runs; the setting is LumoEncoder::pairSearch. The two differ in a
// cell all of whose leaves have been absorbed. The literal search keeps such a cell in the search:
// its entries are refined down to its leaves like any other, and only entries naming an absorbed
// leaf are dropped. That follows the search rules exactly, so that among entries at equal distances
// the heap gives the order those rules give, and with it their stream; but it is QUADRATIC, about
// 0.2 n² queue operations for n vertices (8192 vertices take seconds, 36k three minutes). The
// pruned search drops the entries of such a cell at once and stays near n log n; where distances
// tie (on symmetric and CAD-like meshes, at every scale) its streams differ from the literal ones.
//
// By size, the default, a mesh of at most lumoLiteralSearchMaxVertices vertices (coincident ones
// counted) is searched literally and a larger one pruned: a fixed rule, so that the same mesh always
// gives the same stream. The quadric merge order runs no pair search at all. Set lumoPairSearchLiteral for the exact stream of a larger mesh
// (and wait), lumoPairSearchPruned for a fast build of a small one.
enum LumoPairSearch : uint8_t {
  lumoPairSearchBySize = 0,
  lumoPairSearchLiteral = 1,
  lumoPairSearchPruned = 2,
};

const uint32_t lumoLiteralSearchMaxVertices = 8192;

// How the tree build chooses each merge and its survivor. Both write the same stream format: any
// sequence of merges of two parentless clusters, each keeping one of the two representative vertices,
// is a valid tree.
enum LumoMergeOrder : uint8_t {
  lumoNearestPairOrder = 0,   // the nearest pair of clusters; the vertex farther from the origin survives
  lumoQuadricOrder = 1,       // the edge collapse that changes the surface least, then nearest pairs
};

// Which version of the quadric order's double arithmetic a tree build runs. Both give the same costs
// bit for bit, and so the same stream; the generic version is kept selectable so that it stays tested
// on processors that have the wider one.
enum LumoQuadricArithmetic : uint8_t {
  lumoArithmeticByProcessor = 0,  // four lanes (AVX2) where the processor has them, else the generic
  lumoArithmeticGeneric = 1,      // two lanes (SSE2), as on any x86-64 processor
};

// Whether a triangle of the mesh takes part in a tree build: three different vertices the mesh has.
bool lumoTriangleTakesPart(const int32_t* corners, uint32_t noVertices);

// The long-running work whose progress LumoEncoder::progressHook reports: the merges of a tree build
// (done out of the vertices less one) and the splits that getBitstream writes (done out of all splits).
enum LumoProgressWork : int {
  lumoMergeWork = 0,
  lumoWriteWork = 1,
};

// Process-wide scratch: the axis gaps of the latest box distance.
extern float dx, dy, dz;

class LumoEncoder {
 public:
  // Octree: its nodes, and insertion.
  uint32_t octree;          // the root cell, lumoNoRecord while there is none
  uint32_t octreeNoLeaves;  // the number of vertices it was built for
  LumoRecordBlocks<LumoClusterOctreeCell> octreeCells;
  LumoRecordBlocks<LumoClusterOctreeLeaf> octreeLeaves;
  std::vector<uint8_t> octreeFlags;   // by node number
  uint32_t* insertSlot;
  float insertPoint[3];
  float cellCentre[3];
  float cellMin[3];
  float cellMax[3];
  // Pair queue: a binary min-heap of entries in level order from 1 (the heap children of entry k
  // are 2k and 2k + 1). Entries are 10 or 12 bytes with everything the sifts and a removal read: a
  // literal search of a few thousand vertices keeps hundreds of thousands queued, and every level of a
  // sift or lookup outside the cache costs. The queue runs deepest early in a build; its storage hands
  // back its pages as it shrinks, so that they are not still resident when the tree's records have
  // grown (LumoReleasingMemory.h). One of the two heaps serves an octree, by its number of nodes.
  LumoReleasingArray<LumoPackedPair<3>> pairHeap;
  LumoReleasingArray<LumoPackedPair<4>> widePairHeap;
  bool widePairs;   // whether the octree's node numbers need widePairHeap
  // Which search a tree build runs (set by the caller before the build; lumoPairSearchBySize unless
  // set), and whether the current build prunes (decided from it as the build starts).
  LumoPairSearch pairSearch;
  bool prunePairs;
  // The mesh; the encoder never owns its arrays.
  LumoBrep brep;
  // Cluster tree: the records by number, the root and the newest merge (the head of the merged clusters
  // in clusterList order), lumoNoRecord while there is none.
  LumoEncoderVertexEntry* vertexClusters;
  LumoRecordBlocks<LumoEncoderCluster> clusterPool;
  LumoRecordBlocks<LumoEncoderSplitTriangle> splitTrianglePool;
  LumoEncoderCornerPool splitCornerPool;
  // The corner lists' sides as the final pass found them, for the writer; released with the records.
  // A tree whose records are made otherwise (by hand) leaves it empty, and the writer then takes the
  // sides from the records.
  LumoSplitSides splitSides;
  // The restored triangles' texture coordinates as the final pass packs them for the writer, which
  // consumes the run. Left empty (by a tree made by hand, or once written), it is packed from the records
  // as the writer starts.
  LumoSplitTexCoords splitTexCoords;
  // The vertices each split names, as the final pass found them for the writer, which consumes the
  // runs. Left empty (by a tree made by hand, or once written), they are read from the records as the
  // writer starts.
  LumoSplitVertices splitVertices;
  // The live corners of the parentless clusters during a tree build, a run of words each: the owning
  // cluster's vertex, the number of corners, then each corner as triangle << 2 | corner in list order. Every
  // merge appends its new cluster's run and leaves its children's behind; once the runs left behind
  // outweigh half those in use, the runs in use slide down over them and the pages beyond go back, so
  // that the lists cost what the live triangles need (a few corners a vertex early on, next to none
  // by the end) and each list lies in one piece. Word 0 is unused, so that 0 stands for no run.
  LumoReleasingArray<uint32_t> liveCornerRuns;
  size_t liveRunWords;                  // words of the runs in use
  // By vertex, the run of the parentless cluster the vertex represents (0 for none): parentless
  // clusters have vertices of their own, and a table by vertex costs 4 bytes a vertex during the build
  // where a field of the cluster record would cost 4 bytes a cluster, two a vertex, until the stream is
  // written.
  std::vector<uint32_t> liveRunOfVertex;
  // A parentless cluster's live corners, in its run; valid until the next merge moves the runs.
  LumoLiveCorners liveCornersOf(const LumoEncoderCluster& cluster) const;
  // The same by the cluster's vertex, read without the cluster record: the quadric order asks for
  // the corners of a representative on nearly every collapse it weighs.
  LumoLiveCorners liveCornersOfVertex(uint32_t vertex) const {
    if (vertex >= liveRunOfVertex.size() || liveRunOfVertex[vertex] == 0) return {nullptr, 0};
    const uint32_t* run = &liveCornerRuns[liveRunOfVertex[vertex]];
    return {run + 2, run[1]};
  }
  uint32_t clusterTree;
  uint8_t clusterTreeBuilt;
  uint32_t noClusters;
  uint32_t clusterList;
  // Stream writer.
  LumoBitstream* writeBitstream;
  uint32_t bitstreamSize;
  unsigned char* writeEnd;
  unsigned char* writeBytePtr;
  uint8_t writeBitPos;
  std::vector<uint8_t> pathScratch;   // the bits of one cluster path, deepest level first
  // Measurement: when set, called at the end of every phase of generateClusterTree.
  void (*phaseHook)(void* context, int phase);
  void* phaseContext;
  // The merge order of the next tree build (a LumoMergeOrder); setBrep leaves it as it is.
  uint8_t mergeOrder;
  // The version of the quadric order's arithmetic (lumoArithmeticByProcessor unless set).
  LumoQuadricArithmetic quadricArithmetic;
  // Progress: when set, called every few thousand merges and splits written, and once when the work
  // is done, with the amounts of LumoProgressWork.
  void (*progressHook)(void* context, int work, uint32_t done, uint32_t total);
  void* progressContext;
  static const uint32_t progressInterval = 4096;   // a power of two

  LumoEncoder();
  ~LumoEncoder();
  LumoEncoder(const LumoEncoder&) = delete;
  LumoEncoder& operator=(const LumoEncoder&) = delete;

  void setBrep(LumoBrep& brep);

  // Cluster octree.
  void generateClusterOctree();
  bool isOctreeLeaf(uint32_t node) const { return node <= octreeNoLeaves; }
  LumoClusterOctreeCell& octreeCell(uint32_t node) { return octreeCells[node - octreeNoLeaves]; }
  const LumoClusterOctreeCell& octreeCell(uint32_t node) const { return octreeCells[node - octreeNoLeaves]; }
  LumoClusterOctreeLeaf& octreeLeaf(uint32_t node) { return octreeLeaves[node]; }
  const LumoClusterOctreeLeaf& octreeLeaf(uint32_t node) const { return octreeLeaves[node]; }
  uint32_t leafOfVertex(uint32_t vertex) const { return octreeNoLeaves - vertex; }
  uint32_t vertexOfLeaf(uint32_t node) const { return octreeNoLeaves - node; }
  const float* leafPosition(uint32_t node) const { return brep.vertices + size_t(vertexOfLeaf(node)) * 3; }
  // Takes a leaf whose cluster has been absorbed out of the search; cells left without an active leaf
  // become inactive too.
  void deactivateClusterOctreeLeaf(uint32_t leaf);
  // Releases every node of the octree at once.
  void releaseClusterOctree();
  void gotoChild();
  // Nearest-pair queue (of node numbers).
  void newClusterOctreePair(uint32_t first, uint32_t second);
  void newClusterOctreeBorderingPair(uint32_t a, uint32_t b);
  int getNearestPair(uint32_t& first, uint32_t& second);
  // Whether a tree build of the current mesh prunes its search, by `pairSearch`.
  bool prunesPairSearch() const;
  size_t noQueuedPairs() const {
    const size_t size = widePairs ? widePairHeap.size() : pairHeap.size();
    return size ? size - 1 : 0;
  }
  // The queued entry at heap place k, from 1.
  LumoClusterOctreePair queuedPair(size_t k) const {
    return widePairs ? widePairHeap[k].unpacked() : pairHeap[k].unpacked();
  }
  // Empties the queue, keeping its storage for the next search.
  void clearPairQueue();
  // Empties the queue and frees its storage.
  void releasePairStorage();
  // Cluster tree.
  void generateClusterTree();
  LumoEncoderCluster* getCluster(unsigned int vertex);
  // The number of the cluster getCluster returns.
  uint32_t getClusterNumber(unsigned int vertex) const;
  // A new cluster record of the vertex, without children, lists or links; returns its number.
  uint32_t newCluster(uint32_t vertex);
  // Merges two parentless clusters (records of clusterPool) into a new one that keeps the survivor's
  // vertex, collapsing the live triangles with corners in both (`live`: one byte per triangle, nonzero
  // while it is live).
  LumoEncoderCluster* mergeClusters(LumoEncoderCluster* survivor, LumoEncoderCluster* absorbed,
                                    uint8_t* live);
  // The same merge named by the two clusters' representative vertices, which reads neither child's
  // record. The children's parent links are written by the final pass of generateClusterTree.
  LumoEncoderCluster* mergeRepresentatives(uint32_t survivor, uint32_t absorbed, uint8_t* live);
  // The quadric order's merges (LumoEncoderQuadric.cpp): along the mesh's edges, cheapest first, until
  // no edge joins two clusters, then nearest pairs of what is left until one cluster is left; no octree
  // takes part. Returns the newest merged cluster, or null when nothing merged.
  LumoEncoderCluster* collapseByQuadricError(uint8_t* live);
  // Stream writer.
  LumoBitstream* getBitstream(unsigned int bufferSize);
  void encodeBit(unsigned int value, char width);
  void encodeFloat32(float f);
  void encodeClusterId(uint32_t cluster);
  // Direct hand-off.
  void initDecoder(LumoDecoder* decoder);

 protected:
  // encodeBit for a field whose bytes all lie in the current buffer.
  void encodeWithinBuffer(unsigned int value, unsigned int n);
  // Releases the tree the encoder owns, if any, with every record of a build, and clears the built flag.
  void releaseClusterTree();
};
