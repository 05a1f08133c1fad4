// The progress line: written only when it changes, so a caller may report as often as it likes.
#include "TerminalProgress.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "LumoEncoder.h"

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const double delaySeconds = 1.0;

}  // namespace

TerminalProgress::TerminalProgress(FILE* out)
    : TerminalProgress(out, isatty(fileno(out)) == 1, steadySeconds) {}

TerminalProgress::TerminalProgress(FILE* out, bool terminal, std::function<double()> seconds)
    : out(out), terminal(terminal), seconds(std::move(seconds)), start(0), percent(0) {
  if (terminal) start = this->seconds();
}

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::phase(const char* phaseName) {
  name = phaseName;
  percent = 0;
  show();
}

void TerminalProgress::advance(uint64_t done, uint64_t total) {
  percent = total == 0 || done >= total ? 100 : unsigned(done * 100 / total);
  show();
}

void TerminalProgress::show() {
  if (!terminal || seconds() - start <= delaySeconds) return;
  std::string line = name + " " + std::to_string(percent) + "%";
  if (line == shown) return;
  // Carriage return and erase to the end of the line: a shorter line leaves nothing of a longer one.
  std::fprintf(out, "\r%s\033[K", line.c_str());
  std::fflush(out);
  shown = line;
}

void TerminalProgress::clear() {
  if (shown.empty()) return;
  std::fputs("\r\033[K", out);
  std::fflush(out);
  shown.clear();
}

void TerminalProgress::follow(LumoEncoder& encoder) {
  phase("building");
  encoder.progressContext = this;
  encoder.progressHook = [](void* context, int work, uint32_t done, uint32_t total) {
    TerminalProgress& progress = *static_cast<TerminalProgress*>(context);
    const char* workName = work == lumoMergeWork ? "building" : "writing";
    if (progress.name != workName) progress.phase(workName);
    progress.advance(done, total);
  };
}
