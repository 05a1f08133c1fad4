// Bounded scene reading: scenes are written to files in a scratch folder and read as the programs read
// them. Includes are read beside the including file up to the bounds and refused beyond them or when they
// name no regular file; inputs that would crash Inventor's own reader are refused before it sees them;
// everything else reads as SoDB::readAll reads it.
#include "LumoEncoderIv.h"
#include "LumoSceneReader.h"
#include "LumoSceneText.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOutput.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoFile.h>
#include <Inventor/nodes/SoSeparator.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void ignoreError(const SoError*, void*) {}

class SceneReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SoDB::init();
    SoReadError::setHandlerCallback(ignoreError, nullptr);  // refusals are expected here
  }

  void SetUp() override {
    char pattern[] = "/tmp/lumo-scene-reader-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + folder + "'").c_str())); }

  // Writes `body` behind the text header as `name` in the scratch folder; returns its path.
  std::string write(const std::string& name, const std::string& body) {
    std::string path = folder + "/" + name;
    std::ofstream(path) << "#Inventor V2.1 ascii\n" << body << "\n";
    return path;
  }

  // Reads a file as the programs do; null when it is refused. The scene is referenced.
  static SoSeparator* read(const std::string& path) {
    SoInput input;
    if (!input.openFile(path.c_str(), TRUE)) return nullptr;
    SoSeparator* scene = readBoundedScene(input);
    if (scene) scene->ref();
    return scene;
  }

  // Cubes anywhere in the scene, inside File nodes too (a search action does not look inside them).
  static int countCubes(SoNode* node) {
    int cubes = node->isOfType(SoCube::getClassTypeId()) ? 1 : 0;
    if (SoChildList* children = node->getChildren())
      for (int i = 0; i < children->getLength(); i++) cubes += countCubes((*children)[i]);
    return cubes;
  }

  std::string folder;
};

// A chain of files, each including the next, the last holding a cube: `links` File nodes deep.
TEST_F(SceneReader, IncludesAreReadUpToTheDepthBound) {
  for (int links : {1, lumoMaxIncludeDepth, lumoMaxIncludeDepth + 1}) {
    SCOPED_TRACE(links);
    write("chain" + std::to_string(links) + "-" + std::to_string(links) + ".iv", "Cube { }");
    std::string top;
    for (int i = links - 1; i >= 0; i--) {
      std::string next = "chain" + std::to_string(links) + "-" + std::to_string(i + 1) + ".iv";
      top = write("chain" + std::to_string(links) + "-" + std::to_string(i) + ".iv",
                  "Separator { File { name \"" + next + "\" } }");
    }
    SoSeparator* scene = read(top);
    if (links <= lumoMaxIncludeDepth) {
      ASSERT_NE(nullptr, scene);
      EXPECT_EQ(1, countCubes(scene));
      scene->unref();
    } else {
      EXPECT_EQ(nullptr, scene);
    }
  }
}

// Searches, the import's among them, find nodes of included files where they stand in traversal order.
TEST_F(SceneReader, SearchesLookInsideIncludedFiles) {
  write("cube.iv", "Cube { }");
  SoSeparator* scene = read(write("top.iv", "Separator { Sphere { } File { name \"cube.iv\" } Cube { } }"));
  ASSERT_NE(nullptr, scene);
  SoSearchAction search;
  search.setType(SoCube::getClassTypeId());
  search.setInterest(SoSearchAction::ALL);
  search.apply(scene);
  ASSERT_EQ(2, search.getPaths().getLength());
  EXPECT_TRUE(search.getPaths()[0]->getTail()->isOfType(SoFile::getClassTypeId()))
      << "the included cube comes first; its public path ends at the File node";
  EXPECT_TRUE(search.getPaths()[1]->getTail()->isOfType(SoCube::getClassTypeId()));
  scene->unref();
}

