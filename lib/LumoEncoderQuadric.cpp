// The quadric merge order: half-edge collapses chosen by the quadric error metric. Every vertex carries
// the sum of the squared distances to the planes of its triangles, weighted by their areas, plus planes
// that stand upright on open borders so that the outline keeps its shape, and, for meshes coloured per
// vertex, the colour error of showing the survivor's colour (AttributeQuadrics). Collapsing an edge
// moves one end onto the other, which is a merge of the two clusters that keeps the other's vertex; its
// cost is the two ends' summed quadric at the kept position, and the cheaper direction decides which
// vertex survives. A collapse that would flip a triangle or squeeze one into a needle, or move a vertex
// of a texture seam off its seam, is put off until its neighbourhood changes, and forced only when
// nothing else is left. Seams are kept by that rule rather than by weight: a vertex slides along its
// seam at the cost of the shape alone, so the texture's charts keep their edges without the surface
// paying for it in the rest of the mesh. The summed quadric does not see how far a cluster that has
// moved again and again now lies from the surface, so each cluster also keeps a bound on that distance,
// and a collapse costs at least a share of its bound squared over its area; a collapse whose new
// triangles stand off the surface its old ones covered is charged that distance too, and at the lowest
// counts so is one whose old triangles stand off its new ones. There too a collapse that would move
// farther than any taken so far pays for at least two average clusters' area, whatever the area of its
// own.
//
// An edge keeps joining two clusters after its triangles have collapsed, so that a part of the mesh
// collapses into one cluster by its own edges. Vertices at one position merge first, and vertices that
// no triangle uses join their nearest used vertex next, both at no cost to any level's shape. What no
// edge joins (separate parts) then merges by nearest pairs, and vertices without a finite position last.
//
// Every merge goes through the tree build's own merge (LumoEncoder::mergeClusters, entered by the two
// representative vertices as mergeRepresentatives), so corner lists, split triangles and the final
// pass are those of the nearest-pair order. The nearest pairs are found here, over the few clusters
// the collapses leave, rather than by the octree's pair search over every vertex: that octree, kept
// current through tens of thousands of collapses and then searched through cells all absorbed, cost
// about a fifth of the build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <vector>

#include "LumoEncoder.h"

