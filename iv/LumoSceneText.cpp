// The look over a scene file before Inventor reads it: three passes over the text, each for one fault of
// Inventor's reader.
//
// Words. Inventor reads an integer (and a node's class name) into a small buffer without a bound, so a
// word of some 40 characters (in an image) to 60 (elsewhere) overruns it, as does a header line of some
// 300 characters the buffer it reads that line into.
//
// Images. Inventor reads an image field's width and height as shorts and its number of components as an
// int, and allocates their product before it reads a pixel: a negative size, or a product that
// overflows, asks for nearly the whole address space; a large one for gigabytes the file never fills.
// The size is found where Inventor would find it, and on the safe side of every doubt: after every name
// of an image field (`image`, and each name a node declares SFImage) that ends a run of name characters,
// wherever the run stands (in comments and strings too, and after a number such as 1e5 that Inventor
// stops reading before the name), three integers read exactly as Inventor reads them. A strange file
// refused costs little; a size missed costs the process.
//
// Binary files. The binary format trusts the lengths it reads; such files are not read at all.
#include "LumoSceneText.h"

#include <cctype>
#include <string>
#include <unordered_set>

namespace {

bool isStringField(const std::string& word) {
  return word == "name" || word == "string" || word == "filename";
}

// Inventor reads the header line into a buffer of its own too. Headers are some 20 characters long.
const size_t maxHeaderLength = 128;

// Whether the first line is short and not (nor might be taken for) the header of the binary format.
bool isTextHeader(FILE* file) {
  std::string header;
  for (int c; (c = std::getc(file)) != EOF && c != '\n';)
    if ((header += char(c)).size() > maxHeaderLength) return false;
  return header.compare(0, 9, "#Inventor") != 0 || header.find("binary") == std::string::npos;
}

// Words of Inventor's text format end at white space, a comma or a closing bracket or brace (the reader
// stops a number there); '#' at the start of a word begins a comment to the end of the line. Inventor
// reads a number as a word of that kind, quotes included, so the bound covers quoted text too, except
// after the names of the string fields where long text belongs.
bool wordsFit(FILE* file) {
  std::string word, field;
  bool quoted = false, escaped = false, comment = false;
  for (int c; (c = std::getc(file)) != EOF;) {
    if (comment) {
      comment = c != '\n' && c != '\r';
    } else if (quoted) {
      word += char(c);
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
      if (word.size() > lumoMaxSceneWordLength && !isStringField(field)) return false;
    } else if (std::isspace(c) || c == ',' || c == ']' || c == '}') {
      if (!word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_'))
        field = word;
      word.clear();
    } else if (word.empty() && c == '#') {
      comment = true;
    } else {
      quoted = word.empty() && c == '"';
      word += char(c);
      if (word.size() > lumoMaxSceneWordLength) return false;
    }
  }
  return true;
}

// The file one character ahead, able to return to a place it has passed.
class TextCursor {
 public:
  struct Place {
    long offset;  // of the character after `next`
    int next;
  };

  explicit TextCursor(FILE* file) : file_(file), next_(std::getc(file)) {}
  int next() const { return next_; }
  void advance() { next_ = std::getc(file_); }
  Place place() const { return {std::ftell(file_), next_}; }
  bool returnTo(const Place& place) {
    next_ = place.next;
    return std::fseek(file_, place.offset, SEEK_SET) == 0;
  }

 private:
  FILE* file_;
  int next_;
};

bool isNameStart(int c) { return c != EOF && (std::isalpha(c) || c == '_'); }
bool isNameCharacter(int c) { return c != EOF && (std::isalnum(c) || c == '_'); }
bool endsWord(int c) { return c == EOF || std::isspace(c) || c == ',' || c == ']' || c == '}'; }

// White space and comments, as Inventor skips them before a value: a comment runs to the line feed.
void skipSpace(TextCursor& text) {
  for (;;) {
    while (text.next() != EOF && std::isspace(text.next())) text.advance();
    if (text.next() != '#') return;
    while (text.next() != EOF && text.next() != '\n') text.advance();
  }
}

// An integer as Inventor reads one from a file: the word up to the next delimiter, converted from its
// start as octal after a leading 0, hexadecimal after 0x, else decimal after an optional sign, where '+'
// negates as '-' does; the digits wrap around in 32 bits. False where Inventor finds no digit.
bool readInteger(TextCursor& text, int32_t& value) {
  skipSpace(text);
  std::string word;
  for (; !endsWord(text.next()) && word.size() <= lumoMaxSceneWordLength; text.advance()) word += char(text.next());
  if (word.empty()) return false;
  uint32_t number = 0;
  size_t at = 0, digitsFrom;
  bool negative = false;
  if (word == "0") {
    value = 0;
    return true;
  } else if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    for (at = digitsFrom = 2; at < word.size() && std::isxdigit(static_cast<unsigned char>(word[at])); at++)
      number = number * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(word[at]))
                                          ? word[at] - '0'
                                          : std::tolower(static_cast<unsigned char>(word[at])) - 'a' + 10);
  } else if (word[0] == '0') {
    for (at = digitsFrom = 1; at < word.size() && word[at] >= '0' && word[at] <= '7'; at++)
      number = number * 8 + uint32_t(word[at] - '0');
  } else {
    negative = word[0] == '-' || word[0] == '+';
    for (at = digitsFrom = negative; at < word.size() && std::isdigit(static_cast<unsigned char>(word[at])); at++)
      number = number * 10 + uint32_t(word[at] - '0');
  }
  if (at == digitsFrom) return false;
  value = int32_t(negative ? 0u - number : number);
  return true;
}