// A scene whose mesh stands in an included file imports as that file does.
TEST_F(SceneReader, TheImportFindsAMeshInAnIncludedFile) {
  std::ifstream triangle(std::string(LUMO_TESTDATA) + "/triangle.iv");
  std::string mesh((std::istreambuf_iterator<char>(triangle)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(mesh.empty());
  std::ofstream(folder + "/mesh.iv") << mesh;
  SoSeparator* included = read(folder + "/mesh.iv");
  SoSeparator* including = read(write("top.iv", "Separator { Cube { } File { name \"mesh.iv\" } }"));
  ASSERT_NE(nullptr, included);
  ASSERT_NE(nullptr, including);
  LumoEncoderIv direct, throughFile;
  ASSERT_TRUE(direct.setIvObject(included));
  ASSERT_TRUE(throughFile.setIvObject(including));
  ASSERT_EQ(direct.brep.noVertices, throughFile.brep.noVertices);
  ASSERT_EQ(direct.brep.noTriangles, throughFile.brep.noTriangles);
  EXPECT_EQ(0, std::memcmp(direct.brep.vertices, throughFile.brep.vertices,
                           sizeof(*direct.brep.vertices) * direct.brep.noVertices));
  included->unref();
  including->unref();
}

// Files that include each other, or themselves, would be read for ever.
TEST_F(SceneReader, InclusionCyclesAreReadErrors) {
  std::string self = write("self.iv", "Separator { Cube { } File { name \"self.iv\" } }");
  write("a.iv", "Separator { File { name \"b.iv\" } }");
  std::string a = write("b.iv", "Separator { File { name \"a.iv\" } }");
  EXPECT_EQ(nullptr, read(self));
  EXPECT_EQ(nullptr, read(a));
}

// Each file includes the next one twice, eleven files deep. From the second file on, 2 + 4 + ... + 2^9 =
// 1022 files are read, within the bound on files; from the first 2046, beyond it, though no chain of
// includes there is deeper than 11.
TEST_F(SceneReader, IncludedFilesAreBoundedInAll) {
  write("twice11.iv", "Cube { }");
  for (int i = 10; i >= 1; i--) {
    std::string next = "twice" + std::to_string(i + 1) + ".iv";
    write("twice" + std::to_string(i) + ".iv",
          "Separator { File { name \"" + next + "\" } File { name \"" + next + "\" } }");
  }
  SoSeparator* within = read(folder + "/twice2.iv");
  ASSERT_NE(nullptr, within);
  EXPECT_EQ(512, countCubes(within));
  within->unref();
  EXPECT_EQ(nullptr, read(folder + "/twice1.iv"));
}

// Only regular files are included: a device or a pipe may never end. Missing files stay read errors.
TEST_F(SceneReader, OnlyRegularFilesAreIncluded) {
  ASSERT_EQ(0, mkfifo((folder + "/pipe.iv").c_str(), 0600));
  write("cube.iv", "Cube { }");
  const struct {
    const char* name;
    bool read;
  } cases[] = {{"cube.iv", true}, {"/dev/zero", false}, {"pipe.iv", false}, {"missing.iv", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoSeparator* scene = read(write("top.iv", std::string("Separator { File { name \"") + c.name + "\" } }"));
    EXPECT_EQ(c.read, scene != nullptr);
    if (scene) scene->unref();
  }
}

// Inputs that crash Inventor's reader, and inputs that look like them but are fine.
TEST_F(SceneReader, InputsThatCrashInventorsReaderAreRefused) {
  const std::string digits(100, '9');
  const std::string longText(200, 'a');
  std::string nested;
  for (int i = 0; i < 60; i++) nested += "Separator { ";
  nested += "Cube { }" + std::string(60, '}');
  const struct {
    const char* name;
    std::string body;
    bool read;
  } cases[] = {
      {"USE at the end of the input", "USE", false},
      {"an integer of 100 digits", "IndexedFaceSet { coordIndex [ " + digits + " ] }", false},
      {"a long word in an image", "Texture2 { image 2 2 3 0x" + longText + " }", false},
      {"long quoted text in an integer field", "IndexedFaceSet { coordIndex [ \"" + longText + "\" ] }", false},
      {"a long class name", "Cube" + longText + " { }", false},
      {"long text in a string field", "Separator { Info { string \"" + longText + " and more\" } }", true},
      {"a long comment", "Separator { # " + longText + digits + "\n Cube { } }", true},
      {"60 groups closed without spaces", nested, true},
      {"a word of 40 characters in an image", "Texture2 { image 2 2 3 0xff0000 " + longText.substr(0, 40) + " }",
       false},
      {"words of 32 characters", "Separator { Coordinate3 { point [ 1." + std::string(30, '5') + " 0 0 ] } }",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoSeparator* scene = read(write("case.iv", c.body));
    EXPECT_EQ(c.read, scene != nullptr);
    if (scene) scene->unref();
  }
  // A header line of 300 characters overruns the buffer Inventor reads it into; one of 128 is fine.
  for (size_t length : {size_t(128), size_t(300)}) {
    SCOPED_TRACE(length);
    std::string header = "#Inventor V2.1 ascii ";
    header.resize(length, 'x');
    std::ofstream(folder + "/header.iv") << header << "\nSeparator { Cube { } }\n";
    SoSeparator* scene = read(folder + "/header.iv");
    EXPECT_EQ(length == 128, scene != nullptr);
    if (scene) scene->unref();
  }
}

// Inventor allocates an image at the size the file declares, multiplied as ints, before it reads a
// pixel: sizes it cannot allocate are found wherever Inventor would read one, as it reads the numbers.
TEST_F(SceneReader, ImageSizesAreCheckedAsInventorReadsThem) {
  const struct {
    const char* name;
    const char* body;
    bool safe;
  } cases[] = {
      {"a small image", "Texture2 { image 2 1 3 0xff0000 0x00ff00 }", true},
      {"an empty image", "Texture2 { image 0 0 0 }", true},
      {"the largest image", "Texture2 { image 8192 8192 4 }", true},
      {"a negative width", "Texture2 { image -4 1 3 }", false},
      {"a '+', which Inventor takes for '-'", "Texture2 { image +2 1 1 0xff 0xff }", false},
      {"a width that is negative as a short", "Texture2 { image 65535 1 1 }", false},
      {"a component count that wraps to negative", "Texture2 { image 1 1 4294967295 }", false},
      {"a negative count in hexadecimal", "Texture2 { image 1 1 0xffffffff }", false},
      {"a product beyond the bound", "Texture2 { image 8192 8193 4 }", false},
      {"a product that overflows an int", "Texture2 { image 32767 32767 4 }", false},
      {"a size behind comments", "Texture2 { image # width\n 2 # height\n -1 3 }", false},
      {"a size after text Inventor stops short of", "Transform { scaleFactor 1 1 1e5image -1 1 1 }", false},
      {"an image field an unknown node declares", "Foo { fields [ SFImage tex ] tex -1 1 1 }", false},
      {"a declared field of another type", "Foo { fields [ SFVec3f tex ] tex -1 1 1 }", true},
      {"a word that only ends in the name", "Foo { fields [ SFVec3f myimage ] myimage -1 1 1 }", false},
      {"numbers Inventor does not read as a size", "Texture2 { image 2 1 09 }", true},
      {"a name that only starts like it", "Foo { fields [ SFVec3f image2 ] image2 -1 1 1 }", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* file = std::fopen(write("image.iv", c.body).c_str(), "r");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(c.safe, isSafeSceneText(file));
    EXPECT_EQ(0, std::ftell(file)) << "the reading position is kept";
    std::fclose(file);
  }
  std::string includer = write("includer.iv", "Separator { File { name \"image.iv\" } }");
  write("image.iv", "Texture2 { image -4 1 3 }");
  EXPECT_EQ(nullptr, read(includer));
}

// Inventor's binary format trusts the lengths it reads (a few bytes overrun its buffers or allocate
// gigabytes), so binary files are refused whole, even a valid one that SoDB::readAll reads; so are text
// files whose header line claims the binary format.
TEST_F(SceneReader, BinaryFilesAreRefused) {
  SoSeparator* scene = read(write("cube.iv", "Separator { Cube { } }"));
  ASSERT_NE(nullptr, scene);
  std::string binary = folder + "/binary.iv";
  SoOutput output;
  ASSERT_TRUE(output.openFile(binary.c_str()));
  output.setBinary(TRUE);
  SoWriteAction(&output).apply(scene);
  output.closeFile();
  scene->unref();
  SoInput input;
  ASSERT_TRUE(input.openFile(binary.c_str(), TRUE));
  EXPECT_NE(nullptr, SoDB::readAll(&input)) << "Inventor itself reads the file";
  EXPECT_EQ(nullptr, read(binary));

  std::ofstream(folder + "/mixed.iv") << "#Inventor V2.1 binary#Inventor V2.1 ascii\nSeparator { Cube { } }\n";
  EXPECT_EQ(nullptr, read(folder + "/mixed.iv"));
  std::string includer = write("includer.iv", "Separator { File { name \"binary.iv\" } }");
  EXPECT_EQ(nullptr, read(includer));
}

// As SoDB::readAll: one separator is the scene itself, several nodes come under a new separator.
TEST_F(SceneReader, TopLevelAsReadAllGivesIt) {
  SoSeparator* one = read(write("one.iv", "Separator { Cube { } Cube { } }"));
  ASSERT_NE(nullptr, one);
  EXPECT_EQ(2, one->getNumChildren());
  SoSeparator* several = read(write("several.iv", "Cube { } Separator { Cube { } }"));
  ASSERT_NE(nullptr, several);
  EXPECT_EQ(2, several->getNumChildren());
  EXPECT_EQ(2, countCubes(several));
  one->unref();
  several->unref();
}

}  // namespace
