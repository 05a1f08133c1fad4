// Progress of a long run of a command-line program: the phase and its percentage on one line of
// standard error, rewritten in place. Shown only when that stream is a terminal and the run has taken
// over a second, so that scripts and short runs see nothing; the line is wiped when the run is over,
// before the program prints its own lines. lumopack and lumocut share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class LumoEncoder;

class TerminalProgress {
 public:
  // Progress on `out` when it is a terminal, timed by the steady clock.
  explicit TerminalProgress(FILE* out);
  // For tests: `terminal` stands for the terminal check, `seconds` for the clock.
  TerminalProgress(FILE* out, bool terminal, std::function<double()> seconds);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Starts a phase at 0%.
  void phase(const char* name);
  // Work done in the current phase, out of `total` (0 counts as all done).
  void advance(uint64_t done, uint64_t total);
  // Wipes the line, if one is shown; the next phase may show it again.
  void clear();
  // Starts phase "building" and reports the encoder's merges in it, then its stream writing as phase
  // "writing".
  void follow(LumoEncoder& encoder);

 private:
  void show();

  FILE* out;
  bool terminal;
  std::function<double()> seconds;
  double start;
  std::string name;
  unsigned percent;
  std::string shown;   // the line on the terminal, empty when none
};
