// The progress line: nothing off a terminal or within the first second, then phase and percentage
// rewritten in place only when they change, wiped at the end; and the encoder's reports as phases.
#include "TerminalProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "LumoEncoder.h"

namespace {

// A progress line written into memory, with a clock the test moves.
struct Recorder {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  double now = 0;

  std::string written() {
    std::fflush(out);
    return std::string(text, size);
  }
  ~Recorder() {
    std::fclose(out);
    std::free(text);
  }
};

TEST(TerminalProgress, SilentOffATerminal) {
  Recorder r;
  {
    TerminalProgress progress(r.out, false, [&r] { return r.now; });
    progress.phase("decoding");
    r.now = 5;
    progress.advance(1, 2);
    progress.clear();
  }
  EXPECT_EQ(r.written(), "");
}

TEST(TerminalProgress, ShownAfterASecondAndOnlyWhenItChanges) {
  Recorder r;
  r.now = 100;
  {
    TerminalProgress progress(r.out, true, [&r] { return r.now; });
    progress.phase("decoding");
    r.now = 101;   // exactly one second: not yet over it
    progress.advance(10, 100);
    EXPECT_EQ(r.written(), "");
    r.now = 101.5;
    progress.advance(10, 100);
    progress.advance(101, 1000);   // still 10%
    progress.advance(1, 3);
    progress.phase("writing");
    progress.advance(0, 0);   // no work counts as done
    EXPECT_EQ(r.written(),
              "\rdecoding 10%\033[K\rdecoding 33%\033[K\rwriting 0%\033[K\rwriting 100%\033[K");
  }
  // Wiped when the run is over.
  EXPECT_EQ(r.written().substr(r.size - 4), "\r\033[K");
}

TEST(TerminalProgress, ClearWipesOnlyAShownLine) {
  Recorder r;
  TerminalProgress progress(r.out, true, [&r] { return r.now; });
  progress.clear();
  EXPECT_EQ(r.written(), "");
  r.now = 2;
  progress.phase("reading");
  progress.clear();
  progress.clear();
  EXPECT_EQ(r.written(), "\rreading 0%\033[K\r\033[K");
  // The same line after a wipe is shown again.
  progress.advance(0, 1);
  EXPECT_EQ(r.written(), "\rreading 0%\033[K\r\033[K\rreading 0%\033[K");
}

TEST(TerminalProgress, FollowsTheEncodersMergesAndWriting) {
  Recorder r;
  TerminalProgress progress(r.out, true, [&r] { return r.now; });
  r.now = 2;
  LumoEncoder encoder;
  progress.follow(encoder);
  encoder.progressHook(encoder.progressContext, lumoMergeWork, 50, 200);
  encoder.progressHook(encoder.progressContext, lumoWriteWork, 200, 200);
  EXPECT_EQ(r.written(), "\rbuilding 0%\033[K\rbuilding 25%\033[K\rwriting 0%\033[K\rwriting 100%\033[K");
}

}  // namespace
