// The Inventor writer read back by the scene import that lumopack uses: every attribute comes back
// exactly, the unused vertex included, and the texture coordinates one per triangle corner.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "LumoEncoderIv.h"
#include "LumoMeshWriter.h"
#include "WriterMeshes.h"

namespace {

using namespace writermeshes;

// Copies count elements into a vector, and a null array gives an empty one, so an attribute absent
// from both meshes compares equal.
template <typename T>
std::vector<T> values(const T* array, size_t count) {
  return array ? std::vector<T>(array, array + count) : std::vector<T>();
}

std::vector<int32_t> cornersOf(const LumoBrep& mesh) {
  std::vector<int32_t> corners;
  // Triangles are stored four entries apart and only the first three are corners, so triangle 1
  // contributes entries 4, 5 and 6 and entry 7 is never compared.
  for (size_t t = 0; t < mesh.noTriangles; t++)
    corners.insert(corners.end(), mesh.triangles + 4 * t, mesh.triangles + 4 * t + 3);
  return corners;
}

class IvWriter : public ::testing::TestWithParam<unsigned> {
 protected:
  // Inventor's database has to be initialised once before SoDB::readAll is called in any test.
  static void SetUpTestSuite() { SoDB::init(); }
};

TEST_P(IvWriter, ReadBackByTheSceneImport) {
  LumoBrep mesh = sampleMesh(GetParam());
  const std::string folder = scratchFolder();
  const std::string file = folder + "/mesh.iv";
  ASSERT_TRUE(writeMesh(mesh, file, meshFormatOf(file)));

  SoInput input;
  ASSERT_TRUE(input.openFile(file.c_str(), TRUE));
  SoSeparator* scene = SoDB::readAll(&input);
  ASSERT_NE(scene, nullptr);
  // The scene holds a reference while setIvObject walks it, and unref gives that reference back
  // afterwards.
  scene->ref();
  LumoEncoderIv encoder;
  ASSERT_TRUE(encoder.setIvObject(scene));
  scene->unref();
  const LumoBrep& read = encoder.brep;

  ASSERT_EQ(read.noVertices, mesh.noVertices);
  ASSERT_EQ(read.noTriangles, mesh.noTriangles);
  EXPECT_EQ(values(read.vertices, 3 * read.noVertices), values(mesh.vertices, 3 * mesh.noVertices));
  EXPECT_EQ(cornersOf(read), cornersOf(mesh));
  ASSERT_EQ(read.colorBinding, mesh.colorBinding);
  // Binding 2 gives one colour per vertex and binding 1 a single colour, so 8 vertices with
  // binding 2 compare 24 floats.
  const size_t noColors = mesh.colorBinding == 2 ? mesh.noVertices : mesh.colorBinding == 1 ? 1 : 0;
  EXPECT_EQ(values(read.colors, 3 * noColors), values(mesh.colors, 3 * noColors));
  ASSERT_EQ(read.hasNormals, mesh.hasNormals);
  EXPECT_EQ(values(read.normals, read.hasNormals ? 3 * read.noVertices : 0),
            values(mesh.normals, mesh.hasNormals ? 3 * mesh.noVertices : 0));
  ASSERT_EQ(read.hasTexture, mesh.hasTexture);
  if (mesh.hasTexture) {
    // Six values per triangle are two coordinates for each of its three corners.
    EXPECT_EQ(values(read.texCoords, 6 * read.noTriangles), values(mesh.texCoords, 6 * mesh.noTriangles));
    ASSERT_EQ(read.imageWidth, mesh.imageWidth);
    ASSERT_EQ(read.imageHeight, mesh.imageHeight);
    EXPECT_EQ(values(read.image, 18), values(mesh.image, 18));
  }
  // Frees only the mesh this test built; the read copy belongs to the encoder.
  mesh.deleteLists();
  // A failed ASSERT returns before this line, leaving the scratch folder behind.
  std::system(("rm -rf " + folder).c_str());
}

// Each parameter is a combination of extras, and extrasName turns it into the test's name.
INSTANTIATE_TEST_SUITE_P(Meshes, IvWriter,
                         ::testing::Values(plain, vertexColors | normals, overallColor | texture,
                                           vertexColors | normals | texture),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return extrasName(info.param); });

}  // namespace
