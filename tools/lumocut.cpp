// lumocut: takes a level of detail out of a stream file. `lumocut lumofile triangles outfile` decodes
// the stream, shows the finest level with at most `triangles` triangles (what the viewers show with
// their scroll bar at that value) and writes that mesh, without the vertices it does not use, in the
// format of the output's extension. `lumocut lumofile` prints the stream's summary instead: counts,
// attributes, size, bits per vertex, and the triangles each tenth of the bytes brings. Failures are one
// line on standard output and status 1; a damaged or cut stream is used as far as it was decoded, with
// a line that says so. Long runs show their progress on a terminal's standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LumoDecoder.h"
#include "LumoMeshCut.h"
#include "LumoMeshWriter.h"
#include "TerminalProgress.h"

namespace {

const char usage[] = "lumocut lumofile [triangles outfile]";

const char help[] =
    "lumocut lumofile [triangles outfile]\n"
    "  lumofile alone: print the stream's counts, attributes, size, bits per vertex and the\n"
    "    triangles each tenth of its bytes brings\n"
    "  triangles outfile: write the finest level with at most that many triangles to outfile,\n"
    "    in the format of its extension: .iv .obj .ply .stl .off .gltf .glb\n"
    "  --help: this text; --version: the version\n";

const size_t bufferSize = 1024;
const size_t decodeSlice = 256 * bufferSize;   // bytes fed between two progress reports

// Reads the whole file; null when it was read, else the failure's line.
const char* readFile(const char* name, std::vector<unsigned char>& bytes, TerminalProgress& progress) {
  FILE* file = std::fopen(name, "rb");
  if (!file) return "can't open lumofile";
  progress.phase("reading");
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  unsigned char chunk[64 * 1024];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    progress.advance(bytes.size(), size > 0 ? uint64_t(size) : 0);
  }
  const bool failed = std::ferror(file);
  std::fclose(file);
  return failed ? "error reading lumofile" : nullptr;
}

// Hands the stream's bytes from `fed` up to `end` to the decoder in buffers of 1024 bytes, as the
// viewer does, and decodes them.
void feed(LumoDecoder& decoder, const std::vector<unsigned char>& bytes, size_t& fed, size_t end) {
  while (fed < end) {
    const size_t length = std::min(bufferSize, end - fed);
    LumoBitstream* buffer = new LumoBitstream{nullptr, uint32_t(length), new unsigned char[length]};
    std::memcpy(buffer->data, bytes.data() + fed, length);
    decoder.addBitstream(buffer);
    fed += length;
  }
  decoder.decodeBitstream();
}

void decodeAll(LumoDecoder& decoder, const std::vector<unsigned char>& bytes, TerminalProgress& progress) {
  progress.phase("decoding");
  size_t fed = 0;
  while (fed < bytes.size()) {
    feed(decoder, bytes, fed, std::min(bytes.size(), fed + decodeSlice));
    progress.advance(fed, bytes.size());
  }
}

// The line for a stream that did not decode whole; empty for a whole one.
std::string incompleteLine(const LumoDecoder& decoder) {
  char line[128];
  if (decoder.isDamaged())
    std::snprintf(line, sizeof line, "lumofile damaged: cut from the %u of %u triangles decoded",
                  decoder.getAvailableNoTriangles(), decoder.getMaxNoTriangles());
  else if (!decoder.ended)
    std::snprintf(line, sizeof line, "lumofile cut short: cut from the %u of %u triangles decoded",
                  decoder.getAvailableNoTriangles(), decoder.getMaxNoTriangles());
  else
    return "";
  return line;
}

// After decoding: "error in lumofile" and false when not even the header came through, else the line on
// an incomplete stream if it stopped short.
bool reportStreamState(const LumoDecoder& decoder) {
  if (!decoder.headerDecoded) {
    std::puts("error in lumofile");
    return false;
  }
  const std::string incomplete = incompleteLine(decoder);
  if (!incomplete.empty()) std::puts(incomplete.c_str());
  return true;
}

const char* colorsName(int32_t binding) {
  return binding == 1 ? "overall" : binding == 2 ? "per vertex" : "none";
}

