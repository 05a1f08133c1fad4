// Memory handed back to the system while it is still allocated: a large array's pages go back as a
// grown copy leaves them behind, and as the array shrinks away from pages it once filled. What a
// process holds at its peak then follows the data it keeps, not every block it ever needed: a doubling
// array otherwise holds its old block and its copy at once, and a stack that once ran deep keeps the
// deep pages resident to the end. On systems without madvise the pages stay until the block is freed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

// Copies `bytes` from `from` to `to`, handing back the pages of `from` that the copy has left behind
// as it goes (for 64 KiB and more); `from` is to be freed afterwards as usual.
void lumoCopyReleasing(unsigned char* to, unsigned char* from, size_t bytes);

// Hands back the whole pages within [from, to): their contents are lost, the memory stays usable and
// reads as zero when next touched.
void lumoReleasePages(unsigned char* from, unsigned char* to);

// A stack of plain records, pushed and popped at its end and read anywhere, that doubles as it grows
// (copying releasingly) and gives back the pages beyond its end once it has shrunk 256 KiB below the
// deepest it reached since.
template <typename Record>
class LumoReleasingArray {
 public:
  Record* data() { return records.get(); }
  Record& operator[](size_t k) { return records[k]; }
  const Record& operator[](size_t k) const { return records[k]; }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  void push_back(const Record& record) {
    if (used == room) grow();
    records[used++] = record;
    if (used > deepest) deepest = used;
  }
  // Room for `records` in all, so that the array grows to them without a copy; the pages are touched
  // only as the records are written.
  void reserve(size_t records) {
    if (records > room) growTo(records);
  }
  // Takes `count` more records at the end, left for the caller to write; beyond the room, the array
  // grows as pushing does, at least doubling, so that a run of extensions copies it only now and then.
  void extend(size_t count) {
    if (used + count > room) growTo(std::max(used + count, 2 * room));
    used += count;
    if (used > deepest) deepest = used;
  }
  void pop_back() {
    used--;
    if ((deepest - used) * sizeof(Record) >= releaseGap) releaseTail();
  }
  // Drops the records from `size` on.
  void shrink(size_t size) {
    used = size;
    releaseTail();
  }
  void clear() { shrink(0); }
  void release() {
    records.reset();
    used = room = deepest = 0;
  }

 private:
  static const size_t releaseGap = size_t(1) << 18;

  void grow() { growTo(room ? 2 * room : 256); }

  void growTo(size_t grownRoom) {
    std::unique_ptr<Record[]> grown(new Record[grownRoom]);
    if (used)
      lumoCopyReleasing(reinterpret_cast<unsigned char*>(grown.get()),
                        reinterpret_cast<unsigned char*>(records.get()), used * sizeof(Record));
    records = std::move(grown);
    room = grownRoom;
  }

  // Half the gap stays resident beyond the end, so that a stack moving about one depth does not keep
  // giving back and faulting in the same pages.
  void releaseTail() {
    const size_t kept = used + releaseGap / 2 / sizeof(Record);
    if (kept >= deepest) return;
    unsigned char* base = reinterpret_cast<unsigned char*>(records.get());
    lumoReleasePages(base + kept * sizeof(Record), base + deepest * sizeof(Record));
    deepest = kept;
  }

  std::unique_ptr<Record[]> records;
  size_t used = 0;
  size_t room = 0;
  size_t deepest = 0;   // records from the start whose pages may be resident
};
