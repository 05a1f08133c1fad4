// Handing pages back to the system (see LumoReleasingMemory.h). Only pages that lie wholly inside the
// given bytes are released: the allocator's own words around a block stay as they are.
#include "LumoReleasingMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && defined(MADV_DONTNEED)

namespace {

// Blocks from this size on are copied slice by slice, each slice of the old block handed back as soon
// as it is copied.
const size_t releasingCopySize = size_t(1) << 16;
const size_t copySlice = size_t(1) << 18;

uintptr_t pageSize() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

}  // namespace

void lumoReleasePages(unsigned char* from, unsigned char* to) {
  const uintptr_t page = pageSize();
  const uintptr_t first = (uintptr_t(from) + page - 1) & ~(page - 1);
  const uintptr_t end = uintptr_t(to) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void lumoCopyReleasing(unsigned char* to, unsigned char* from, size_t bytes) {
  if (bytes < releasingCopySize) {
    std::memcpy(to, from, bytes);
    return;
  }
  const uintptr_t page = pageSize();
  unsigned char* released = from;
  for (size_t done = 0; done < bytes;) {
    const size_t n = std::min(copySlice, bytes - done);
    std::memcpy(to + done, from + done, n);
    done += n;
    // A page that the slice's end cuts goes with the next slice.
    unsigned char* copied = reinterpret_cast<unsigned char*>(uintptr_t(from + done) & ~(page - 1));
    if (copied > released) {
      lumoReleasePages(released, copied);
      released = copied;
    }
  }
}

#else

void lumoReleasePages(unsigned char*, unsigned char*) {}

void lumoCopyReleasing(unsigned char* to, unsigned char* from, size_t bytes) { std::memcpy(to, from, bytes); }

#endif
