// The decoder: it takes a stream in buffers as they arrive, decodes whole packets under a bit budget into
// a cluster tree, a level array and a triangle table, and shows the mesh at a requested triangle count or
// minimum cluster size. A stream is untrusted input: packets that break the stream's order or announce
// more than the header did mark the stream damaged, and decoding stops there.
//
// LumoDecoder.cpp holds the object, the buffer intake, the bit reader, the packet dispatcher and the
// packet decoders; LumoDecoderPaths.cpp the walk down a cluster path with its table and anchors;
// LumoDecoderArrays.cpp the growth of the arrays with the decoded data; LumoDecoderLevels.cpp the
// level-of-detail control.
#pragma once

#include <cstdint>

#include "Lumo.h"

// Corners are named by their word in the triangle table: 4 × triangle + corner (0 to 2), so that a level
// change writes the table through the names directly.
const uint32_t lumoNoCorner = 0xFFFFFFFFu;
const uint32_t lumoNoCluster = 0xFFFFFFFFu;

// An entry of the decoder's path table: the node that a path's first bits lead to, and how many of them.
struct LumoPathTableEntry {
  uint32_t node;
  uint32_t depth;
};

// The nodes that lie at the anchor depths of the path walk (16, 24, ..., 56), found by the bits of their
// path: an open-addressing hash table whose keys are the path's bits below a 1 bit at the node's depth.
struct LumoPathAnchors {
  uint64_t* keys;     // 0: a free slot
  uint32_t* nodes;
  uint32_t capacity;  // a power of two, at least twice the anchors held; 0 before the first
  uint32_t noAnchors;

  LumoPathAnchors() : keys(nullptr), nodes(nullptr), capacity(0), noAnchors(0) {}
  // The node at `depth` whose path is the low `depth` bits of `bits`, 0 when there is none (the root is
  // at no anchor depth).
  uint32_t find(uint64_t bits, unsigned depth) const;
  void insert(uint64_t bits, unsigned depth, uint32_t node);
  void deleteLists();

 private:
  void grow();
};

// A node of the decoded cluster tree. Nodes lie in one array in creation order: the root is node 0 and a
// split appends its two children together, so a split node's second child is its first child + 1.
struct LumoDecoderCluster {
  uint32_t vertex;
  float size;                 // of a split node: the distance between its two children's vertices
  uint32_t corners;           // leaf: first corner of its list (lumoNoCorner: empty);
                              // split node: its first corner in the tree's movedCorners
  uint32_t noCorners;         // leaf: length of its list; split node: corners its split moves
  uint32_t totalNoTriangles;  // of a split node: triangles shown once its split is applied
};

// The decoder's cluster tree and level array as flat arrays, each from the free store. The first
// children are kept apart from the nodes, so that the walk down a cluster path reads 4 bytes per level
// and the upper levels of a large tree stay in the cache.
struct LumoDecoderTree {
  LumoDecoderCluster* clusters;
  uint32_t* firstChildren;    // per node: its first child, 0 for a leaf (the root is nobody's child)
  uint32_t noClusters;
  uint32_t* levels;           // the level array: split nodes in stream order
  uint32_t noLevels;
  uint32_t* movedCorners;     // per split node, from its `corners` on: the corners that go to its
  uint32_t noMovedCorners;    //   second child, which applying or taking back the split moves

  LumoDecoderTree();
  void deleteLists();
};

class LumoDecoder {
 public:
  // Held input and the committed position.
  LumoBitstream* lastBitstream;
  LumoBitstream* firstBitstream;
  unsigned char* bytePtr;
  unsigned char bitPos;
  uint32_t noBits;
  // Read cursor, meaningful inside decodeBitstream only.
  LumoBitstream* readBitstream;
  unsigned char* readEnd;
  unsigned char* readBytePtr;
  unsigned char readBitPos;
  uint32_t bitBudget;
  // Cluster tree and levels. The leaves' corner lists are linked through cornerLinks, one word per
  // corner of the triangle table (3 × triangle + corner), as every corner lies in exactly one leaf.
  LumoDecoderTree tree;
  uint32_t* cornerLinks;
  // The shortcut of the path walk (LumoDecoderPaths.cpp): for every pattern of the first pathTableBits
  // bits of a path, the node they lead to (a leaf, or the node at that depth); none while the tree is
  // small. The last walk's first bits and its depth tell a split where the split node lies.
  LumoPathTableEntry* pathTable;
  unsigned pathTableBits;
  LumoPathAnchors pathAnchors;
  uint64_t pathBits;
  uint32_t pathDepth;
  uint32_t parentCluster;   // the split whose triangles are arriving, or lumoNoCluster
  uint32_t parentNoTriangles;
  uint32_t level;
  uint8_t brepBorrowed;
  LumoBrep brep;
  uint32_t noDecodedTriangles;
  // Level of detail.
  float minParentClusterSize;
  uint32_t requestedNoTriangles;
  uint32_t availableNoTriangles;
  uint32_t maxNoTriangles;
  // Untrusted input.
  uint8_t headerDecoded;
  uint8_t damaged;
  uint8_t ended;            // end tag met (or tree handed over): later input is dropped until reset()
  uint32_t maxNoLevels;     // the header's cluster count: room of the level array
  uint32_t maxNoVertices;   // the header's vertex count: room of the vertex arrays
  // Elements the arrays have room for: they grow with the decoded elements up to the counts above
  // (LumoDecoderArrays.cpp), so that what a header announces costs nothing until the data arrives.
  uint32_t vertexRoom;      // vertices, and per-vertex colours and normals
  uint32_t triangleRoom;    // triangle table and texture coordinates
  uint32_t levelRoom;       // level array
  uint32_t clusterRoom;     // tree nodes and their first children
  uint32_t movedRoom;       // moved corners of the splits
  uint64_t memoryLimit;     // largest total of arrays a header may ask for, in bytes
  // Retry bookkeeping of the packet at the committed position.
  uint32_t packetBudget;    // bits the read cursor could consume when the packet's tag was read
  uint32_t packetNeed;      // fewer bits than this cannot decode that packet; 0 when nothing is known

