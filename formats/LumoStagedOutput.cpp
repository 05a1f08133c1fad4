// Staged mesh output (see LumoStagedOutput.h). A file-size limit would kill the process halfway with
// SIGXFSZ; while the files are written the signal is ignored, so that the write fails instead.
#include "LumoStagedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every staged file reaches the disk before any rename, so that no name ever holds unwritten data.
bool syncFiles(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    int descriptor = open(file.c_str(), O_RDONLY);
    if (descriptor < 0) return false;
    bool synced = fsync(descriptor) == 0;
    if (close(descriptor) != 0 || !synced) return false;
  }
  return true;
}

bool moveFiles(const std::vector<fs::path>& files, const fs::path& folder) {
  for (const fs::path& file : files)
    if (std::rename(file.c_str(), (folder / file.filename()).c_str()) != 0) return false;
  return true;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

bool writeIntoStaging(const fs::path& target, bool keepMode, mode_t mode,
                      const std::function<bool(const std::string&)>& write) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string staging = (folder / ".lumo-output-XXXXXX").string();
  if (!mkdtemp(&staging[0])) return false;
  const fs::path model = fs::path(staging) / target.filename();
  bool written = write(model.string()) && (!keepMode || chmod(model.c_str(), mode) == 0);
  if (written) {
    const std::vector<fs::path> files = filesIn(staging);
    written = syncFiles(files) && moveFiles(files, folder);
  }
  std::error_code error;
  fs::remove_all(staging, error);
  return written;
}

}  // namespace

bool writeStaged(const std::string& fileName, const std::function<bool(const std::string&)>& write) {
  struct stat status;
  fs::path target = fileName;
  const bool existing = stat(fileName.c_str(), &status) == 0;
  if (existing && !S_ISREG(status.st_mode)) return write(fileName);
  if (existing) {
    char* resolved = realpath(fileName.c_str(), nullptr);
    if (!resolved) return false;
    target = resolved;
    std::free(resolved);
  }
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const bool written = writeIntoStaging(target, existing, status.st_mode & 07777, write);
  std::signal(SIGXFSZ, previous);
  return written;
}
