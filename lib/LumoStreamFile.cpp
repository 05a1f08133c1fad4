// Stream files written whole or not at all. The temporary file is made beside the file it replaces, so
// that the final rename stays on one file system and is atomic; it takes the replaced file's permissions
// (or those a new file would get), so the result looks as if the output had been written in place.
// A file-size limit would kill the process halfway with SIGXFSZ; while the stream is written the signal
// is ignored, so that the write fails instead and the temporary file is removed.
#include "LumoStreamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool writeChain(const LumoBitstream* chain, FILE* file) {
  for (; chain; chain = chain->next)
    if (chain->length != 0 && std::fwrite(chain->data, chain->length, 1, file) != 1) return false;
  return true;
}

// Writes and closes; the file is closed on every way out. A file that is to replace another is also
// flushed to the disk first, so that the rename never puts a file in place whose data is still unwritten.
bool writeAndClose(const LumoBitstream* chain, FILE* file, bool toDisk) {
  bool written = writeChain(chain, file) && std::fflush(file) == 0 && (!toDisk || fsync(fileno(file)) == 0);
  return std::fclose(file) == 0 && written;
}

// The permissions a file made by fopen would get: 0666 less the process's mask.
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

LumoStreamFileResult writeInPlace(const LumoBitstream* chain, const char* path) {
  FILE* file = std::fopen(path, "w");
  if (!file) return LumoStreamFileResult::notOpened;
  return writeAndClose(chain, file, false) ? LumoStreamFileResult::written : LumoStreamFileResult::notWritten;
}

LumoStreamFileResult replaceFile(const LumoBitstream* chain, const std::string& target, mode_t mode) {
  std::string temporary = target + ".XXXXXX";
  int descriptor = mkstemp(&temporary[0]);
  if (descriptor < 0) return LumoStreamFileResult::notOpened;
  FILE* file = fchmod(descriptor, mode) == 0 ? fdopen(descriptor, "w") : nullptr;
  if (!file) {
    close(descriptor);
    unlink(temporary.c_str());
    return LumoStreamFileResult::notOpened;
  }
  if (!writeAndClose(chain, file, true) || std::rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return LumoStreamFileResult::notWritten;
  }
  return LumoStreamFileResult::written;
}

}  // namespace

LumoStreamFileResult writeStreamFile(const LumoBitstream* chain, const char* path) {
  struct stat status;
  std::string target = path;
  mode_t mode = newFileMode();
  if (stat(path, &status) == 0) {
    if (!S_ISREG(status.st_mode)) return writeInPlace(chain, path);
    char* resolved = realpath(path, nullptr);
    if (!resolved) return LumoStreamFileResult::notOpened;
    target = resolved;
    std::free(resolved);
    mode = status.st_mode & 07777;
  }
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  LumoStreamFileResult result = replaceFile(chain, target, mode);
  std::signal(SIGXFSZ, previous);
  return result;
}