  static const uint64_t defaultMemoryLimit = uint64_t(4) << 30;

  LumoDecoder();
  virtual ~LumoDecoder();
  LumoDecoder(const LumoDecoder&) = delete;
  LumoDecoder& operator=(const LumoDecoder&) = delete;

  void reset();
  // Takes over a finished tree (its arrays become the decoder's; `handed` is left empty) and borrows
  // the mesh's arrays: the direct hand-off.
  virtual void reset(LumoBrep& brep, LumoDecoderTree& handed);

  void addBitstream(LumoBitstream* bitstream);
  void decodeBitstream();
  void decodeBitstream(unsigned int budget);

  int decodeBit(unsigned int& value, char width);
  int decodeFloat32(float& f);
  int decodeClusterId(uint32_t& cluster);

  virtual int decodeHeaderPacket();
  virtual int decodeVertexPacket();
  virtual int decodeTrianglePacket();
  virtual int decodeMultiTrianglePacket();
  virtual int decodeExtendedPacket();
  void makeLastParentClusterAvailable();
  virtual void update();

  const LumoDecoderTree& getClusterTree() const { return tree; }
  // The split node of level k (k < noLevels).
  const LumoDecoderCluster& levelCluster(uint32_t k) const { return tree.clusters[tree.levels[k]]; }
  LumoBrep* getBrep() { return &brep; }

  unsigned int getMaxNoTriangles() const { return maxNoTriangles; }
  unsigned int getAvailableNoTriangles() const { return availableNoTriangles; }
  unsigned int setAvailableNoTriangles();
  unsigned int setNoTriangles(unsigned int n);
  unsigned int changeNoTriangles(unsigned int delta);
  unsigned int getNoTriangles() const { return requestedNoTriangles; }
  void setMinParentClusterSize(float size);
  float getMinParentClusterSize() const { return minParentClusterSize; }

  // Untrusted input: whether decoding stopped at a packet that broke the stream, and the memory limit
  // for the arrays a header announces (checked before anything is allocated).
  bool isDamaged() const { return damaged != 0; }
  // Whether buffers added now would be kept for decoding; after the end tag or damage they are dropped.
  bool takesInput() const { return !damaged && !ended; }
  void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }
  uint64_t getMemoryLimit() const { return memoryLimit; }

  // Stops decoding for good: frees the held input and drops all later input until reset(). What was
  // decoded before stays as it is. Packet decoders call it for a packet that breaks the stream.
  void markDamaged();

 protected:
  // Word-at-a-time reading inside one buffer: readFast takes an n-bit field (1 to 32, within the
  // budget) when the buffer holds 8 more bytes; peekWindow loads the next bits; skipBits consumes them.
  bool readFast(unsigned int& value, unsigned n);
  unsigned peekWindow(uint64_t& window);
  void skipBits(unsigned n);
  // Read-cursor helpers of the dispatcher.
  void rewindToCommitted();
  int matchTag(LumoPacket packet);
  int dispatchPacket();
  int callPacketDecoder(LumoPacket packet);
  void commitPacket(uint32_t heldBack);
  void finishAtEndTag();
  // Whether the bits still wanted by the packet being read, `rest` beyond the cursor, fit the budget;
  // if not, remembers what the packet needs so that it is not tried again before that many bits are held.
  bool requireBits(uint64_t rest);
  // Path table (LumoDecoderPaths.cpp).
  void notePathTableSplit(uint32_t first);
  void growPathTable(unsigned bits);
  void forgetPathTable();
  // Array room (LumoDecoderArrays.cpp): the first room at the header, then room for element v, t or k.
  void allocateFirstRooms();
  void makeVertexRoom(uint32_t v);
  void makeTriangleRoom(uint32_t t);
  void makeLevelRoom(uint32_t k);
  void growVertexArrays(uint32_t room);
  void growTriangleArrays(uint32_t room);
  void growLevelArray(uint32_t room);
  void makeClusterRoom(uint32_t n);
  void makeMovedRoom(uint64_t n);
  // Packet-decoding steps.
  int decodeVertexFields(uint32_t v);
  int splitCluster(uint32_t parent, uint32_t v);
  void pushCorner(uint32_t cluster, uint32_t corner);
  // Level-of-detail steps.
  void applyNextSplit();
  void takeBackTopSplit();
  void updateCountMode();
  void updateSizeMode();
  void setShownCount();
};
