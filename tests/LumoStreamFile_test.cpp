// Stream files written whole or not at all: the bytes of the chain and nothing else, the output replaced
// only by a complete stream (keeping its permissions and any symbolic link to it), devices written in
// place, and a failed write (here a file-size limit, in a child process) leaving an existing output as it
// was and no temporary file behind.
#include "LumoStreamFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A chain of buffers holding `pieces`, one buffer each (with room to spare, as the writer's buffers have).
struct Chain {
  std::vector<LumoBitstream> buffers;
  std::vector<std::vector<unsigned char>> bytes;

  explicit Chain(const std::vector<std::string>& pieces) : buffers(pieces.size()), bytes(pieces.size()) {
    for (size_t i = 0; i < pieces.size(); i++) {
      bytes[i].assign(pieces[i].begin(), pieces[i].end());
      bytes[i].resize(pieces[i].size() + 16, 0xEE);
      buffers[i] = LumoBitstream{i + 1 < pieces.size() ? &buffers[i + 1] : nullptr, uint32_t(pieces[i].size()),
                                 bytes[i].data()};
    }
  }
  const LumoBitstream* head() const { return &buffers[0]; }
};

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  return all.str();
}

class StreamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumo-stream-file-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + folder + "'").c_str())); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    return names;
  }

  std::string folder;
  Chain chain{{"first buffer ", "", "second, after an empty one ", "last"}};
  const std::string stream = "first buffer second, after an empty one last";
};

TEST_F(StreamFile, NewFileHoldsTheChainsBytesWithTheUsualPermissions) {
  std::string path = folder + "/new.lumo";
  mode_t mask = umask(022);
  EXPECT_EQ(LumoStreamFileResult::written, writeStreamFile(chain.head(), path.c_str()));
  umask(mask);
  EXPECT_EQ(stream, contents(path));
  struct stat status;
  ASSERT_EQ(0, stat(path.c_str(), &status));
  EXPECT_EQ(0644u, status.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"new.lumo"}, entries()) << "no temporary file is left";
}

TEST_F(StreamFile, ExistingFileIsReplacedKeepingItsPermissionsAndLinks) {
  std::string target = folder + "/target.lumo", link = folder + "/link.lumo";
  std::ofstream(target) << "an older and much longer stream than the new one, so that truncation shows";
  ASSERT_EQ(0, chmod(target.c_str(), 0640));
  ASSERT_EQ(0, symlink("target.lumo", link.c_str()));
  EXPECT_EQ(LumoStreamFileResult::written, writeStreamFile(chain.head(), link.c_str()));
  EXPECT_EQ(stream, contents(target));
  struct stat status;
  ASSERT_EQ(0, lstat(link.c_str(), &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link still names the stream";
  ASSERT_EQ(0, stat(target.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ(2u, entries().size());
}

TEST_F(StreamFile, DevicesAreWrittenInPlace) {
  EXPECT_EQ(LumoStreamFileResult::written, writeStreamFile(chain.head(), "/dev/null"));
  struct stat status;
  ASSERT_EQ(0, stat("/dev/null", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(LumoStreamFileResult::notWritten, writeStreamFile(chain.head(), "/dev/full"));
}

TEST_F(StreamFile, OutputThatCannotBeCreatedIsReported) {
  EXPECT_EQ(LumoStreamFileResult::notOpened, writeStreamFile(chain.head(), (folder + "/no/such.lumo").c_str()));
  EXPECT_EQ(LumoStreamFileResult::notOpened, writeStreamFile(chain.head(), folder.c_str()));
}

// A file-size limit below the stream's size: before, the process was killed halfway and the output held
// the first bytes of the stream.
TEST_F(StreamFile, FailedWriteLeavesTheOutputAsItWas) {
  std::string big(100000, 's');
  Chain large{{big, big}};
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    std::string path = folder + "/limited.lumo";
    if (existing) std::ofstream(path) << "the previous stream";
    pid_t child = fork();
    if (child == 0) {
      rlimit limit{50000, 50000};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(writeStreamFile(large.head(), path.c_str()) == LumoStreamFileResult::notWritten ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the write was not reported as failed";
    if (existing)
      EXPECT_EQ("the previous stream", contents(path));
    else
      EXPECT_NE(0, access(path.c_str(), F_OK)) << "a partial stream was left as the output";
    EXPECT_EQ(existing ? 1u : 0u, entries().size()) << "no temporary file is left";
  }
}

}  // namespace
