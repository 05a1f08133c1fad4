// The programs' handling of a failed allocation, as a new-handler: operator new calls it when the system
// refuses memory, before any exception is thrown, so the process ends the same way whichever code asked.
// The handler allocates nothing: it flushes what the program printed before, writes its line directly
// and ends without running destructors or exit handlers, which might allocate again. The library's own
// limits fail through the same handler.
#include "LumoOutOfMemory.h"

#include <unistd.h>

#include <cstdio>
#include <new>

namespace {

void endOutOfMemory() {
  std::fflush(stdout);
  static const char line[] = "out of memory\n";
  ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
  (void)written;  // nothing is left to report a failed write to
  _exit(1);
}

}  // namespace

void lumoExitOnAllocationFailure() { std::set_new_handler(endOutOfMemory); }

void lumoRefuseAllocation() {
  if (std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}