namespace {

const uint32_t none = std::numeric_limits<uint32_t>::max();

// Upright planes on open borders count this many times the edge's length squared.
const double borderWeight = 3.0;
// A collapse may not leave a triangle of worse shape than this (4√3 area over the squared edge lengths:
// 1 for an equilateral triangle, 0 for a needle) unless the triangle was about as thin before.
const double needleQuality = 0.1;
// A full swing of a colour component costs as much as a distance of this fraction of the mesh's
// diagonal. Colour seams then hold while the surface offers cheaper collapses elsewhere, and smooth
// colour gradients barely change the order (on cow.iv its levels' distances stay within 1 %).
const double colourDistance = 0.01;
// A collapse costs at least this many times the square of its distance bound (QuadricCollapse::examine)
// times the area its two clusters stand for: a collapse whose summed quadric is small but that leaves
// one vertex far from the surface waits for the order to reach that distance. Stronger weights (0.7 and
// more) met more of the peers' maxima but lost spot.iv's at a sixteenth of its triangles.
const double boundWeight = 0.5;
// Below this share of the clusters the order starts from, and below this many clusters at most, a
// collapse is also charged how far its fan before the move lies from its fan after (QuadricCollapse::
// examine). There it met spot.iv's RMS at 1/64; from higher up it lost spot.iv's RMS at 1/16, and
// charged from a twelfth or less of the clusters it no longer met the one at 1/64. On large meshes the
// levels that it serves lie far below a quarter; the cap keeps its price on them to a thousand or so
// collapses.
const uint32_t foldChargeShare = 4;
const uint32_t foldChargeClusters = 1024;
// Below this share of the clusters the order starts from, a collapse whose charged bound exceeds every
// charged bound taken so far pays its bound's share on no less than the area of this many average
// clusters (the mesh's area over the clusters left). The share weighs a collapse by its own clusters'
// area, and at the lowest counts the quadric has kept small features whose clusters stand for a
// fraction of an average one, so their collapses were cheap however far they moved: horse.iv's ear
// and a small feature of its head, which set its maximum at 1/64. Only a collapse that would raise
// the worst distance taken so far pays it. With the fold measured at the edges' middles alone, every
// weight and gate tried lost fandisk.iv's maximum at 1/64 instead: the collapses round a crease became
// dearer and one whose fold the middles underestimate went first (QuadricCollapse::farthestAlongEdges2).
const uint32_t floorShare = 32;
const double floorClusters = 2;

// The hot arithmetic that QuadricCollapse's AVX2 build must take in. GCC's `flatten` inlines a
// function's whole call tree; clang's (14) inlines only the calls in the function's own body, which left
// the candidates' costs and the distances to triangles out of line, and generic, under clang. Forced
// under GCC as well, they cost it instructions (its own inlining then left other callees out).
#if defined(__clang__)
#define LUMO_INTO_AVX2 __attribute__((always_inline))
#else
#define LUMO_INTO_AVX2
#endif

typedef double Vec3[3];
// A value for each end of an edge, worked out side by side: each lane rounds as a lone double would.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

// A vertex's position in double precision, read from the mesh's floats where it is needed. Floats
// convert to doubles exactly, so every cost and comparison is what a double copy of the positions gave,
// at half the bytes a vertex to read. Bound to a name wherever a pointer to it must outlive the
// expression that reads it.
struct Point {
  double xyz[3];
  operator const double*() const { return xyz; }
};

Point pointOf(const float* vertices, uint32_t v) {
  const float* p = vertices + 3 * size_t(v);
  return {{p[0], p[1], p[2]}};
}

// Starts loading the cache lines of `bytes` bytes from `first`, a record or run that spans at most two:
// its first and its last byte's.
void prefetchSpan(const void* first, size_t bytes) {
  __builtin_prefetch(first);
  __builtin_prefetch(static_cast<const char*>(first) + bytes - 1);
}

void difference(const double* a, const double* b, double* d) {
  for (int i = 0; i < 3; i++) d[i] = a[i] - b[i];
}

void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The squared distance from p to the triangle with corners t, by the region of the triangle's plane
// that p projects into (a corner, an edge or the inside); ab, ac and ap are t1 - t0, t2 - t0 and p - t0,
// as `difference` computes them. Inline, so that the shape checks' differences stay in registers.
LUMO_INTO_AVX2 inline double distance2ToTriangle(const double* p, const double* const* t, const double* ab,
                                                  const double* ac, const double* ap) {
  Vec3 closest;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto at = [&](double v, double w) LUMO_INTO_AVX2 {
    for (int i = 0; i < 3; i++) closest[i] = t[0][i] + v * ab[i] + w * ac[i];
    Vec3 d;
    difference(p, closest, d);
    return dot(d, d);
  };
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  Vec3 bp;
  difference(p, t[1], bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  Vec3 cp;
  difference(p, t[2], cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denominator = va + vb + vc;
  if (!(denominator != 0)) return at(0, 0);
  return at(vb / denominator, vc / denominator);
}

// The same, the differences worked out here.
LUMO_INTO_AVX2 double distance2ToTriangle(const double* p, const double* const* t) {
  Vec3 ab, ac, ap;
  difference(t[1], t[0], ab);
  difference(t[2], t[0], ac);
  difference(p, t[0], ap);
  return distance2ToTriangle(p, t, ab, ac, ap);
}

// The sum of weighted squared distances to planes n·p + d = 0: the symmetric matrix Σ w n nᵀ (xx, xy,
// xz, yy, yz, zz), the vector Σ w d n and the scalar Σ w d². Value-initialised, as a vector's new
// entries are, it is zero; declared plainly it is left unfilled, for a triangle's planes (a zero fill
// of them took more instructions than their additions saved on a mesh without colours).
struct Quadric {
  double q[10];

  // The plane n·p + d = 0 weighed by w, for adding to several quadrics at the cost of one.
  // Worked out two entries at a time, each product in the lone doubles' order: (w n_i) n_j, (w d) n_i
  // and (w d) d.
  static Quadric ofPlane(const double* n, double d, double w) {
    const Pair xy = {n[0], n[1]}, wxy = w * xy;
    const double wz = w * n[2], wd = w * d;
    const Pair products[5] = {wxy[0] * xy, wxy * Pair{n[2], n[1]}, Pair{wxy[1], wz} * n[2], wd * xy,
                              wd * Pair{n[2], d}};
    Quadric plane;
    std::memcpy(plane.q, products, sizeof plane.q);
    return plane;
  }
  void addPlane(const double* n, double d, double w) { add(ofPlane(n, d, w)); }
  void add(const Quadric& other) {
    for (int i = 0; i < 10; i++) q[i] += other.q[i];
  }
  // The quadric's value at p and at r, side by side: an edge's two directions are priced together.
  Pair atBoth(const double* p, const double* r) const {
    const Pair x = {p[0], r[0]}, y = {p[1], r[1]}, z = {p[2], r[2]};
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + q[3] * y * y + 2 * q[4] * y * z +
           q[5] * z * z + 2 * (q[6] * x + q[7] * y + q[8] * z) + q[9];
  }
};

// One candidate collapse: `absorbed` moves onto `survivor`.
struct Candidate {
  double cost;
  uint32_t survivor;
  uint32_t absorbed;
  bool bounded = false;  // its cost holds the distance bound already
};

// Orders the queue cheapest first, and fully, so that every build of a mesh makes the same tree: among
// equal costs (flat regions) the shorter edge goes first. The length is found from the edge's ends
// when two costs tie rather than kept with every candidate.
struct Later {
  const float* vertices;  // three a vertex

  bool operator()(const Candidate& x, const Candidate& y) const {
    if (x.cost != y.cost) return x.cost > y.cost;
    const double xLength2 = length2(x), yLength2 = length2(y);
    if (xLength2 != yLength2) return xLength2 > yLength2;
    if (x.survivor != y.survivor) return x.survivor > y.survivor;
    return x.absorbed > y.absorbed;
  }

  // The squared length of the candidate's edge, infinite where it is not finite.
  double length2(const Candidate& c) const {
    Vec3 edge;
    difference(pointOf(vertices, c.survivor), pointOf(vertices, c.absorbed), edge);
    const double length2 = dot(edge, edge);
    return std::isfinite(length2) ? length2 : std::numeric_limits<double>::infinity();
  }
};

// An edge's part in the collapses.
enum EdgeState : uint8_t { edgeQueued, edgePostponed, edgeGone };

// The queued collapses, cheapest on top, at most one candidate per edge of the mesh, in two tiers: a
// heap of the cheapest and buckets of all the others by key, each entry's place kept by edge, so that
// a collapse updates the candidates of the edges around it where they stand and drops those it joins.
// (A heap without places must leave outdated candidates in as stale entries: they made nine in ten of
// all entries taken.) A heap of every edge, a few hundred thousand entries of 8 bytes and more than a
// core's second-level cache, waited on memory in its deep sifts, for entries that mostly never came
// near its top before their next update. So the heap holds only the entries whose key lies in a bucket
// below `boundary` (a few hundred on sphere-100k), and the rest wait in arrays by bucket. An entry
// waits in a bucket at or below its key's: an update that raises its key (nearly all do, as clusters
// grow) leaves it where it stands, and one that lowers it below that bucket moves it at once, its
// bucket's last entry filling its place. When the heap runs empty, the lowest bucket that holds entries
// is settled: the entries whose own bucket it is become the heap, and the others go on to their own.
// Moved on every rise instead, an entry cost two stores into lines long out of the cache (its place in
// the old bucket, the place in the record of that bucket's last entry), about once for every edge on
// sphere-100k; settled, half of them move, once each, and the records' lines are fetched ahead. A
// bucket is a range of the float key's bit pattern, which orders keys of one sign as the keys do;
// equal keys share a bucket, and every key in the heap is below every key in the buckets, so the heap's
// top is the cheapest of all, ordered among equal keys by the candidates as before.
//
// The heap is 4-ary, with entries of 8 bytes, a key and an edge, aligned so that a node's four
// children fill half a cache line; the candidate itself, needed only where two keys tie, stays beside
// it by edge. The key is the cost rounded to a float: rounding keeps the order of costs that it tells
// apart, and costs that round to one key are ordered by the candidates, so the order is exactly that
// of the costs in double. (Entries of a double cost took a line for four children, and a line for each
// of the four groups of grandchildren that a sift fetches ahead. Eight children of those aligned to two
// lines took a twentieth fewer cache misses but no time that the shared machine could show.) An edge
// taken off the queue keeps its candidate there, so that a collapse put off needs no store of its own.
class EdgeQueue {
 public:
  explicit EdgeQueue(const Later& order)
      : buckets(bucketCount), occupied((bucketCount + 63) / 64, 0), order(order) {}

  // Each edge's record is written whole as the edge is first queued (append) or left out: filled
  // beforehand as well, the records (24 bytes an edge) were written twice.
  void reserve(uint32_t noEdges) {
    edges.reset(new EdgeRecord[noEdges]);
    states.assign(noEdges, edgeGone);
  }
  // An edge not queued at the start, its ends already in one cluster.
  void leaveOut(uint32_t edge) { edges[edge].listed = outside; }
  // The heap is never empty while a bucket holds an entry (settle), so its top is the queue's.
  bool empty() const { return size == 0; }
  Candidate top() const { return candidateOf(heap[0].edge); }
  uint32_t topEdge() const { return heap[0].edge; }
  // The edge's part in the collapses, a byte by edge: a collapse reads it for every link of its two
  // clusters, gone edges' included, before it reads the records of those that stay. The records, 24
  // bytes an edge, do not stay in a core's second-level cache, where the bytes do: in the record, the
  // state was the first read of each link, and the filter waited on it.
  EdgeState state(uint32_t edge) const { return EdgeState(states[edge]); }
  void setState(uint32_t edge, EdgeState state) { states[edge] = state; }
  // Starts loading the edge's record (it may span two lines), which set and remove read.
  void prefetch(uint32_t edge) const { prefetchSpan(&edges[edge], sizeof(EdgeRecord)); }
  // The edge's latest candidate, queued or not.
  Candidate candidateOf(uint32_t edge) const {
    const EdgeRecord& e = edges[edge];
    return {e.cost, e.survivor, e.absorbed, e.bounded};
  }

  // Queues the edge's candidate, or replaces the one it has queued.
  void set(uint32_t edge, const Candidate& c) {
    const float key = keyOf(c.cost);
    const uint32_t bucket = bucketOf(key);
    EdgeRecord& e = edges[edge];
    if (e.listed < inHeap) {
      keep(edge, c);
      if (bucket >= e.listed) return;  // its bucket is still at or below its key's
      unlink(edge, e.listed);
      enqueue(edge, key, bucket);
    } else if (e.listed == inHeap && bucket < boundary) {
      // An entry can move only the way its candidate did: a dearer one sinks, a cheaper one rises (so
      // too the last entry moved into a removed one's place). Sifting both ways read a parent or the
      // children for nothing and wrote the entry back where it stood.
      const size_t k = e.place;
      const bool dearer = order(c, candidateOf(edge));
      keep(edge, c);
      heap[k].key = key;
      if (dearer)
        siftDown(k);
      else
        siftUp(k);
    } else {
      if (e.listed == inHeap) takeFromHeap(edge);
      keep(edge, c);
      enqueue(edge, key, bucket);
    }
    settle();
  }
  // Queues the edge again with its latest candidate.
  void restore(uint32_t edge) { set(edge, candidateOf(edge)); }

  // Queues without ordering; heapify orders what was appended.
  void append(uint32_t edge, const Candidate& c) {
    keep(edge, c);
    const float key = keyOf(c.cost);
    const uint32_t bucket = bucketOf(key);
    if (bucket < boundary)
      push(edge, key);
    else
      link(edge, bucket);
  }
  void heapify() {
    arrange();
    settle();
  }

  // An entry removed from a bucket stays in it, stale, until the bucket is settled: unlinked at once,
  // it cost the same two stores into cold lines as a move.
  void remove(uint32_t edge) {
    EdgeRecord& e = edges[edge];
    if (e.listed == outside) return;
    const bool inBucket = e.listed < inHeap;
    if (!inBucket) takeFromHeap(edge);
    e.listed = outside;
    if (!inBucket) settle();
  }

 private:
  static const size_t arity = 4;
  static const size_t lineBytes = 64;
  struct alignas(8) Entry {
    float key;
    uint32_t edge;
  };
  // Rounding to nearest never reverses two costs; it may only make them equal. Costs beyond the
  // floats' range all take the infinite key, which keeps that so, as a conversion out of range is
  // left undefined.
  static float keyOf(double cost) {
    return cost <= std::numeric_limits<float>::max() ? float(cost) : std::numeric_limits<float>::infinity();
  }
  // Keys are never negative (a candidate's cost is at least zero, a raised one more than its cost) and
  // never NaN, but may be -0, which is 0. Above the sign, a float's bits order it as its value; the
  // bucket keeps the exponent and the mantissa's top three bits, an eighth of a power of two: almost
  // every update moves a candidate by more than that, and finer buckets only kept the heap smaller.
  static const unsigned bucketShift = 20;
  static const uint32_t bucketCount = (0x7f800000u >> bucketShift) + 1;  // the infinite key's last
  static uint32_t bucketOf(float key) {
    uint32_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return (bits & 0x7fffffffu) >> bucketShift;
  }

  // The heap's entries start within `storage` where entry 1 starts a cache line, so that the four
  // children of every entry (4k + 1 to 4k + 4) fill half a line and the sixteen grandchildren two
  // lines: unaligned, groups straddled lines.
  std::vector<Entry> storage;
  Entry* heap = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  // The buckets at `boundary` and above, each an array of edges, and a bit a bucket for those that
  // hold any. An edge's record keeps its place in its bucket, so that it leaves by the bucket's last
  // edge taking that place.
  std::vector<std::vector<uint32_t>> buckets;
  std::vector<uint64_t> occupied;
  uint32_t boundary = 0;
  // Where an edge's entry stands: the number of the bucket that lists it, or one of these.
  static const uint16_t inHeap = bucketCount, outside = bucketCount + 1;
  // By edge, in one record of 24 bytes, as an update reads and writes them together: its latest
  // candidate, kept when it leaves the queue, and where it stands there and its place. In separate
  // arrays (place, candidate, flag), an update missed the cache in each.
  struct EdgeRecord {
    double cost;
    uint32_t survivor;
    uint32_t absorbed;
    uint32_t place;  // in the heap or in its bucket
    uint16_t listed;
    bool bounded;
  };
  std::unique_ptr<EdgeRecord[]> edges;
  std::vector<uint8_t> states;  // EdgeState by edge
  Later order;

  void keep(uint32_t edge, const Candidate& c) {
    EdgeRecord& e = edges[edge];
    e.cost = c.cost;
    e.survivor = c.survivor;
    e.absorbed = c.absorbed;
    e.bounded = c.bounded;
  }

  void enqueue(uint32_t edge, float key, uint32_t bucket) {
    if (bucket < boundary) {
      push(edge, key);
      siftUp(size - 1);
    } else {
      link(edge, bucket);
    }
  }

  // Appends to the heap without ordering.
  void push(uint32_t edge, float key) {
    if (size == capacity) grow();
    edges[edge].listed = inHeap;
    put(size++, {key, edge});
  }

  void grow() {
    capacity = std::max<size_t>(2 * capacity, 1024);
    std::vector<Entry> grown(capacity + lineBytes / sizeof(Entry) - 1);
    const size_t skew = reinterpret_cast<uintptr_t>(grown.data() + 1) % lineBytes;
    Entry* start = grown.data() + (lineBytes - skew) % lineBytes / sizeof(Entry);
    std::copy(heap, heap + size, start);
    storage.swap(grown);
    heap = start;
  }

  void takeFromHeap(uint32_t edge) {
    const size_t k = edges[edge].place;
    const Entry last = heap[--size];
    if (k == size) return;
    const bool sinks = later(last, heap[k]);
    put(k, last);
    if (sinks)
      siftDown(k);
    else
      siftUp(k);
  }

  void link(uint32_t edge, uint32_t bucket) {
    std::vector<uint32_t>& listed = buckets[bucket];
    if (listed.empty()) occupied[bucket / 64] |= uint64_t(1) << (bucket % 64);
    edges[edge].listed = uint16_t(bucket);
    edges[edge].place = uint32_t(listed.size());
    listed.push_back(edge);
  }

  void unlink(uint32_t edge, uint32_t bucket) {
    std::vector<uint32_t>& listed = buckets[bucket];
    const uint32_t last = listed.back(), place = edges[edge].place;
    listed[place] = last;
    if (listedAt(last, bucket, uint32_t(listed.size() - 1))) edges[last].place = place;
    listed.pop_back();
    if (listed.empty()) occupied[bucket / 64] &= ~(uint64_t(1) << (bucket % 64));
  }

  // Keeps the heap's top the queue's: an empty heap takes the entries of the lowest bucket that holds
  // any, whose own bucket that is, and the boundary passes it; the others go on to their own buckets,
  // stale entries are dropped, and if none is left, the next bucket is taken. A bucket is left behind
  // for good, and gives its room back: no entry goes into a bucket below the boundary, so the lowest
  // marked bucket is the one.
  void settle() {
    while (size == 0) {
      const uint32_t bucket = lowestMarked();
      if (bucket == bucketCount) return;
      std::vector<uint32_t> listed;
      listed.swap(buckets[bucket]);
      occupied[bucket / 64] &= ~(uint64_t(1) << (bucket % 64));
      boundary = bucket + 1;
      // The records of most entries settled have not been read since their last update: they are
      // fetched some entries ahead (eight ahead, the loop still waited on them).
      const size_t ahead = 16;
      for (size_t i = 0; i < listed.size(); i++) {
        if (i + ahead < listed.size()) __builtin_prefetch(&edges[listed[i + ahead]]);
        const uint32_t edge = listed[i];
        if (!listedAt(edge, bucket, uint32_t(i))) continue;
        const float key = keyOf(edges[edge].cost);
        const uint32_t own = bucketOf(key);
        if (own == bucket)
          push(edge, key);
        else
          link(edge, own);
      }
      arrange();
    }
  }

  // Whether the entry at the bucket's place is the edge's own rather than a stale one: an edge removed
  // and queued again may be listed twice in one bucket, but its record names one place.
  bool listedAt(uint32_t edge, uint32_t bucket, uint32_t place) const {
    return edges[edge].listed == bucket && edges[edge].place == place;
  }

  // The lowest bucket that holds entries, or bucketCount if none does.
  uint32_t lowestMarked() const {
    for (size_t word = boundary / 64; word < occupied.size(); word++)
      if (occupied[word] != 0) return uint32_t(word * 64 + __builtin_ctzll(occupied[word]));
    return bucketCount;
  }

  // Orders the heap's entries as a heap.
  void arrange() {
    for (size_t k = size / arity + 1; k-- > 0;)
      if (k < size) siftDown(k);
  }

  bool later(const Entry& x, const Entry& y) const {
    if (x.key != y.key) return x.key > y.key;
    return order(candidateOf(x.edge), candidateOf(y.edge));
  }

  void put(size_t k, const Entry& entry) {
    heap[k] = entry;
    edges[entry.edge].place = uint32_t(k);
  }

  void siftUp(size_t k) {
    const Entry moving = heap[k];
    for (; k > 0 && later(heap[(k - 1) / arity], moving); k = (k - 1) / arity) put(k, heap[(k - 1) / arity]);
    put(k, moving);
  }

  // The first of the cheapest entries among heap[first] to heap[end - 1]. Keys decide by selects
  // rather than branches, which a sift's comparisons of unrelated costs mispredict half the time; only
  // a tie of keys reads the candidates.
  size_t cheapestChild(size_t first, size_t end) const {
    size_t child = first;
    float least = heap[first].key;
    for (size_t c = first + 1; c < end; c++) {
      const float key = heap[c].key;
      if (__builtin_expect(key == least, 0)) {
        if (later(heap[child], heap[c])) child = c;
        continue;
      }
      const bool cheaper = key < least;
      child = cheaper ? c : child;
      least = cheaper ? key : least;
    }
    return child;
  }

  void siftDown(size_t k) {
    const Entry moving = heap[k];
    for (;;) {
      const size_t first = arity * k + 1;
      if (first >= size) break;
      const size_t end = std::min(first + arity, size);
      // The grandchildren's lines, one of which the next level reads, are fetched while this level's
      // children are compared: the sift then waits on one line a level less often.
      const size_t grandchildren = arity * first + 1;
      if (grandchildren < size)
        for (size_t j = 0; j < arity * arity; j += lineBytes / sizeof(Entry))
          __builtin_prefetch(heap + std::min(grandchildren + j, size - 1));
      const size_t child = cheapestChild(first, end);
      if (!later(moving, heap[child])) break;
      put(k, heap[child]);
      k = child;
    }
    put(k, moving);
  }
};

// What a collapse would do, found before it is taken.
struct Move {
  bool keepsShape;
  double bound;  // how far the absorbed cluster's vertices may lie from the surface after it
  // The bound the collapse is charged: as `bound`, or more where a new triangle stands off the surface
  // that the moved vertex's triangles covered (QuadricCollapse::examine).
  double chargedBound;
};

// One end of an edge as its other end lists it.
struct Link {
  uint32_t vertex;
  uint32_t edge;
};

// The links of every representative, each vertex's as one run in a shared array. A merge puts the
// absorbed vertex's run after the survivor's, but only as a note: the two runs are read, and the links
// kept written once, when the survivor's links are next filtered (by the collapse that made the
// merge), in place where the survivor's run ends the array, else as a new run at its end. Joined by a
// copy at the merge and filtered after, every link was read twice and written twice. A vector per
// vertex, grown and released on every collapse, kept the allocator busy for about a twentieth of the
// build. The array takes room for twice its first links at once and is compacted in place: grown by
// copying, or compacted into a second array, it held two arrays at once, and the one given up stayed
// resident among the allocator's free blocks. It is compacted once the runs written beyond the first
// links leave behind more than those in use, or when the room runs out: compacted whenever the runs
// left behind outweighed the live ones, it was compacted ever more often as the live runs shrank, each
// time a pass over the array; compacted only when the room ran out, it touched all of the room.
class LinkRuns {
 public:
  // Runs of the given lengths, in vertex order; `fill` then puts each vertex's links in order.
  void allocate(const std::vector<uint32_t>& lengths) {
    runs.assign(lengths.size(), Run{0, 0});
    following.assign(lengths.size(), none);
    size_t total = 0;
    for (size_t v = 0; v < lengths.size(); v++) {
      runs[v].start = uint32_t(total);
      total += lengths[v];
    }
    if (2 * total > UINT32_MAX) lumoRefuseAllocation();
    room = uint32_t(2 * total);
    links.reset(new Link[room]);
    used = inUse = firstLinks = uint32_t(total);
  }
  void fill(uint32_t v, const Link& link) {
    Run& run = runs[v];
    links[run.start + run.length++] = link;
  }

  Link* begin(uint32_t v) { return links.get() + runs[v].start; }

  // The absorbed vertex's links follow the survivor's from now on.
  void append(uint32_t survivor, uint32_t absorbed) {
    join(absorbed);
    if (runs[absorbed].length == 0) return;
    join(survivor);
    following[survivor] = absorbed;
  }

  // Starts loading the vertex's run (its first and last lines: most runs take one or two).
  void prefetch(uint32_t v) const {
    const Run run = runs[v];
    if (run.length != 0) prefetchSpan(links.get() + run.start, run.length * sizeof(Link));
  }

  // Keeps those of the vertex's links, its own and then those of the run that follows it, for which
  // `live` and then `keep` (which may rewrite the link) hold, in their order, as the vertex's run; their
  // number. `live` is a test without side effects, and most often one that follows no pattern: a first
  // pass applies it to every link without a branch (each link is written, and counted only where it
  // holds), and `keep` then walks the links left in place.
  template <typename Live, typename Keep>
  uint32_t filter(uint32_t v, Live live, Keep keep) {
    const uint32_t next = following[v];
    const uint32_t own = runs[v].length, more = next == none ? 0 : runs[next].length;
    // Links are only ever dropped, so those in use never outnumber the first ones, half the room:
    // compacted, the array has room for both runs after them.
    if (compacts(uint64_t(writeAt(v)) + own + more)) compact();
    const uint32_t from = runs[v].start, to = writeAt(v);
    uint32_t alive = 0;
    auto pass = [&](uint32_t first, uint32_t count) {
      for (uint32_t k = first; k < first + count; k++) {
        const Link link = links[k];
        links[to + alive] = link;
        alive += live(link);
      }
    };
    pass(from, own);
    if (next != none) {
      pass(runs[next].start, more);
      runs[next].length = 0;
      following[v] = none;
    }
    uint32_t kept = 0;
    for (uint32_t k = to; k < to + alive; k++) {
      Link link = links[k];
      if (keep(link)) links[to + kept++] = link;
    }
    runs[v] = Run{to, kept};
    used = to + kept;
    inUse = inUse - own - more + kept;
    return kept;
  }

 private:
  // A vertex's run: where it starts in `links` and how many links it has, side by side, as a collapse
  // reads both for each of its two vertices (in separate arrays, that read missed the cache in each).
  // Starts take 32 bits: the room is refused beyond that, as an allocation that fails.
  struct Run {
    uint32_t start;
    uint32_t length;
  };
  // Room for `room` links, the links in use ending at `used`; never filled before it is written.
  std::unique_ptr<Link[]> links;
  uint32_t room = 0, used = 0;
  uint32_t inUse = 0, firstLinks = 0;  // links in runs in use; links at first
  std::vector<Run> runs;
  std::vector<uint32_t> following;  // by vertex: the absorbed vertex whose run follows its own, or `none`

  // Whether the array is compacted before links are written up to `end`: when the room runs out,
  // and beyond the first links once the runs left behind outweigh those in use.
  bool compacts(uint64_t end) const {
    if (end > room) return true;
    return end > firstLinks && used - inUse > inUse;
  }

  // Where the vertex's kept links go: over its own run where that ends the array, else after the end.
  uint32_t writeAt(uint32_t v) const { return runs[v].start + runs[v].length == used ? runs[v].start : used; }

  // Joins the run that follows the vertex's to its own.
  void join(uint32_t v) {
    auto all = [](const Link&) { return true; };
    if (following[v] != none) filter(v, all, all);
  }

  // Slides the runs in use down over those left behind, in the order they stand, within the same
  // room. The order is found without a sort: each run in use is marked where it starts, and its first
  // link names its owner while the array is walked.
  void compact() {
    std::vector<uint64_t> runStarts((size_t(used) + 63) / 64, 0);
    for (uint32_t v = 0; v < runs.size(); v++) {
      if (runs[v].length == 0) continue;
      const uint32_t at = runs[v].start;
      runStarts[at / 64] |= uint64_t(1) << (at % 64);
      runs[v].start = links[at].vertex;  // kept here while the owner stands in its place
      links[at].vertex = v;
    }
    uint32_t end = 0;
    for (size_t word = 0; word < runStarts.size(); word++) {
      for (uint64_t bits = runStarts[word]; bits != 0; bits &= bits - 1) {
        const size_t from = 64 * word + size_t(__builtin_ctzll(bits));
        const uint32_t v = links[from].vertex;
        links[from].vertex = runs[v].start;
        std::copy_n(links.get() + from, runs[v].length, links.get() + end);
        runs[v].start = end;
        end += runs[v].length;
      }
    }
    used = end;
  }
};

// The vertices that each vertex shares an edge of a texture seam with, as lists kept for the vertices
// on a seam alone, and only on a textured mesh: a list for every vertex took 24 bytes a vertex, most
// of them on no seam.
class SeamNeighbours {
 public:
  SeamNeighbours(uint32_t noVertices, bool textured) {
    if (textured) listOf.assign(noVertices, none);
  }

  void add(uint32_t v, uint32_t w) {
    if (listOf[v] == none) {
      listOf[v] = uint32_t(lists.size());
      lists.emplace_back();
    }
    lists[listOf[v]].push_back(w);
  }

  // The vertex's list, to read or to tidy in place; one that stays empty for a vertex on no seam.
  std::vector<uint32_t>& of(uint32_t v) {
    return listOf.empty() || listOf[v] == none ? noSeam : lists[listOf[v]];
  }

  // The survivor's list followed by the absorbed vertex's, which goes.
  void merge(uint32_t survivor, uint32_t absorbed) {
    if (listOf.empty() || listOf[absorbed] == none) return;
    if (listOf[survivor] == none) {
      listOf[survivor] = listOf[absorbed];
    } else {
      std::vector<uint32_t>& gone = lists[listOf[absorbed]];
      std::vector<uint32_t>& kept = lists[listOf[survivor]];
      kept.insert(kept.end(), gone.begin(), gone.end());
      std::vector<uint32_t>().swap(gone);
    }
    listOf[absorbed] = none;
  }

 private:
  std::vector<uint32_t> listOf;  // by vertex: its list in `lists`, `none` while it has none
  std::vector<std::vector<uint32_t>> lists;
  std::vector<uint32_t> noSeam;
};

// The half-edges of the triangles that take part, each filed under the lower of its two vertices, in one
// run a vertex. An entry is the higher vertex (high word) and the triangle << 2 | corner that the
// half-edge starts at, to the next corner; sorted within the run, the sides of one edge stand together in
// the order of their triangles. The run gives the lower vertex, so an entry takes 8 bytes where one that
// named both ends took 16.
struct HalfEdges {
  std::vector<uint32_t> start;  // by vertex, where its run starts; the end of the last run last
  // Every entry is written before it is read, so the array is not zero-filled first.
  std::unique_ptr<uint64_t[]> entries;

  static uint32_t higherOf(uint64_t entry) { return uint32_t(entry >> 32); }
  static uint32_t triangleOf(uint64_t entry) { return uint32_t(entry) >> 2; }
  static uint32_t cornerOf(uint64_t entry) { return uint32_t(entry) & 3; }

  // Visits each edge as its lower vertex and the range [first, end) of its sides' entries, in the
  // order of the entries.
  template <typename Visit>
  void forEachEdge(Visit visit) const {
    for (uint32_t lower = 0; lower + 1 < start.size(); lower++) {
      for (uint32_t i = start[lower]; i < start[lower + 1];) {
        uint32_t j = i + 1;
        while (j < start[lower + 1] && higherOf(entries[j]) == higherOf(entries[i])) j++;
        visit(lower, i, j);
        i = j;
      }
    }
  }
};

// A uniform grid over a set of vertex positions, about one vertex per cell, for nearest-vertex queries
// searched ring by ring outwards until no nearer vertex can remain.
class PointGrid {
 public:
  PointGrid(const float* positions, const std::vector<uint32_t>& vertices) : positions(positions) {
    for (int i = 0; i < 3; i++) {
      low[i] = std::numeric_limits<double>::infinity();
      double high = -low[i];
      for (uint32_t v : vertices) {
        low[i] = std::min(low[i], double(positions[3 * size_t(v) + i]));
        high = std::max(high, double(positions[3 * size_t(v) + i]));
      }
      extent[i] = high - low[i];
    }
    double largest = std::max({extent[0], extent[1], extent[2], 1e-30});
    cell = largest / std::max(1.0, std::cbrt(double(vertices.size())));
    for (int i = 0; i < 3; i++) count[i] = std::min(1024, int(extent[i] / cell) + 1);
    start.assign(size_t(count[0]) * count[1] * count[2] + 1, 0);
    for (uint32_t v : vertices) start[cellOf(pointOf(positions, v)) + 1]++;
    for (size_t i = 1; i < start.size(); i++) start[i] += start[i - 1];
    members.resize(vertices.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t v : vertices) members[fill[cellOf(pointOf(positions, v))]++] = v;
  }

  // The nearest vertex of the set that `skip` does not exclude; among equally near ones the
  // lowest-numbered. `none` when every vertex is excluded.
  template <typename Skip>
  uint32_t nearest(const double* p, Skip skip) const {
    int centre[3];
    for (int i = 0; i < 3; i++) centre[i] = axisCell(p[i], i);
    double best = std::numeric_limits<double>::infinity();
    uint32_t found = none;
    const int maxRing = std::max({count[0], count[1], count[2]});
    for (int ring = 0; ring <= maxRing; ring++) {
      // Cells of this ring lie at least (ring - 1) cells away from p, wherever p stands in its cell.
      double reach = (ring - 1) * cell;
      if (found != none && ring > 1 && reach * reach > best) break;
      for (int x = centre[0] - ring; x <= centre[0] + ring; x++)
        for (int y = centre[1] - ring; y <= centre[1] + ring; y++)
          for (int z = centre[2] - ring; z <= centre[2] + ring; z++) {
            if (std::max({std::abs(x - centre[0]), std::abs(y - centre[1]), std::abs(z - centre[2])}) != ring)
              continue;
            if (x < 0 || y < 0 || z < 0 || x >= count[0] || y >= count[1] || z >= count[2]) continue;
            size_t at = (size_t(x) * count[1] + y) * count[2] + z;
            for (uint32_t k = start[at]; k < start[at + 1]; k++) {
              if (skip(members[k])) continue;
              Vec3 d;
              difference(p, pointOf(positions, members[k]), d);
              double distance = dot(d, d);
              if (distance < best || (distance == best && members[k] < found)) {
                best = distance;
                found = members[k];
              }
            }
          }
    }
    return found;
  }

  uint32_t noMembers() const { return uint32_t(members.size()); }

 private:
  const float* positions;  // three a vertex
  double low[3], extent[3], cell;
  int count[3];
  std::vector<uint32_t> start, members;

  int axisCell(double value, int axis) const {
    return std::clamp(int(std::floor((value - low[axis]) / cell)), 0, count[axis] - 1);
  }
  size_t cellOf(const double* p) const {
    return (size_t(axisCell(p[0], 0)) * count[1] + axisCell(p[1], 1)) * count[2] + axisCell(p[2], 2);
  }
};

// The colours (one per vertex) that the shown mesh takes from a cluster's representative vertex. Over each
// triangle a colour component is a linear function of position, a·p + b, interpolating its corners;
// showing the value s at position p costs the triangle's area times (a·p + b - s)², a quadric in
// position and colour together. Its position part joins the vertex's Quadric; the rest (Σw a and Σw b
// per component, and Σw) is kept here. A collapse thus pays for how far it shifts a colour seam, not
// only for how far the survivor's colour lies from those of the vertices it stands for. Colours are
// scaled to lengths so that they add to the distance costs in the same units.
//
// Normals take no part: the mesh record holds one per vertex, so they have no seams of their own, and
// their creases are creases of the surface, which the distance costs keep already. Weighed in even at a
// tenth of the colours' weight they took fandisk.iv's level at 1/16 nearly twice as far from the mesh.
class AttributeQuadrics {
 public:
  // Colour components, and so at most as many planes as addTriangle weighs.
  static const size_t components = 3;

  // The attribute parts of the costs of an edge's two directions: showing one end or the other.
  struct Costs {
    double u, w;
  };

  // The records are taken unfilled; start() writes each once, whole, before it is first read.
  explicit AttributeQuadrics(const LumoBrep& brep) : colors(brep.colors) {
    if (brep.colorBinding != 2 || !brep.colors) return;
    scale = colourDistance * diagonalOf(brep);
    records.reset(new Record[brep.noVertices]);
  }

  // Writes the records of vertices first to end - 1: no sums yet, and the vertex's own values.
  void start(uint32_t first, uint32_t end) {
    if (empty()) return;
    // Copied, since the records' doubles might otherwise alias them.
    const float* const from = colors;
    const double by = scale;
    Record* const to = records.get();
    for (uint32_t v = first; v < end; v++) {
      Record& r = to[v];
      r.weight = 0;
      for (double& sum : r.sums) sum = 0;
      // Non-finite values count as zero, so that they cannot spoil the costs of their neighbours.
      for (size_t j = 0; j < components; j++) {
        const double x = from[3 * size_t(v) + j] * by;
        r.values[j] = std::isfinite(x) ? x : 0;
      }
    }
  }

  bool empty() const { return !records; }

  // Starts loading a vertex's record, both of its lines: costs() reads it for every candidate.
  void prefetch(uint32_t v) const {
    if (!empty()) prefetchSpan(&records[v], sizeof(Record));
  }

  // Adds the triangle with corners c at positions p, edges e1 = p1 - p0 and e2 = p2 - p0 and area
  // `area` to its corners' sums, and weighs each component's plane, the position part of its quadric,
  // into `planes` for the caller to add to the corners' quadrics: as many planes as it returns, none
  // where the colours have no gradient. Quotients and sums are worked out two at a time, each lane
  // rounding as the lone double did: the six divisions alone took a tenth of the face quadrics' time.
  size_t addTriangle(const int32_t* c, const double* const* p, const double* e1, const double* e2,
                     double area, Quadric* planes) {
    if (empty()) return 0;
    const Pair x = {e1[0], e2[0]}, y = {e1[1], e2[1]}, z = {e1[2], e2[2]};
    const Pair diagonal = x * x + y * y + z * z;
    const double g11 = diagonal[0], g12 = dot(e1, e2), g22 = diagonal[1];
    const double det = g11 * g22 - g12 * g12;
    if (!(det > 0) || !std::isfinite(det)) return 0;
    Record* corner[3];
    for (int k = 0; k < 3; k++) corner[k] = &records[uint32_t(c[k])];
    for (size_t j = 0; j < components; j++) {
      // The gradient in the triangle's plane: a = α e1 + β e2 with a·e1 and a·e2 the value's changes.
      const double d1 = corner[1]->values[j] - corner[0]->values[j];
      const double d2 = corner[2]->values[j] - corner[0]->values[j];
      const Pair coefficients = (Pair{g22, g11} * Pair{d1, d2} - g12 * Pair{d2, d1}) / det;
      const double alpha = coefficients[0], beta = coefficients[1];
      Vec3 a;
      for (int i = 0; i < 3; i++) a[i] = alpha * e1[i] + beta * e2[i];
      const double b = corner[0]->values[j] - dot(a, p[0]);
      planes[j] = Quadric::ofPlane(a, b, area);
      const Pair weighed[2] = {area * Pair{a[0], a[1]}, area * Pair{a[2], b}};
      for (int k = 0; k < 3; k++) {
        double* s = corner[k]->sums + 4 * j;
        for (int h = 0; h < 2; h++) {
          Pair sum;
          std::memcpy(&sum, s + 2 * h, sizeof sum);
          sum += weighed[h];
          std::memcpy(s + 2 * h, &sum, sizeof sum);
        }
      }
    }
    for (int k = 0; k < 3; k++) corner[k]->weight += area;
    return components;
  }

  void add(uint32_t survivor, uint32_t absorbed) {
    if (empty()) return;
    Record& kept = records[survivor];
    const Record& gone = records[absorbed];
    kept.weight += gone.weight;
    for (size_t i = 0; i < 4 * components; i++) kept.sums[i] += gone.sums[i];
  }

  // The attribute part of the cost of showing u's values at u's position pu, and of showing w's at pw,
  // over the clusters of u and w together: Σw (s² - 2 s (a·p + b)); the rest is in the position
  // quadric. The two share the clusters' summed gradients, and are worked out side by side, each lane
  // rounding as a lone double would.
  Costs costs(uint32_t u, uint32_t w, const double* pu, const double* pw) const {
    if (empty()) return {0, 0};
    const Record& ru = records[u];
    const Record& rw = records[w];
    const double weight = ru.weight + rw.weight;
    const Pair px = {pu[0], pw[0]}, py = {pu[1], pw[1]}, pz = {pu[2], pw[2]};
    Pair total = {0, 0};
    for (size_t j = 0; j < components; j++) {
      const double* x = ru.sums + 4 * j;
      const double* y = rw.sums + 4 * j;
      const Pair linear = (x[0] + y[0]) * px + (x[1] + y[1]) * py + (x[2] + y[2]) * pz + x[3] + y[3];
      const Pair s = {ru.values[j], rw.values[j]};
      total += s * (s * weight - 2 * linear);
    }
    return {total[0], total[1]};
  }

 private:
  // A vertex's sums (Σw, then Σw a and Σw b per component) and its own values scaled to lengths, in
  // two cache lines: a candidate reads both ends' records.
  struct alignas(64) Record {
    double weight;
    double sums[4 * components];
    double values[components];
  };
  std::unique_ptr<Record[]> records;  // by vertex; none on a mesh without colours per vertex
  const float* colors;
  double scale = 0;

  static double diagonalOf(const LumoBrep& brep) {
    double low[3], high[3];
    for (int i = 0; i < 3; i++) {
      low[i] = std::numeric_limits<double>::infinity();
      high[i] = -low[i];
    }
    for (uint32_t v = 0; v < brep.noVertices; v++) {
      const double p[3] = {brep.vertices[3 * size_t(v)], brep.vertices[3 * size_t(v) + 1],
                           brep.vertices[3 * size_t(v) + 2]};
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int i = 0; i < 3; i++) {
        low[i] = std::min(low[i], p[i]);
        high[i] = std::max(high[i], p[i]);
      }
    }
    if (!(low[0] <= high[0])) return 0;
    Vec3 d;
    difference(high, low, d);
    return std::sqrt(dot(d, d));
  }
};

class QuadricCollapse {
 public:
  QuadricCollapse(LumoEncoder& encoder, uint8_t* live)
      : avx2(encoder.quadricArithmetic == lumoArithmeticByProcessor && processorHasAvx2()),
        encoder(encoder),
        brep(encoder.brep),
        live(live),
        quadrics(new Quadric[brep.noVertices]),
        attributeQuadrics(brep),
        rep(brep.noVertices),
        linkedFrom(brep.noVertices, none),
        seamNeighbours(brep.noVertices, brep.hasTexture),
        queue(Later{brep.vertices}),
        postponedHead(brep.noVertices, none),
        hasPostponed(brep.noVertices),
        areas(new double[brep.noVertices]),
        bounds(brep.noVertices, 0),
        clustersLeft(brep.noVertices) {
    for (uint32_t v = 0; v < brep.noVertices; v++) rep[v] = v;
  }

  // Quadrics, borders and seams, edges, the merges at no cost, then every edge's collapse queued.
  void setUp() {
    // The half-edges go before the per-edge arrays come: they take six entries of 8 bytes a vertex
    // where the edges' ends take three words of 8.
    const std::vector<uint64_t> edges = listEdges();
    linkEdges(edges);
    mergeCoincidentVertices();
    attachLooseVertices();
    queueEdges(edges);
    foldsChargedBelow = std::min(clustersLeft / foldChargeShare, foldChargeClusters);
    flooredBelow = clustersLeft / floorShare;
    for (uint32_t v = 0; v < brep.noVertices; v++)
      if (rep[v] == v) totalArea += areas[v];
    raisedBounds.resize(edges.size());
  }

  LumoEncoderCluster* run() {
    if (avx2) {
      setUpAvx2();
      collapseAlongEdgesAvx2();
    } else {
      setUp();
      collapseAlongEdges();
    }
    joinNearestPairs();
    joinNonFinite();
    return lastMerge;
  }

 private:
  // The set-up and the collapse loop, with the shape checks, hold the order's double arithmetic: the
  // face quadrics and colour planes, the candidates' costs, the sums of each collapse, the normals and
  // distances of the checks. Each is built a second time for processors with AVX2, whose three-operand
  // forms spare the register copies and lane shuffles of SSE2's two-operand ones; the generic build is
  // the one any x86-64 processor runs. A target reaches only the code inlined into the function that
  // names it, so those two inline everything they call: inlined as usual, with two callers each, the
  // hot callees stayed out of line and ran generic in both. Fused multiply-adds, a feature of their
  // own, stay off, and IEEE arithmetic rounds each operation alike in any lane width and encoding, so
  // both builds give the same costs bit for bit.
  const bool avx2;

#if defined(__x86_64__) || defined(__i386__)
  static bool processorHasAvx2() { return __builtin_cpu_supports("avx2"); }
  [[gnu::target("avx2"), gnu::flatten]] void setUpAvx2() { setUp(); }
  [[gnu::target("avx2"), gnu::flatten]] void collapseAlongEdgesAvx2() { collapseAlongEdges(); }
#else
  // Other processors run the generic build only.
  static bool processorHasAvx2() { return false; }
  void setUpAvx2() { setUp(); }
  void collapseAlongEdgesAvx2() { collapseAlongEdges(); }
#endif

  // Takes the cheapest collapse that keeps the shape, again and again, until no edge joins two clusters.
  void collapseAlongEdges() {
    for (;;) {
      if (queue.empty() && !forceCheapestPostponed()) break;
      const uint32_t edge = queue.topEdge();
      const Candidate candidate = queue.top();
      queue.remove(edge);
      // The two clusters' links are read once the collapse is taken, after the shape checks and the
      // merge: their lines, scattered through the shared array, load meanwhile. So do the two ends'
      // quadrics and colour records, which absorb adds: on a mesh coloured per vertex those are four
      // more lines, on which absorb waited for most of its time.
      links.prefetch(candidate.survivor);
      links.prefetch(candidate.absorbed);
      prefetchCostTerms(candidate.survivor);
      prefetchCostTerms(candidate.absorbed);
      const Move move = examine(candidate);
      if (edge != forcedEdge) {
        if (!move.keepsShape) {
          postpone(edge, candidate);
          continue;
        }
        // The bound is known only for the collapse about to be taken: a collapse that it makes dearer
        // goes back into the queue at its raised cost, once.
        const double area = shareArea(candidate, !candidate.bounded && isFloored(move.chargedBound));
        const double boundCost = boundWeight * move.chargedBound * move.chargedBound * area;
        if (!candidate.bounded && boundCost > candidate.cost) {
          Candidate raised = candidate;
          raised.cost = boundCost;
          raised.bounded = true;
          raisedBounds[edge] = float(move.chargedBound);
          queue.set(edge, raised);
          continue;
        }
        // A raised collapse is examined again without its charges, which belong to the fan it had.
        const double taken = candidate.bounded ? double(raisedBounds[edge]) : move.chargedBound;
        largestTaken = std::max(largestTaken, taken);
      }
      forcedEdge = none;
      queue.setState(edge, edgeGone);
      bounds[candidate.survivor] = std::max(bounds[candidate.survivor], move.bound);
      // The next collapse's shape checks start with the fan of its absorbed vertex; the queue's top
      // now is most often the next collapse taken.
      if (!queue.empty()) prefetchFan(queue.top().absorbed);
      absorb(candidate.survivor, candidate.absorbed);
      requeueAround(candidate.survivor);
    }
  }

  LumoEncoder& encoder;
  const LumoBrep& brep;
  uint8_t* live;
  // Taken unfilled (as are `areas`): startVertices() zeroes a vertex's entries shortly before the
  // triangles first add to them.
  std::unique_ptr<Quadric[]> quadrics;
  AttributeQuadrics attributeQuadrics;
  std::vector<uint32_t> rep;                      // a vertex's current representative (union-find)
  // The edges of a representative's cluster, each with a vertex at its other end: the mesh's edges by
  // number, with one candidate collapse each while it joins two clusters. An edge that comes to join
  // two clusters that another edge joins already is gone, like one whose ends come to share a cluster.
  LinkRuns links;
  std::vector<uint32_t> linkedFrom;  // scratch of requeueAround: the survivor a vertex is linked from
  std::vector<uint32_t> dropped;     // scratch of requeueAround: the edges its filter drops
  SeamNeighbours seamNeighbours;
  EdgeQueue queue;
  // Put-off collapses (their candidates stay in the queue's store by edge), listed under the vertex
  // that would move: its neighbourhood changing wakes them. An edge's collapse is computed anew
  // whenever either of its clusters changes, so a put-off collapse is current as long as its edge
  // stays put off.
  uint32_t forcedEdge = none;  // taken without the shape checks: nothing else was left
  std::vector<uint32_t> postponedStore;
  std::vector<uint32_t> postponedNext;
  std::vector<uint32_t> postponedHead;
  std::vector<uint32_t> postponedVertices;
  // Whether a vertex has collapses put off: a bit a vertex, set as long as its list is not empty. A
  // collapse wakes each of its survivor's neighbours, and fewer than one in two hundred of them has a
  // collapse put off; the bits mostly stay in the first-level cache, where the head of each list
  // missed it.
  std::vector<bool> hasPostponed;
  // By representative: the source area its cluster stands for (a third of each triangle per corner),
  // and how far its cluster's vertices may lie from the surface.
  std::unique_ptr<double[]> areas;
  std::vector<double> bounds;
  // Scratch of examine: the representatives of the corners of the moved vertex's live triangles, three
  // a triangle; and the centres of the triangles that stay, after the move. Each is as long as the
  // largest so far and filled by index up to its length: pushed back entry by entry, they took about
  // an eighth of examine's instructions.
  std::vector<uint32_t> fan;
  size_t fanLength = 0;
  std::vector<double> centresAfter;
  size_t centresLength = 0;
  // Scratch of the fold's charge: the corners of the triangles that stay, moved, nine coordinates a
  // triangle; the absorbed vertex's neighbours (its fan's corners, each once), and for each the triangle
  // its search starts at.
  std::vector<double> fanAfter;
  std::vector<uint32_t> neighbours;
  std::vector<uint32_t> searchStarts;
  uint32_t clustersLeft;  // clusters not yet absorbed
  uint32_t foldsChargedBelow = 0;  // clusters left below which collapses are charged their fold
  uint32_t flooredBelow = 0;       // clusters left below which the bound's share has its floor
  double totalArea = 0;            // the source area all clusters stand for
  double largestTaken = 0;         // the largest charged bound of a collapse taken, forced ones aside
  // By edge: the charged bound its collapse had when the bound raised its cost. Single precision: it
  // only decides which later collapses are floored.
  std::vector<float> raisedBounds;
  LumoEncoderCluster* lastMerge = nullptr;
  uint32_t started = 0;  // the vertices below have their entries written (startVertices)

  Point position(uint32_t v) const { return pointOf(brep.vertices, v); }

  // Starts loading what candidate() and absorb read of a representative: its quadric (80 bytes, so
  // both of the lines it spans) and its colour record.
  void prefetchCostTerms(uint32_t v) const {
    prefetchSpan(&quadrics[v], sizeof(Quadric));
    attributeQuadrics.prefetch(v);
  }

  // The live corners of a representative's cluster: the corners of the triangles that were live at its
  // latest merge, some since collapsed elsewhere. A representative is its cluster's vertex.
  LumoLiveCorners liveCornersOf(uint32_t v) const { return encoder.liveCornersOfVertex(v); }
  const int32_t* cornersOf(uint32_t t) const { return brep.triangles + size_t(t) * 4; }

  // Most vertices looked up are representatives or one step below theirs, in no pattern: both cases
  // are told apart by the two reads the first step makes anyway, without a branch between them (the
  // loop's test, mispredicted one time in six in callgrind's model). Path halving leaves a one-step
  // path as it is.
  uint32_t find(uint32_t v) {
    const uint32_t parent = rep[v];
    const uint32_t above = rep[parent];
    if (__builtin_expect(above == parent, 1)) return parent;
    while (rep[v] != v) {
      rep[v] = rep[rep[v]];
      v = rep[v];
    }
    return v;
  }

  // The half-edges of every triangle that takes part, sorted: filed by their lower vertex first (a
  // counting sort), then the few of each vertex sorted, which takes a fraction of one sort of them all.
  // The counting pass hands each triangle to `eachTriangle` as well, so that the set-up reads the
  // triangles twice rather than three times.
  template <typename EachTriangle>
  HalfEdges listHalfEdges(EachTriangle eachTriangle) {
    HalfEdges halfEdges;
    std::vector<uint32_t>& start = halfEdges.start;
    start.assign(size_t(brep.noVertices) + 1, 0);
    auto forEachTriangle = [this](auto visit) {
      for (uint32_t t = 0; t < brep.noTriangles; t++) {
        const int32_t* c = cornersOf(t);
        if (lumoTriangleTakesPart(c, brep.noVertices)) visit(t, c);
      }
    };
    forEachTriangle([&](uint32_t t, const int32_t* c) {
      eachTriangle(t);
      for (uint32_t k = 0; k < 3; k++) start[std::min(uint32_t(c[k]), uint32_t(c[(k + 1) % 3])) + 1]++;
    });
    for (size_t v = 1; v < start.size(); v++) start[v] += start[v - 1];
    halfEdges.entries.reset(new uint64_t[start.back()]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    forEachTriangle([&](uint32_t t, const int32_t* c) {
      for (uint32_t k = 0; k < 3; k++) {
        const uint32_t a = uint32_t(c[k]), b = uint32_t(c[(k + 1) % 3]);
        halfEdges.entries[fill[std::min(a, b)]++] = uint64_t(std::max(a, b)) << 32 | (t << 2 | k);
      }
    });
    for (size_t v = 0; v + 1 < start.size(); v++)
      std::sort(halfEdges.entries.get() + start[v], halfEdges.entries.get() + start[v + 1]);
    return halfEdges;
  }

  // The unnormalised normal (twice the area) of triangle t.
  void faceNormal(uint32_t t, double* n) const {
    const int32_t* c = cornersOf(t);
    Vec3 e1, e2;
    difference(position(uint32_t(c[1])), position(uint32_t(c[0])), e1);
    difference(position(uint32_t(c[2])), position(uint32_t(c[0])), e2);
    cross(e1, e2, n);
  }

  // Adds the plane of triangle t, one that takes part, to its corners' quadrics, and its area. Its
  // colour planes follow its plane into each corner's quadric while the quadric is held in registers:
  // added plane by plane to the three corners in turn, each quadric was loaded and stored four times.
  // Each still receives the same additions in the same order (a triangle of any area has three
  // distinct corners). Its two edges serve both its normal and its colour gradients, and the normal's
  // x and y are divided by its length in one pair.
  void addFaceQuadric(uint32_t t) {
    const int32_t* c = cornersOf(t);
    const uint32_t highest = uint32_t(std::max({c[0], c[1], c[2]}));
    if (highest >= started)
      startVertices(uint32_t(std::min(uint64_t(highest) + startAhead, uint64_t(brep.noVertices))));
    Vec3 e1, e2, n;
    difference(position(uint32_t(c[1])), position(uint32_t(c[0])), e1);
    difference(position(uint32_t(c[2])), position(uint32_t(c[0])), e2);
    cross(e1, e2, n);
    const double length = std::sqrt(dot(n, n));
    if (!(length > 0) || !std::isfinite(length)) return;
    const Pair nxy = Pair{n[0], n[1]} / length;
    n[0] = nxy[0];
    n[1] = nxy[1];
    n[2] /= length;
    const double d = -dot(n, position(uint32_t(c[0])));
    Quadric planes[1 + AttributeQuadrics::components];
    planes[0] = Quadric::ofPlane(n, d, length / 2);
    // The corners are spelt out to the colours only here: filled before the normal, the array's
    // doubles, stored one by one and read back two at a time, waited on the stores.
    const Point at[3] = {position(uint32_t(c[0])), position(uint32_t(c[1])), position(uint32_t(c[2]))};
    const double* corners[3] = {at[0], at[1], at[2]};
    const size_t noPlanes = 1 + attributeQuadrics.addTriangle(c, corners, e1, e2, length / 2, planes + 1);
    for (int k = 0; k < 3; k++) {
      Quadric sum = quadrics[uint32_t(c[k])];
      for (size_t i = 0; i < noPlanes; i++) sum.add(planes[i]);
      quadrics[uint32_t(c[k])] = sum;
      areas[uint32_t(c[k])] += length / 6;
    }
  }

  // Zeroes the quadrics and areas and writes the colour records of the vertices not started yet, up to
  // end - 1. The triangles mostly come in the order of their vertices, so that each vertex's entries
  // are written shortly before the first triangle adds to them and are still in the cache for it:
  // written all at once beforehand, those of a large mesh had left the cache by then. They are
  // started some at a time, out of line: a call for each new vertex, inlined, cost the face quadrics
  // more instructions than the loads it spared.
  static const uint32_t startAhead = 64;
  [[gnu::noinline]] void startVertices(uint32_t end) {
    std::fill(quadrics.get() + started, quadrics.get() + end, Quadric{});
    std::fill(areas.get() + started, areas.get() + end, 0.0);
    attributeQuadrics.start(started, end);
    started = end;
  }

  // Whether the two triangles of an edge give its ends different texture coordinates.
  bool isSeam(uint64_t x, uint64_t y) const {
    if (!brep.hasTexture) return false;
    const uint32_t tx = HalfEdges::triangleOf(x), ty = HalfEdges::triangleOf(y), kx = HalfEdges::cornerOf(x);
    const int32_t* cx = cornersOf(tx);
    const int32_t* cy = cornersOf(ty);
    for (uint32_t end = 0; end < 2; end++) {
      uint32_t v = uint32_t(cx[(kx + end) % 3]);
      int ky = 0;
      while (uint32_t(cy[ky]) != v) ky++;
      const float* uvx = brep.texCoords + 6 * size_t(tx) + 2 * ((kx + end) % 3);
      const float* uvy = brep.texCoords + 6 * size_t(ty) + 2 * ky;
      if (uvx[0] != uvy[0] || uvx[1] != uvy[1]) return true;
    }
    return false;
  }

  // A plane through the half-edge, upright on its triangle, added to both ends.
  void addUprightPlane(uint64_t h, double weight) {
    const uint32_t t = HalfEdges::triangleOf(h), k = HalfEdges::cornerOf(h);
    const int32_t* c = cornersOf(t);
    uint32_t a = uint32_t(c[k]), b = uint32_t(c[(k + 1) % 3]);
    Vec3 edge, normal, n;
    difference(position(b), position(a), edge);
    faceNormal(t, normal);
    cross(edge, normal, n);
    double length = std::sqrt(dot(n, n));
    if (!(length > 0) || !std::isfinite(length)) return;
    for (double& x : n) x /= length;
    double d = -dot(n, position(a));
    double w = weight * dot(edge, edge);
    quadrics[a].addPlane(n, d, w);
    quadrics[b].addPlane(n, d, w);
  }

  // An edge with one side is an open border and one with more sides a border of each: their ends get
  // upright planes. One with two sides that disagree on texture coordinates is a seam: its ends are
  // listed as each other's seam neighbours. `sides` are the edge's `count` half-edges, `a` its lower end.
  void addBorderOrSeam(uint32_t a, const uint64_t* sides, uint32_t count) {
    if (count != 2) {
      for (uint32_t k = 0; k < count; k++) addUprightPlane(sides[k], borderWeight);
    } else if (isSeam(sides[0], sides[1])) {
      const uint32_t b = HalfEdges::higherOf(sides[0]);
      seamNeighbours.add(a, b);
      seamNeighbours.add(b, a);
    }
  }

  // Vertices that share a position merge into the highest-numbered of them at no cost before anything
  // else, the others in ascending order, the positions taken in ascending order (x, then y, then z).
  // Only the vertices that share a position are sorted: most meshes have few or none.
  void mergeCoincidentVertices() {
    std::vector<uint32_t> order = verticesSharingPositions();
    auto samePlace = [this](uint32_t a, uint32_t b) {
      const Point p = position(a), q = position(b);
      return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    };
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      const Point p = position(a), q = position(b);
      if (p[0] != q[0]) return p[0] < q[0];
      if (p[1] != q[1]) return p[1] < q[1];
      if (p[2] != q[2]) return p[2] < q[2];
      return a < b;
    });
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && samePlace(order[i], order[j])) j++;
      for (size_t k = i; k + 1 < j; k++) absorb(order[j - 1], order[k]);
      i = j;
    }
  }

  // The vertices with a finite position that another vertex shares, in no particular order, found by a
  // table of the positions met so far, open-addressed by a hash of their coordinates. Coordinates that
  // compare equal hash alike: -0 counts as 0, and no coordinate is a NaN.
  std::vector<uint32_t> verticesSharingPositions() const {
    size_t size = 16;
    while (size < 2 * size_t(brep.noVertices)) size *= 2;
    // The first vertex met at each position, its top bit set once it is listed.
    const uint32_t listed = uint32_t(1) << 31;
    std::vector<uint32_t> first(size, none);
    std::vector<uint32_t> sharing;
    for (uint32_t v = 0; v < brep.noVertices; v++) {
      if (!isFinite(v)) continue;
      const Point p = position(v);
      for (size_t slot = hashOf(p) & (size - 1);; slot = (slot + 1) & (size - 1)) {
        if (first[slot] == none) {
          first[slot] = v;
          break;
        }
        const uint32_t w = first[slot] & ~listed;
        const Point q = position(w);
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) continue;
        if (!(first[slot] & listed)) sharing.push_back(w);
        first[slot] |= listed;
        sharing.push_back(v);
        break;
      }
    }
    return sharing;
  }

  static size_t hashOf(const double* p) {
    uint64_t h = 0;
    for (int i = 0; i < 3; i++) {
      const float x = p[i] == 0 ? 0.0f : float(p[i]);
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
    }
    return size_t(h >> 32);
  }

  // Vertices that no live triangle uses (none ever did, or the merges of coincident vertices collapsed
  // theirs) carry no shape. Each merges at once into the cluster of the nearest vertex that a live
  // triangle uses, so that the split bringing it back comes last; left to the nearest-pair
  // merges after the collapses, such vertices would join the finished parts at the top of the tree and
  // lengthen the path of every cluster below.
  void attachLooseVertices() {
    std::vector<uint32_t> used, loose;
    for (uint32_t v = 0; v < brep.noVertices; v++) {
      if (rep[v] != v || !isFinite(v)) continue;
      bool hasLive = false;
      const LumoLiveCorners corners = liveCornersOf(v);
      for (uint32_t k = 0; k < corners.count && !hasLive; k++) hasLive = live[corners.corners[k] >> 2] != 0;
      (hasLive ? used : loose).push_back(v);
    }
    if (used.empty() || loose.empty()) return;
    PointGrid grid(brep.vertices, used);
    for (uint32_t v : loose) absorb(grid.nearest(position(v), [](uint32_t) { return false; }), v);
  }

  bool isFinite(uint32_t v) const {
    const Point p = position(v);
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
  }

  // The edges, numbered in the order of the sorted half-edges (one per distinct pair of vertices), each
  // by its two ends (the lower in the high word), once the half-edges have given the faces' quadrics,
  // then the borders and seams.
  std::vector<uint64_t> listEdges() {
    const HalfEdges halfEdges = listHalfEdges([this](uint32_t t) { addFaceQuadric(t); });
    startVertices(brep.noVertices);
    size_t noEdges = 0;
    halfEdges.forEachEdge([&](uint32_t, uint32_t, uint32_t) { noEdges++; });
    std::vector<uint64_t> edges;
    edges.reserve(noEdges);
    // One walk of the sides both lists the edges and finds the borders and seams among them.
    const uint64_t* sides = halfEdges.entries.get();
    halfEdges.forEachEdge([&](uint32_t lower, uint32_t first, uint32_t end) {
      edges.push_back(uint64_t(lower) << 32 | HalfEdges::higherOf(sides[first]));
      addBorderOrSeam(lower, sides + first, end - first);
    });
    return edges;
  }

  // Links each edge to both its ends.
  void linkEdges(const std::vector<uint64_t>& edges) {
    std::vector<uint32_t> degrees(brep.noVertices, 0);
    for (uint64_t key : edges) {
      degrees[key >> 32]++;
      degrees[uint32_t(key)]++;
    }
    links.allocate(degrees);
    for (uint32_t edge = 0; edge < edges.size(); edge++) {
      const uint32_t a = uint32_t(edges[edge] >> 32), b = uint32_t(edges[edge]);
      links.fill(a, {b, edge});
      links.fill(b, {a, edge});
    }
    queue.reserve(uint32_t(edges.size()));
  }

  // Two edges that the merges of coincident vertices made join the same two clusters are both queued,
  // with the same candidate; the first collapse around them leaves one. The edges come by their lower
  // vertex, whose cost terms the previous edges have just read; those of the higher vertex are fetched
  // some edges ahead (they are its own, not its representative's, in the rare case that they differ).
  void queueEdges(const std::vector<uint64_t>& edges) {
    const uint32_t ahead = 16;
    for (uint32_t edge = 0; edge < edges.size(); edge++) {
      if (edge + ahead < edges.size()) prefetchCostTerms(uint32_t(edges[edge + ahead]));
      const uint32_t a = find(uint32_t(edges[edge] >> 32)), b = find(uint32_t(edges[edge]));
      if (a != b) {
        queue.append(edge, candidate(a, b));
        queue.setState(edge, edgeQueued);
      } else {
        queue.leaveOut(edge);
      }
    }
    queue.heapify();
  }

  // The cheaper direction of collapsing the edge between two representatives.
  LUMO_INTO_AVX2 Candidate candidate(uint32_t u, uint32_t w) const {
    Quadric sum = quadrics[u];
    sum.add(quadrics[w]);
    const Point pu = position(u), pw = position(w);
    const AttributeQuadrics::Costs colour = attributeQuadrics.costs(u, w, pu, pw);
    const Pair shape = sum.atBoth(pu, pw);
    double costU = shape[0] + colour.u;
    double costW = shape[1] + colour.w;
    // Rounding can take a sum of squares just below zero; a non-finite position costs the most.
    costU = std::isfinite(costU) ? std::max(costU, 0.0) : std::numeric_limits<double>::infinity();
    costW = std::isfinite(costW) ? std::max(costW, 0.0) : std::numeric_limits<double>::infinity();
    // The direction follows no pattern, so it is picked from pairs by index: GCC made the selects a
    // branch, even told that it was unpredictable, and in callgrind's model it mispredicted for about
    // one candidate in three. Equal costs are rare.
    size_t uSurvives = costU < costW;
    if (__builtin_expect(costU == costW, 0)) uSurvives = u < w;
    const double costs[2] = {costW, costU};
    const uint32_t ends[2] = {w, u};
    return {costs[uSurvives], ends[uSurvives], ends[1 - uSurvives], false};
  }

  // Whether the absorbed cluster, if it lies on a texture seam, moves along it: onto a cluster that it
  // shares a seam edge with. Where seams meet, the cluster may move along any of them (holding it in
  // place as well cost spot.iv's level at 1/64 a tenth more distance); once a seam has shrunk into one
  // cluster, that cluster is free again.
  bool keepsSeams(const Candidate& c) {
    std::vector<uint32_t>& along = seamNeighbours.of(c.absorbed);
    for (uint32_t& v : along) v = find(v);
    std::sort(along.begin(), along.end());
    along.erase(std::unique(along.begin(), along.end()), along.end());
    along.erase(std::remove(along.begin(), along.end(), c.absorbed), along.end());
    return along.empty() || std::binary_search(along.begin(), along.end(), c.survivor);
  }

  // What moving the absorbed vertex onto the survivor does to the triangles that stay (those without a
  // corner in the survivor's cluster): whether it keeps the seams and leaves each facing the way it did
  // and no thinner than a needle, and how far the absorbed cluster's vertices may then lie from the
  // surface: the cluster's own bound plus the distance from its vertex to those triangles moved (to
  // the survivor where none stays). One pass serves both, as the collapse taken needs both. A move
  // that fails the checks gets no distance: it is put off, or, forced, keeps the cluster's own bound.
  //
  // The collapse is charged more where a triangle that stays, moved, stands off the surface that the
  // vertex's triangles covered before: the distance from its centre to the nearest of them, when larger
  // than the vertex's own. A long new edge across a valley does that (on a noisy sphere, the worst
  // point of a level at a sixteenth of its triangles lay on such a chord), while the moved vertex stays
  // close to it. That distance belongs to this collapse's fan alone, which later collapses replace, so
  // it does not join the cluster's bound: added there, it raised the bounds of whole regions and took
  // small features, a horse's ear, earlier.
  //
  // At the lowest counts it is charged the reverse as well: the distance from points of each edge of
  // the vertex before the move (its middle and two points nearer the vertex) to the nearest triangle
  // after it. A fan that folds along a crease lies farthest from its new triangles away from its vertex,
  // where neither the vertex nor the new centres are; on spot.iv that charge kept its level at 1/64 a
  // twentieth closer to the source.
  Move examine(const Candidate& c) {
    Move move{keepsSeams(c), bounds[c.absorbed], bounds[c.absorbed]};
    if (!move.keepsShape) return move;
    double nearest2 = std::numeric_limits<double>::infinity();
    double aboveOwn2 = 0;
    Vec3 step;
    const Point survivorAt = position(c.survivor), absorbedAt = position(c.absorbed);
    difference(survivorAt, absorbedAt, step);
    gatherFan(c.absorbed);
    if (centresAfter.size() < fanLength) centresAfter.resize(fanLength);
    centresLength = 0;
    for (size_t k = 0; k < fanLength; k += 3) {
      const uint32_t* r = &fan[k];
      if (r[0] == c.survivor || r[1] == c.survivor || r[2] == c.survivor) continue;
      const Point wasAt[3] = {position(r[0]), position(r[1]), position(r[2])};
      const double* was[3] = {wasAt[0], wasAt[1], wasAt[2]};
      const double* moved[3];
      for (int k = 0; k < 3; k++) moved[k] = r[k] == c.absorbed ? survivorAt : wasAt[k];
      // The moved triangle's edges serve its normal and the distance to it alike.
      Vec3 before, ab, ac, after, fromCorner;
      normalOf(was, before);
      normalOf(moved, after, ab, ac);
      if (!(dot(before, after) > 0) || endsNeedle(was, before, moved, after)) {
        move.keepsShape = false;
        return move;
      }
      difference(absorbedAt, moved[0], fromCorner);
      nearest2 = std::min(nearest2, distance2ToTriangle(absorbedAt, moved, ab, ac, fromCorner));
      // The centres and their rise serve only the charge, which a collapse raised once already keeps.
      if (c.bounded) continue;
      double* centre = &centresAfter[centresLength];
      for (int i = 0; i < 3; i++) centre[i] = (moved[0][i] + moved[1][i] + moved[2][i]) / 3;
      centresLength += 3;
      // The centre moves a third of the way the vertex does; its height over the triangle it was.
      const double rise = dot(before, step);
      aboveOwn2 = std::max(aboveOwn2, rise * rise / (9 * dot(before, before)));
    }
    if (nearest2 == std::numeric_limits<double>::infinity()) {
      Vec3 d;
      difference(position(c.absorbed), position(c.survivor), d);
      nearest2 = dot(d, d);
    }
    move.bound += std::sqrt(nearest2);
    move.chargedBound = move.bound;
    // The charge is looked for only where it could raise the collapse's cost, which a collapse raised
    // once already keeps, and where a centre rises off the plane of the triangle it was: a centre
    // that slides along that plane stays on the fan before, or near it.
    if (c.bounded) return move;
    double charge2 = nearest2;
    if (mayRaise(c, aboveOwn2, nearest2)) charge2 = farthestCentre2(nearest2);
    if (clustersLeft < foldsChargedBelow) charge2 = farthestAlongEdges2(c, absorbedAt, survivorAt, charge2);
    if (charge2 != nearest2) move.chargedBound = bounds[c.absorbed] + std::sqrt(charge2);
    return move;
  }

  // Starts loading the live flags and corners of the absorbed cluster's triangles, as gatherFan reads
  // them (they may change by the merge before it does). Always inline: GCC judges a call that only
  // prefetches pure, and drops it unless it was inlined early.
  [[gnu::always_inline]] void prefetchFan(uint32_t absorbed) const {
    const LumoLiveCorners corners = liveCornersOf(absorbed);
    for (uint32_t k = 0; k < corners.count; k++) {
      const uint32_t t = corners.corners[k] >> 2;
      __builtin_prefetch(cornersOf(t));
      __builtin_prefetch(&live[t]);
    }
  }

  // Lists in `fan` the corners' representatives of each live triangle of the absorbed cluster, before
  // the move. The look-ups come first, in a loop of their own, so that the processor has those of
  // several triangles under way at once; the shape checks then read the list.
  void gatherFan(uint32_t absorbed) {
    const LumoLiveCorners absorbedCorners = liveCornersOf(absorbed);
    if (fan.size() < 3 * size_t(absorbedCorners.count)) fan.resize(3 * size_t(absorbedCorners.count));
    fanLength = 0;
    for (uint32_t k = 0; k < absorbedCorners.count; k++) {
      const uint32_t t = absorbedCorners.corners[k] >> 2;
      if (!live[t]) continue;
      const int32_t* corners = cornersOf(t);
      for (int j = 0; j < 3; j++) fan[fanLength++] = find(uint32_t(corners[j]));
    }
  }

  // Whether charging centres that lie at most sqrt(centre2) from the fan before can raise the cost of
  // the collapse whose moved vertex lies sqrt(vertex2) from the fan after.
  bool mayRaise(const Candidate& c, double centre2, double vertex2) const {
    if (centre2 <= vertex2) return false;
    const double most = bounds[c.absorbed] + std::sqrt(centre2);
    return boundWeight * most * most * shareArea(c, clustersLeft < flooredBelow) > c.cost;
  }

  // Whether a collapse charged this bound pays its share on the floor's area at least.
  bool isFloored(double chargedBound) const {
    return clustersLeft < flooredBelow && chargedBound > largestTaken;
  }
  // The area the bound's share of a collapse is weighed by: its two clusters', or where floored at
  // least that of `floorClusters` average clusters.
  double shareArea(const Candidate& c, bool floored) const {
    const double own = areas[c.survivor] + areas[c.absorbed];
    return floored ? std::max(own, floorClusters * totalArea / clustersLeft) : own;
  }

  // The largest squared distance from a centre in centresAfter to the nearest triangle of the fan (the
  // absorbed cluster's live triangles as they are before the move), where it exceeds `least`: a
  // centre within that of some triangle is not looked at further.
  double farthestCentre2(double least) {
    double farthest = least;
    for (size_t m = 0; m < centresLength; m += 3) {
      double nearest = std::numeric_limits<double>::infinity();
      for (size_t o = 0; o < fanLength && nearest > farthest; o += 3) {
        const Point at[3] = {position(fan[o]), position(fan[o + 1]), position(fan[o + 2])};
        const double* t[3] = {at[0], at[1], at[2]};
        nearest = std::min(nearest, distance2ToTriangle(&centresAfter[m], t));
      }
      if (nearest != std::numeric_limits<double>::infinity()) farthest = std::max(farthest, nearest);
    }
    return farthest;
  }

  // The largest squared distance from three points of each edge of the absorbed vertex, as it stands
  // before the move, to the nearest triangle that stays, moved onto the survivor, where it exceeds
  // `least`: the edge's middle and the points a quarter and an eighth of the way from the vertex. Where
  // the fan folds along a crease that passes near the vertex, the fold lies farthest from the fan after
  // close to the vertex: on fandisk.iv the collapse of a vertex whose fan folds so measured 3.5
  // thousandths of the diagonal at its edges' middles and 6.5 a twelfth of the way out, which the
  // middles alone let go a few collapses early. A point within `least` (or the farthest so far) of some
  // triangle is not looked at further; the middle's search starts at a triangle of the edge's far end,
  // most often the nearest, and the next point's at the nearest triangle the last one found: started
  // at the far end too, the two points nearer the vertex cost ten times the instructions.
  double farthestAlongEdges2(const Candidate& c, const double* absorbedAt, const double* survivorAt,
                           double least) {
    fanAfter.clear();
    neighbours.clear();
    searchStarts.clear();
    for (size_t k = 0; k < fanLength; k += 3) {
      const uint32_t* r = &fan[k];
      const bool stays = r[0] != c.survivor && r[1] != c.survivor && r[2] != c.survivor;
      for (int j = 0; j < 3; j++) {
        if (r[j] == c.absorbed) continue;
        if (std::find(neighbours.begin(), neighbours.end(), r[j]) == neighbours.end()) {
          neighbours.push_back(r[j]);
          searchStarts.push_back(uint32_t(fanAfter.size() / 9));
        }
      }
      if (!stays) continue;
      for (int j = 0; j < 3; j++) {
        const Point at = position(r[j]);
        const double* corner = r[j] == c.absorbed ? survivorAt : at;
        fanAfter.insert(fanAfter.end(), corner, corner + 3);
      }
    }
    const size_t noAfter = fanAfter.size() / 9;
    if (noAfter == 0) return least;
    double farthest = least;
    for (size_t n = 0; n < neighbours.size(); n++) {
      const Point other = position(neighbours[n]);
      Vec3 along[3];
      for (int i = 0; i < 3; i++) {
        const double edge = other[i] - absorbedAt[i];
        along[0][i] = (absorbedAt[i] + other[i]) / 2;
        along[1][i] = absorbedAt[i] + edge / 4;
        along[2][i] = absorbedAt[i] + edge / 8;
      }
      size_t start = searchStarts[n];
      for (const Vec3& point : along) {
        double nearest = std::numeric_limits<double>::infinity();
        size_t nearestAt = start;
        for (size_t o = 0; o < noAfter && nearest > farthest; o++) {
          const size_t at = (start + o) % noAfter;
          const double* t = &fanAfter[9 * at];
          const double* corners[3] = {t, t + 3, t + 6};
          const double d = distance2ToTriangle(point, corners);
          if (d < nearest) {
            nearest = d;
            nearestAt = at;
          }
        }
        start = nearestAt;
        farthest = std::max(farthest, nearest);
      }
    }
    return farthest;
  }

  // The unnormalised normal of the triangle with corners at p, from its edges ab = p1 - p0 and
  // ac = p2 - p0, which it gives back for a caller that needs them too.
  static void normalOf(const double* const* p, double* n, double* ab, double* ac) {
    difference(p[1], p[0], ab);
    difference(p[2], p[0], ac);
    cross(ab, ac, n);
  }
  static void normalOf(const double* const* p, double* n) {
    Vec3 ab, ac;
    normalOf(p, n, ab, ac);
  }

  // The sum of the squares of the triangle's edges, its corners at p.
  static double edgeSquares(const double* const* p) {
    Vec3 ab, ac, bc;
    difference(p[1], p[0], ab);
    difference(p[2], p[0], ac);
    difference(p[2], p[1], bc);
    return dot(ab, ab) + dot(ac, ac) + dot(bc, bc);
  }

  // Whether the move squeezes the triangle (corners and normal before, after) into a needle, thinner
  // than it was by half. The quality before matters only where the one after is a needle's.
  static bool endsNeedle(const double* const* was, const double* before, const double* const* moved,
                         const double* after) {
    if (!mayBeNeedle(moved, after)) return false;
    const double qualityAfter = quality(moved, after);
    return qualityAfter < needleQuality && qualityAfter < quality(was, before) / 2;
  }

  // Whether the triangle with corners at p and unnormalised normal n may have a quality below
  // needleQuality: false only where the quality's square, 12 n·n over the edges' squares squared,
  // clears needleQuality's square by a margin far above the rounding of either, so that the root and
  // the division are left to the few triangles near or below it (one in a hundred of those checked
  // on bunny.iv and sphere-100k, one in nine on fandisk.iv). Edges whose squares could lose precision
  // below the normal range, overflow or not be numbers take the quality itself.
  static bool mayBeNeedle(const double* const* p, const double* n) {
    const double edges = edgeSquares(p);
    if (!(edges > 1e-100)) return true;
    return !(12 * dot(n, n) > needleQuality * needleQuality * (1 + 1e-6) * (edges * edges));
  }

  // The shape quality of the triangle with corners at p and unnormalised normal n: 0 for a needle, 1
  // for an equilateral triangle.
  static double quality(const double* const* p, const double* n) {
    const double edges = edgeSquares(p);
    return edges > 0 ? 2 * std::sqrt(3.0) * std::sqrt(dot(n, n)) / edges : 0;
  }


  // The edge has just left the queue, which keeps its candidate while it is put off.
  void postpone(uint32_t edge, const Candidate& c) {
    queue.setState(edge, edgePostponed);
    if (postponedHead[c.absorbed] == none) postponedVertices.push_back(c.absorbed);
    hasPostponed[c.absorbed] = true;
    postponedStore.push_back(edge);
    postponedNext.push_back(postponedHead[c.absorbed]);
    postponedHead[c.absorbed] = uint32_t(postponedStore.size() - 1);
  }

  // Whether the edge's collapse is put off with `v` as the vertex that would move. An edge is listed
  // again under each vertex it is put off for, and stays listed once its collapse has changed.
  bool isPostponedFor(uint32_t edge, uint32_t v) const {
    return queue.state(edge) == edgePostponed && queue.candidateOf(edge).absorbed == v;
  }

  void wake(uint32_t v) {
    if (!hasPostponed[v]) return;
    hasPostponed[v] = false;
    for (uint32_t i = postponedHead[v]; i != none; i = postponedNext[i]) {
      const uint32_t edge = postponedStore[i];
      if (!isPostponedFor(edge, v)) continue;
      queue.restore(edge);
      queue.setState(edge, edgeQueued);
    }
    postponedHead[v] = none;
  }

  // With nothing else left, the cheapest put-off collapse is taken as it is.
  bool forceCheapestPostponed() {
    // A vertex is listed again each time it gets a put-off collapse after a wake.
    std::sort(postponedVertices.begin(), postponedVertices.end());
    postponedVertices.erase(std::unique(postponedVertices.begin(), postponedVertices.end()),
                            postponedVertices.end());
    uint32_t cheapest = none;
    for (uint32_t v : postponedVertices) {
      for (uint32_t i = postponedHead[v]; i != none; i = postponedNext[i]) {
        const uint32_t edge = postponedStore[i];
        if (!isPostponedFor(edge, v)) continue;
        if (cheapest != none && !Later{brep.vertices}(queue.candidateOf(cheapest), queue.candidateOf(edge)))
          continue;
        cheapest = edge;
      }
    }
    if (cheapest == none) {
      postponedVertices.clear();
      return false;
    }
    forcedEdge = cheapest;
    queue.restore(cheapest);
    queue.setState(cheapest, edgeQueued);
    return true;
  }

  // Merges the absorbed representative's cluster into the survivor's.
  void absorb(uint32_t survivor, uint32_t absorbed) {
    lastMerge = encoder.mergeRepresentatives(survivor, absorbed, live);
    rep[absorbed] = survivor;
    clustersLeft--;
    quadrics[survivor].add(quadrics[absorbed]);
    areas[survivor] += areas[absorbed];
    attributeQuadrics.add(survivor, absorbed);

    links.append(survivor, absorbed);
    seamNeighbours.merge(survivor, absorbed);
  }

  // The nearest pair of the clusters left with finite positions merges, again and again until one
  // is left; the vertex farther from the origin survives, as in the nearest-pair order. Positions
  // never move (a merge keeps one of its two vertices) and the set only shrinks, so each cluster's
  // nearest neighbour, once found, stays valid until that neighbour is absorbed: a heap of each
  // cluster's nearest, refreshed when taken stale, gives the nearest pair overall. The grid is rebuilt
  // whenever the clusters have halved, so that searches do not wade through emptied cells.
  void joinNearestPairs() {
    std::vector<uint32_t> left;
    for (uint32_t v = 0; v < brep.noVertices; v++)
      if (rep[v] == v && isFinite(v)) left.push_back(v);
    if (left.size() < 2) return;
    struct Pair {
      double distance;
      uint32_t first, second;
      bool operator>(const Pair& other) const {
        if (distance != other.distance) return distance > other.distance;
        return first != other.first ? first > other.first : second > other.second;
      }
    };
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> pairs;
    std::unique_ptr<PointGrid> grid;
    size_t noLeft = left.size();
    auto queueNearest = [&](uint32_t v) {
      uint32_t w = grid->nearest(position(v), [&](uint32_t u) { return u == v || rep[u] != u; });
      Vec3 d;
      difference(position(v), position(w), d);
      pairs.push({dot(d, d), v, w});
    };
    auto rebuild = [&] {
      left.erase(std::remove_if(left.begin(), left.end(), [this](uint32_t v) { return rep[v] != v; }),
                 left.end());
      grid.reset(new PointGrid(brep.vertices, left));
      decltype(pairs)().swap(pairs);
      for (uint32_t v : left) queueNearest(v);
    };
    rebuild();
    while (noLeft > 1) {
      const Pair top = pairs.top();
      pairs.pop();
      if (rep[top.first] != top.first) continue;
      if (rep[top.second] != top.second) {
        queueNearest(top.first);
        continue;
      }
      const bool firstSurvives = distanceFromOrigin(top.second) <= distanceFromOrigin(top.first);
      const uint32_t survivor = firstSurvives ? top.first : top.second;
      absorb(survivor, firstSurvives ? top.second : top.first);
      if (--noLeft > 1 && 2 * noLeft <= grid->noMembers())
        rebuild();
      else if (noLeft > 1)
        queueNearest(survivor);
    }
  }

  double distanceFromOrigin(uint32_t v) const { return std::sqrt(dot(position(v), position(v))); }

  // Vertices without a finite position have no distance to anything: they join the one cluster of the
  // rest, one after the other in ascending order, the finite vertex surviving.
  void joinNonFinite() {
    uint32_t kept = none;
    for (uint32_t v = 0; v < brep.noVertices; v++)
      if (rep[v] == v && isFinite(v)) kept = v;
    for (uint32_t v = 0; v < brep.noVertices; v++) {
      if (rep[v] != v || v == kept) continue;
      if (kept == none)
        kept = v;
      else
        absorb(kept, v);
    }
  }

  // Computes the collapses of the survivor's edges anew, drops the edges that the collapse joined to
  // others or took inside the cluster, and wakes the collapses put off around it. Which of two edges
  // to one cluster stays makes no difference: both get the same candidate. Each kept neighbour's
  // quadric and colour record are fetched as the filter keeps its link, so that their lines load while
  // the filter reads the rest of the links and the earlier candidates are queued: candidate() waited
  // on those reads more than on anything else. The filter reads only the edges' states and fetches
  // the record of each edge it keeps, which queue.set reads next; the dropped edges leave the queue
  // after the filter, so that it does not wait on their records (the filter reads nothing of the
  // queue's order, and the removals keep the links' order). The states are read for every link before
  // the rest of the filter, which may then meet an edge dropped already: one that joined the two
  // clusters stands in both their runs, and both its links reach the survivor; its second removal
  // finds it out of the queue.
  void requeueAround(uint32_t survivor) {
    auto notGone = [&](const Link& link) { return queue.state(link.edge) != edgeGone; };
    const uint32_t kept = links.filter(survivor, notGone, [&](Link& link) {
      queue.prefetch(link.edge);
      link.vertex = find(link.vertex);
      if (link.vertex == survivor || linkedFrom[link.vertex] == survivor) {
        dropped.push_back(link.edge);
        queue.setState(link.edge, edgeGone);
        return false;
      }
      linkedFrom[link.vertex] = survivor;
      prefetchCostTerms(link.vertex);
      return true;
    });
    for (uint32_t edge : dropped) queue.remove(edge);
    dropped.clear();
    const Link* around = links.begin(survivor);
    for (uint32_t k = 0; k < kept; k++) linkedFrom[around[k].vertex] = none;
    for (uint32_t k = 0; k < kept; k++) {
      const Link& link = around[k];
      queue.set(link.edge, candidate(survivor, link.vertex));
      queue.setState(link.edge, edgeQueued);
      wake(link.vertex);
    }
    wake(survivor);
  }
};

}  // namespace

LumoEncoderCluster* LumoEncoder::collapseByQuadricError(uint8_t* live) {
  return QuadricCollapse(*this, live).run();
}
