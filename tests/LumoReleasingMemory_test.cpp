// Arrays that hand pages back while in use: what they hold is never lost, across every growth (a copy
// that releases the old block's pages as it goes) and every shrinking (pages beyond the end released).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LumoReleasingMemory.h"

namespace {

struct Entry {
  float distance;
  uint32_t first;
  uint32_t second;
};

Entry entryFor(size_t k) { return {float(k) * 0.5f, uint32_t(k), uint32_t(~k)}; }

void expectEntries(LumoReleasingArray<Entry>& array, size_t from, size_t to) {
  for (size_t k = from; k < to; k++) {
    const Entry& e = array[k];
    if (e.distance != float(k) * 0.5f || e.first != uint32_t(k) || e.second != uint32_t(~k)) {
      ADD_FAILURE() << "entry " << k << " of " << array.size() << " changed";
      return;
    }
  }
}

// Deep enough (12 MB) that growth copies slice by slice and shrinking releases many pages; then down
// and up again, so that released pages are used anew.
TEST(ReleasingArray, KeepsEveryEntryThroughGrowingAndShrinking) {
  LumoReleasingArray<Entry> array;
  const size_t deep = 1 << 20;
  for (size_t k = 0; k < deep; k++) array.push_back(entryFor(k));
  ASSERT_EQ(array.size(), deep);
  expectEntries(array, 0, deep);

  const std::vector<size_t> depths = {deep / 2, 1000, 0, deep / 3, 5, deep};
  for (size_t depth : depths) {
    SCOPED_TRACE(depth);
    if (depth % 2 == 1 && array.size() > depth) array.shrink(depth);  // at once, to the odd depths
    while (array.size() > depth) array.pop_back();
    expectEntries(array, 0, array.size());
    while (array.size() < depth) array.push_back(entryFor(array.size()));
    expectEntries(array, 0, array.size());
  }
  array.clear();
  EXPECT_TRUE(array.empty());
  for (size_t k = 0; k < deep / 4; k++) array.push_back(entryFor(k));
  expectEntries(array, 0, deep / 4);
  array.release();
  EXPECT_EQ(array.size(), 0u);
}

// Room reserved ahead keeps the records where they are while the array fills it, and records taken
// unwritten by `extend` sit between pushed ones without disturbing them, across a growth by a copy too.
TEST(ReleasingArray, ReservedRoomAndExtendedRecordsKeepTheirEntries) {
  LumoReleasingArray<Entry> array;
  for (size_t k = 0; k < 1000; k++) array.push_back(entryFor(k));
  const size_t reserved = size_t(1) << 19;
  array.reserve(reserved);
  expectEntries(array, 0, 1000);
  const Entry* block = array.data();
  array.reserve(10);  // less than it has: nothing moves
  EXPECT_EQ(array.data(), block);

  struct Step {
    bool extend;
    size_t count;
  };
  const std::vector<Step> steps = {{true, 1}, {false, 3000}, {true, 70000}, {false, 1}, {true, reserved / 2}};
  for (const Step& step : steps) {
    const size_t from = array.size();
    if (step.extend) {
      array.extend(step.count);
      ASSERT_EQ(array.size(), from + step.count);
      for (size_t k = from; k < array.size(); k++) array[k] = entryFor(k);
    } else {
      for (size_t k = 0; k < step.count; k++) array.push_back(entryFor(array.size()));
    }
    expectEntries(array, 0, array.size());
  }
  EXPECT_EQ(array.data(), block);  // the steps stayed within the reserved room

  array.extend(reserved);  // beyond it: a growth by a copy
  for (size_t k = array.size() - reserved; k < array.size(); k++) array[k] = entryFor(k);
  expectEntries(array, 0, array.size());
  array.shrink(100);
  expectEntries(array, 0, 100);
}

// Only whole pages inside the given bytes go: the bytes just before and after them stay.
TEST(ReleasingArray, CopyKeepsTheBytesAroundTheReleasedPages) {
  const size_t bytes = (size_t(1) << 20) + 12345;
  std::vector<unsigned char> from(bytes + 64), to(bytes);
  for (size_t k = 0; k < from.size(); k++) from[k] = static_cast<unsigned char>(k * 7 + 3);
  const std::vector<unsigned char> original = from;
  lumoCopyReleasing(to.data(), from.data() + 17, bytes);
  EXPECT_TRUE(std::equal(to.begin(), to.end(), original.begin() + 17));
  for (size_t k = bytes + 17; k < from.size(); k++) EXPECT_EQ(from[k], original[k]) << k;
  for (size_t k = 0; k < 17; k++) EXPECT_EQ(from[k], original[k]) << k;
}

}  // namespace