int printSummary(const std::vector<unsigned char>& bytes, TerminalProgress& progress) {
  LumoDecoder decoder;
  // The tenths are fed one after the other: the triangles available after each show how the mesh grows
  // as the stream arrives.
  progress.phase("decoding");
  std::vector<uint32_t> available;
  size_t fed = 0;
  for (size_t tenth = 1; tenth <= 10; tenth++) {
    feed(decoder, bytes, fed, bytes.size() * tenth / 10);
    available.push_back(decoder.getAvailableNoTriangles());
    progress.advance(tenth, 10);
  }
  progress.clear();
  if (!reportStreamState(decoder)) return 1;
  const LumoBrep& mesh = *decoder.getBrep();
  std::printf("vertices %u\n", decoder.maxNoVertices);
  std::printf("triangles %u\n", decoder.getMaxNoTriangles());
  std::printf("splits %u\n", decoder.tree.noLevels);
  std::printf("colours %s\n", colorsName(mesh.colorBinding));
  std::printf("normals %s\n", mesh.hasNormals ? "yes" : "no");
  if (mesh.hasTexture)
    std::printf("texture %ux%u\n", unsigned(mesh.imageWidth), unsigned(mesh.imageHeight));
  else
    std::puts("texture none");
  std::printf("size %zu bytes\n", bytes.size());
  if (decoder.maxNoVertices)
    std::printf("bits per vertex %.1f\n", double(bytes.size()) * 8 / decoder.maxNoVertices);
  std::puts("triangles by tenth of the bytes:");
  uint32_t before = 0;
  for (size_t tenth = 1; tenth <= 10; tenth++) {
    const uint32_t now = available[tenth - 1];
    std::printf("%3zu%% %10zu bytes %10u triangles (+%u)\n", tenth * 10, bytes.size() * tenth / 10, now,
                now - before);
    before = now;
  }
  return 0;
}

// A whole decimal number; larger than 32 bits reads as the largest count.
bool parseCount(const char* text, uint32_t& count) {
  if (!*text) return false;
  uint64_t value = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return false;
    value = std::min<uint64_t>(value * 10 + uint64_t(*c - '0'), UINT32_MAX);
  }
  count = uint32_t(value);
  return true;
}

int cut(const std::vector<unsigned char>& bytes, uint32_t triangles, const char* outfile,
        LumoMeshFormat format, TerminalProgress& progress) {
  LumoDecoder decoder;
  decodeAll(decoder, bytes, progress);
  progress.clear();
  if (!reportStreamState(decoder)) return 1;

  // As in the viewers: everything available first, then the scroll bar's value.
  decoder.setAvailableNoTriangles();
  decoder.setNoTriangles(triangles);
  if (decoder.getBrep()->noTriangles == 0) {
    std::printf("no triangles shown at %u\n", triangles);
    return 1;
  }
  LumoBrep mesh = cutShownMesh(*decoder.getBrep());
  progress.phase("writing");
  const bool written = writeMesh(mesh, outfile, format);
  progress.clear();
  if (!written) {
    mesh.deleteLists();
    std::puts("error writing outfile");
    return 1;
  }
  std::printf("%u triangles %u vertices\n", mesh.noTriangles, mesh.noVertices);
  mesh.deleteLists();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(help, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("lumocut 1.0");
    return 0;
  }
  if (argc != 2 && argc != 4) {
    std::puts(usage);
    return 1;
  }
  uint32_t triangles = 0;
  LumoMeshFormat format = LumoMeshFormat::unknown;
  if (argc == 4) {
    if (!parseCount(argv[2], triangles)) {
      std::puts("bad triangle count");
      return 1;
    }
    format = meshFormatOf(argv[3]);
    if (format == LumoMeshFormat::unknown) {
      std::puts("unknown outfile format");
      return 1;
    }
  }

  TerminalProgress progress(stderr);
  std::vector<unsigned char> bytes;
  if (const char* failure = readFile(argv[1], bytes, progress)) {
    progress.clear();
    std::puts(failure);
    return 1;
  }
  if (argc == 2) return printSummary(bytes, progress);
  return cut(bytes, triangles, argv[3], format, progress);
}
