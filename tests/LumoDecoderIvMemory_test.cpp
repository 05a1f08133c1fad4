// What a stream costs the Inventor decoder in memory: a header may announce a huge mesh in a few bytes,
// and what the decoder commits must follow what arrives instead. Each case decodes a tiny stream in a
// child process and measures the child's peak resident size while it decodes; outside AddressSanitizer
// builds the child also runs under an address-space limit, so that reserving what the header announces
// fails there (as it does for a user under `ulimit -v`) instead of being merely reserved.
#include <gtest/gtest.h>

#include <Inventor/SoDB.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "LumoDecoderIv.h"
#include "LumoDecoderStreams.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ASAN 1
#endif
#endif

namespace {

using streams::BitWriter;
using streams::Header;

// Growth of the peak resident size that decoding a tiny stream may cost: the first room of the arrays,
// the Inventor fields and the allocator's own bookkeeping, far below any announced mesh.
const long allowedGrowthKiB = 16 * 1024;

// A field of /proc/self/status in KiB (VmRSS, VmHWM, VmSize), or -1.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line[length] == ':') return std::stol(line.substr(length + 1));
  return -1;
}

// Runs in the child: the peak resident size is reset to the current one (the child starts with the
// parent's peak), the stream is decoded whole and every decoded triangle shown. Writes the growth of the
// peak in KiB, or "bad_alloc", to `out`.
[[noreturn]] void decodeAndReport(const std::vector<uint8_t>& bytes, int out) {
#ifndef LUMO_ASAN
  const rlim_t headroom = rlim_t(256) << 20;
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t(statusKiB("VmSize")) * 1024 + headroom;
  setrlimit(RLIMIT_AS, &limit);
#endif
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = statusKiB("VmHWM");
  std::string report;
  try {
    LumoDecoderIv decoder;
    streams::feedWhole(decoder, bytes);
    decoder.setAvailableNoTriangles();
    report = std::to_string(statusKiB("VmHWM") - before);
  } catch (const std::bad_alloc&) {
    report = "bad_alloc";
  }
  ssize_t written = write(out, report.data(), report.size());
  _exit(written == ssize_t(report.size()) ? 0 : 1);
}

// The child's report, or how it ended when it did not report.
std::string decodeInChild(const std::vector<uint8_t>& bytes) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    decodeAndReport(bytes, channel[1]);
  }
  close(channel[1]);
  std::string report;
  char chunk[64];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

std::vector<uint8_t> headerThen(const Header& h, const BitWriter& body) {
  BitWriter w;
  streams::writeHeader(w, h);
  w.append(body);
  w.tag(lumoEndTag);
  return w.bytes;
}

Header announcing(uint32_t clusters, uint32_t vertices, uint32_t triangles) {
  Header h;
  h.clusters = clusters;
  h.vertices = vertices;
  h.triangles = triangles;
  return h;
}

class LumoDecoderIvMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SoDB::init(); }
};

// Every header is within the decoder's 4 GiB limit, which it keeps; before, the Inventor decoder made
// the whole announced triangle table resident (4.27 GB for the first case).
TEST_F(LumoDecoderIvMemory, TinyStreamsAnnouncingHugeMeshesCostWhatTheyCarry) {
  Header textured = announcing(1, 1, 100000000);
  textured.width = textured.height = 1;
  textured.image = {255, 0, 0};
  Header perVertex = announcing(50000000, 100000000, 0);
  perVertex.colorBinding = 2;
  perVertex.normals = 1;
  // A valid stream of 300 splits (the arrays double several times) behind a header that announces
  // 60 M vertices, triangles and clusters.
  streams::StreamModel model = streams::randomModel(17, 300);
  model.keepCounts = true;
  model.header = announcing(60000000, 60000000, 60000000);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the 18 bytes of the report: 268 435 456 triangles",
       {0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x1f}},
      {"100 M triangles with a 1 x 1 texture", headerThen(textured, BitWriter())},
      {"100 M vertices with colours and normals, 50 M clusters", headerThen(perVertex, BitWriter())},
      {"300 splits announced as 60 M of everything", model.finish()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 20000u) << "a tiny stream";
    std::string report = decodeInChild(c.bytes);
    char* end = nullptr;
    long growth = std::strtol(report.c_str(), &end, 10);
    if (report.empty() || *end != '\0')
      ADD_FAILURE() << "the child did not finish: " << report;
    else
      EXPECT_LT(growth, allowedGrowthKiB) << "peak resident size grew by " << growth << " KiB";
  }
}

}  // namespace