// Whether the image size read from here, if Inventor reads one, is one it can allocate.
bool imageSizeFits(TextCursor& text, int64_t maxImageBytes) {
  int32_t width, height, components;
  if (!readInteger(text, width) || !readInteger(text, height) || !readInteger(text, components)) return true;
  const int64_t size[] = {int16_t(width), int16_t(height), components};
  if (size[0] < 0 || size[1] < 0 || size[2] < 0) return false;
  return size[0] * size[1] * size[2] <= maxImageBytes;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs of name characters are kept to their end: longer ones can only stand in string text.
const size_t maxRunKept = 2 * lumoMaxSceneWordLength;

bool imagesFit(FILE* file, int64_t maxImageBytes) {
  std::unordered_set<std::string> imageFields = {"image"};
  TextCursor text(file);
  std::string run;  // the name characters just passed
  bool declaresImage = false;
  for (; text.next() != EOF; text.advance()) {
    if (isNameCharacter(text.next())) {
      run += char(text.next());
      if (run.size() > 2 * maxRunKept) run.erase(0, run.size() - maxRunKept);
      continue;
    }
    if (run.empty()) continue;
    if (declaresImage) imageFields.insert(run);
    declaresImage = endsWith(run, "SFImage");
    for (size_t from = 0; from < run.size(); from++) {
      if (!isNameStart(static_cast<unsigned char>(run[from])) || !imageFields.count(run.substr(from))) continue;
      TextCursor::Place after = text.place();
      bool fits = imageSizeFits(text, maxImageBytes);
      if (!text.returnTo(after) || !fits) return false;
      break;
    }
    run.clear();
  }
  return true;
}

}  // namespace

bool isSafeSceneText(FILE* file, int64_t maxImageBytes) {
  long at = file ? std::ftell(file) : -1;
  if (at < 0 || std::fseek(file, 0, SEEK_SET) != 0) return true;
  bool safe = isTextHeader(file) && std::fseek(file, 0, SEEK_SET) == 0 && wordsFit(file) &&
              std::fseek(file, 0, SEEK_SET) == 0 && imagesFit(file, maxImageBytes);
  std::clearerr(file);
  return std::fseek(file, at, SEEK_SET) == 0 && safe;
}
