// lumowebfigures: what the native decoder makes of a stream file, as one line of JSON, for the web
// page's tests and measurements to compare the browser's figures with.
//
//   lumowebfigures [--time RUNS] lumofile [N ...]
//
// The file is decoded as lumoplay decodes it (1024-byte buffers, then every available triangle). The
// line holds the byte count, the maximum and available triangle counts, the vertices decoded, whether
// the stream is damaged, and for every N the request that setNoTriangles(N) returns and the triangles
// then shown. With --time, RUNS decodes of the whole stream are timed, fed as one buffer and in 1024-byte
// buffers: the median wall time and the mean processor time per decode.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "LumoDecoder.h"

namespace {

typedef std::vector<unsigned char> Bytes;

void feed(LumoDecoder& decoder, const Bytes& stream, size_t piece) {
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t length = std::min(piece, stream.size() - at);
    LumoBitstream* buffer = new LumoBitstream;
    buffer->next = nullptr;
    buffer->length = uint32_t(length);
    buffer->data = new unsigned char[length];
    std::memcpy(buffer->data, stream.data() + at, length);
    decoder.addBitstream(buffer);
  }
}

struct DecodeTime {
  double wallMedian;   // milliseconds, median of the runs
  double cpuMean;      // milliseconds of processor time per run: what a loaded machine disturbs least
};

// Times `runs` decodes of the whole stream, fed in pieces of `piece` bytes (the copy into the buffers
// is part of the time, as it is in the browser; freeing the decoded mesh is not).
DecodeTime decodeTime(const Bytes& stream, size_t piece, int runs) {
  std::vector<double> times;
  double cpu = 0;
  for (int r = 0; r < runs; r++) {
    LumoDecoder decoder;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    feed(decoder, stream, piece);
    decoder.decodeBitstream();
    cpu += double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], cpu / runs};
}

[[noreturn]] void usage() {
  std::puts("lumowebfigures [--time RUNS] lumofile [N ...]");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int runs = 0;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--time") == 0) {
    runs = std::atoi(argv[arg + 1]);
    arg += 2;
    if (runs < 1) usage();
  }
  if (arg >= argc) usage();
  std::ifstream file(argv[arg], std::ios::binary);
  if (!file) {
    std::printf("can't open %s\n", argv[arg]);
    return 1;
  }
  const Bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  LumoDecoder decoder;
  feed(decoder, stream, 1024);
  decoder.decodeBitstream();
  decoder.setAvailableNoTriangles();
  std::printf("{\"bytes\":%zu,\"maxTriangles\":%u,\"availableTriangles\":%u,\"shownTriangles\":%u,"
              "\"vertices\":%u,\"damaged\":%s,\"requests\":[",
              stream.size(), decoder.getMaxNoTriangles(), decoder.getAvailableNoTriangles(),
              decoder.getBrep()->noTriangles, decoder.getBrep()->noVertices,
              decoder.isDamaged() ? "true" : "false");
  for (int i = arg + 1; i < argc; i++) {
    const unsigned n = unsigned(std::strtoul(argv[i], nullptr, 10));
    const unsigned returned = decoder.setNoTriangles(n);
    std::printf("%s{\"n\":%u,\"returned\":%u,\"shown\":%u}", i > arg + 1 ? "," : "", n, returned,
                decoder.getBrep()->noTriangles);
  }
  std::printf("]");
  if (runs) {
    const DecodeTime whole = decodeTime(stream, stream.size(), runs);
    const DecodeTime pieces = decodeTime(stream, 1024, runs);
    std::printf(",\"decodeMs\":{\"whole\":%.3f,\"pieces1024\":%.3f},\"decodeCpuMs\":{\"whole\":%.3f,"
                "\"pieces1024\":%.3f}",
                whole.wallMedian, pieces.wallMedian, whole.cpuMean, pieces.cpuMean);
  }
  std::printf("}\n");
  return 0;
}
