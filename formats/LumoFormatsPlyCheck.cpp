// The structure of a PLY file, walked without keeping anything: the header's elements and properties,
// then the body token by token (ASCII) or byte by byte (binary), only far enough to know that every
// announced element is there.
#include "LumoFormatsPlyCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

struct PlyProperty {
  bool list;
  int countSize;       // bytes of a list's count
  bool countSigned;
  int size;            // bytes of a scalar, or of one list item
};

struct PlyElement {
  uint64_t count;
  std::vector<PlyProperty> properties;
};

enum class PlyFormat { ascii, littleEndian, bigEndian };

struct PlyType {
  const char* name;
  int size;   // bytes in binary files
  bool isSigned;
  bool isInteger;
};

// The scalar type of a name, or null for a name that is no type.
const PlyType* typeNamed(const std::string& name) {
  static const PlyType types[] = {
      {"char", 1, true, true},     {"int8", 1, true, true},     {"uchar", 1, false, true},
      {"uint8", 1, false, true},   {"short", 2, true, true},    {"int16", 2, true, true},
      {"ushort", 2, false, true},  {"uint16", 2, false, true},  {"int", 4, true, true},
      {"int32", 4, true, true},    {"uint", 4, false, true},    {"uint32", 4, false, true},
      {"float", 4, true, false},   {"float32", 4, true, false}, {"double", 8, true, false},
      {"float64", 8, true, false}};
  for (const PlyType& type : types)
    if (name == type.name) return &type;
  return nullptr;
}

// The header, from the first line to the line "end_header"; `body` is set to the offset after it.
bool readHeader(const std::string& file, PlyFormat& format, std::vector<PlyElement>& elements, size_t& body) {
  const size_t endLine = file.find("\nend_header");
  if (endLine == std::string::npos) return false;
  body = file.find('\n', endLine + 1);
  if (body == std::string::npos) return false;
  body++;
  std::istringstream lines(file.substr(0, endLine));
  std::string line;
  if (!std::getline(lines, line) || line.compare(0, 3, "ply") != 0) return false;
  bool formatSeen = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "format") {
      std::string name;
      words >> name;
      if (name == "ascii") format = PlyFormat::ascii;
      else if (name == "binary_little_endian") format = PlyFormat::littleEndian;
      else if (name == "binary_big_endian") format = PlyFormat::bigEndian;
      else return false;
      formatSeen = true;
    } else if (keyword == "element") {
      std::string name;
      long long count = -1;
      words >> name >> count;
      if (!words || count < 0) return false;
      elements.push_back({uint64_t(count), {}});
    } else if (keyword == "property") {
      if (elements.empty()) return false;
      std::string type;
      words >> type;
      const bool list = type == "list";
      std::string countType;
      if (list) words >> countType >> type;
      const PlyType* count = list ? typeNamed(countType) : nullptr;
      const PlyType* item = typeNamed(type);
      if (!item || (list && (!count || !count->isInteger))) return false;
      elements.back().properties.push_back(
          {list, count ? count->size : 0, count ? count->isSigned : false, item->size});
    }
    // comment, obj_info and unknown lines: nothing to check.
  }
  return formatSeen;
}

// The body's next whitespace-separated token, from `at` on; false at the end of the file.
bool nextToken(const std::string& file, size_t& at, std::string& token) {
  at = file.find_first_not_of(" \t\r\n", at);
  if (at == std::string::npos) return false;
  const size_t end = std::min(file.find_first_of(" \t\r\n", at), file.size());
  token.assign(file, at, end - at);
  at = end;
  return true;
}

bool asciiBodyComplete(const std::string& file, size_t body, const std::vector<PlyElement>& elements) {
  size_t at = body;
  std::string token;
  for (const PlyElement& element : elements) {
    if (element.properties.empty()) continue;
    for (uint64_t i = 0; i < element.count; i++) {
      for (const PlyProperty& property : element.properties) {
        if (!nextToken(file, at, token)) return false;
        if (!property.list) continue;
        char* end = nullptr;
        const long long count = std::strtoll(token.c_str(), &end, 10);
        if (*end != '\0' || count < 0) return false;
        for (long long k = 0; k < count; k++)
          if (!nextToken(file, at, token)) return false;
      }
    }
  }
  return true;
}

// A list's count as stored, in the file's byte order. False for a negative count.
bool readCount(const unsigned char* bytes, const PlyProperty& property, PlyFormat format, uint64_t& count) {
  const int size = property.countSize;
  count = 0;
  for (int b = 0; b < size; b++) count = (count << 8) | bytes[format == PlyFormat::littleEndian ? size - 1 - b : b];
  return !property.countSigned || (count >> (8 * size - 1)) == 0;
}

bool binaryBodyComplete(const std::string& file, size_t body, PlyFormat format,
                        const std::vector<PlyElement>& elements) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file.data());
  uint64_t at = body;
  const uint64_t end = file.size();
  for (const PlyElement& element : elements) {
    bool hasList = false;
    uint64_t fixedSize = 0;
    for (const PlyProperty& property : element.properties) {
      hasList = hasList || property.list;
      if (!property.list) fixedSize += uint64_t(property.size);
    }
    if (!hasList) {
      if (fixedSize != 0 && element.count > (end - at) / fixedSize) return false;
      at += element.count * fixedSize;
      continue;
    }
    for (uint64_t i = 0; i < element.count; i++) {
      for (const PlyProperty& property : element.properties) {
        if (!property.list) {
          if (end - at < uint64_t(property.size)) return false;
          at += uint64_t(property.size);
          continue;
        }
        uint64_t count = 0;
        if (end - at < uint64_t(property.countSize) || !readCount(bytes + at, property, format, count))
          return false;
        at += uint64_t(property.countSize);
        if (count > (end - at) / uint64_t(property.size)) return false;
        at += count * uint64_t(property.size);
      }
    }
  }
  return true;
}

}  // namespace

bool isWholePlyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PlyFormat format = PlyFormat::ascii;
  std::vector<PlyElement> elements;
  size_t body = 0;
  if (!readHeader(file, format, elements, body)) return false;
  return format == PlyFormat::ascii ? asciiBodyComplete(file, body, elements)
                                    : binaryBodyComplete(file, body, format, elements);
}
