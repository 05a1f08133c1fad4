// Scene import: which nodes and fields of an Inventor scene become the mesh record, what is refused, and
// whole meshes (the sample, generated meshes written as scenes, the optional real meshes) arriving with
// their counts and attributes.
#include "LumoEncoderIv.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestMeshes.h"

namespace {

class SceneImport : public ::testing::Test {
 protected:
  // Inventor's database has to be set up before SoDB::readAll can parse a scene, so it is
  // initialised once for the whole suite rather than in each test.
  static void SetUpTestSuite() { SoDB::init(); }

  // Prepends the ASCII file header so that each test can pass bare node text. readAll returns null
  // when parsing fails, and otherwise a root separator that is referenced here, so the caller owns
  // one reference and must unref it.
  static SoSeparator* readScene(const std::string& body) {
    std::string text = "#Inventor V2.1 ascii\n" + body;
    SoInput in;
    // SoInput takes a non-const buffer pointer. The buffer must stay alive until readAll below has
    // finished with it.
    in.setBuffer(const_cast<char*>(text.c_str()), text.size());
    SoSeparator* root = SoDB::readAll(&in);
    if (root) root->ref();
    return root;
  }

  // Imports `body` into `encoder`; the scene is released again, the record must not depend on it.
  static bool import(LumoEncoderIv& encoder, const std::string& body) {
    SoSeparator* root = readScene(body);
    // A parse failure is reported with the offending body and turned into a false result, so the
    // test's own ASSERT stops it.
    EXPECT_NE(root, nullptr) << body;
    if (!root) return false;
    bool ok = encoder.setIvObject(root);
    // Dropping the last reference frees the scene before any test looks at the record. The record
    // therefore has to hold its own copies of all the data.
    root->unref();
    return ok;
  }
};

// Four vertices of a unit square in z = 0. Vertex 2 is (1, 1, 0).
const char* square = "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n";
// Two triangles, each closed by -1. The second one is 0, 2, 3.
const char* twoTriangles = "IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ] }\n";

TEST_F(SceneImport, PlainTriangles) {
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, std::string(square) + twoTriangles));
  const LumoBrep& b = encoder.brep;
  EXPECT_EQ(b.noVertices, 4u);
  EXPECT_EQ(b.noTriangles, 2u);
  EXPECT_EQ(b.colorBinding, 0);
  EXPECT_EQ(b.colors, nullptr);
  EXPECT_EQ(b.hasNormals, 0);
  EXPECT_EQ(b.hasTexture, 0);
  EXPECT_EQ(encoder.clusterTreeBuilt, 0);
  const int32_t expected[3] = {0, 2, 3};
  // Triangles are stored four int32 entries apart, so triangle 1 starts at entry 4. Only its three
  // corner indices are compared.
  EXPECT_EQ(std::memcmp(b.triangles + 4, expected, sizeof expected), 0);
  // Vertices are packed as x, y, z. Entry 3·2+1 is the y of vertex 2, which is 1 in the square.
  EXPECT_EQ(b.vertices[3 * 2 + 1], 1.0f);
}

TEST_F(SceneImport, TrailingEntriesAreNotRead) {
  LumoEncoderIv encoder;
  // The last face has no closing -1, so only the first triangle counts.
  ASSERT_TRUE(import(encoder, std::string(square) + "IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3 ] }"));
  EXPECT_EQ(encoder.brep.noTriangles, 1u);
}

// Colour bindings: as many colours as vertices is per-vertex, any other number is one overall colour
// with every colour copied; an empty colour list is no material.
struct ColourCase {
  const char* colours;
  uint32_t count;
  int32_t binding;
};

class ImportColours : public SceneImport, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ImportColours, Binding) {
  const ColourCase& c = GetParam();
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, std::string("Material { diffuseColor [ ") + c.colours + " ] }\n" + square +
                                  twoTriangles));
  EXPECT_EQ(encoder.brep.colorBinding, c.binding);
  if (c.count == 0) {
    EXPECT_EQ(encoder.brep.colors, nullptr);
    return;
  }
  // Colour i has a red value of (i+1)/10, so this checks that every colour given is copied in
  // order. For example, three colours on four vertices fall back to one overall colour but keep
  // all three entries.
  for (uint32_t i = 0; i < c.count; i++) EXPECT_EQ(encoder.brep.colors[3 * i], float((i + 1) / 10.0)) << i;
}

INSTANTIATE_TEST_SUITE_P(
    SceneImport, ImportColours,
    ::testing::Values(ColourCase{"0.1 0 0, 0.2 0 0, 0.3 0 0, 0.4 0 0", 4, 2},
                      ColourCase{"0.1 0 0", 1, 1},
                      ColourCase{"0.1 0 0, 0.2 0 0, 0.3 0 0", 3, 1},
                      ColourCase{"0.1 0 0, 0.2 0 0, 0.3 0 0, 0.4 0 0, 0.5 0 0", 5, 1},
                      ColourCase{"", 0, 0}));

// One colour for one vertex equals the vertex count, so it is per-vertex rather than overall. A
// face set with no coordIndex is accepted and yields zero triangles.
TEST_F(SceneImport, OneVertexOneColourIsPerVertex) {
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, "Material { diffuseColor 1 0 0 }\nCoordinate3 { point 1 2 3 }\n"
                              "IndexedFaceSet { }\n"));
  EXPECT_EQ(encoder.brep.noVertices, 1u);
  EXPECT_EQ(encoder.brep.noTriangles, 0u);
  EXPECT_EQ(encoder.brep.colorBinding, 2);
}

// Five normals for four vertices are taken, and entry 3·3+2 is the z of the fourth normal (4). Two
// normals for four vertices are dropped entirely, leaving a null array.
TEST_F(SceneImport, Normals) {
  LumoEncoderIv more, fewer;
  ASSERT_TRUE(import(more, std::string("Normal { vector [ 0 0 1, 0 0 2, 0 0 3, 0 0 4, 0 0 5 ] }\n") +
                               square + twoTriangles));
  EXPECT_EQ(more.brep.hasNormals, 1);
  EXPECT_EQ(more.brep.normals[3 * 3 + 2], 4.0f);
  ASSERT_TRUE(import(fewer, std::string("Normal { vector [ 0 0 1, 0 0 2 ] }\n") + square + twoTriangles));
  EXPECT_EQ(fewer.brep.hasNormals, 0);
  EXPECT_EQ(fewer.brep.normals, nullptr);
}

// Six coordinates, one for each corner of the two triangles, in triangle order.
const char* sixCoordinates =
    "TextureCoordinate2 { point [ 0 0, 1 0, 1 1, 0 0.5, 0.5 0.5, 0.25 1 ] }\n";
// A 4×2 image with 3 components has eight pixels, which is 24 bytes holding the values 1 to 24 in
// order.
const char* rgbTexture = "Texture2 { image 4 2 3 0x010203 0x040506 0x070809 0x0a0b0c "
                         "0x0d0e0f 0x101112 0x131415 0x161718 }\n";

TEST_F(SceneImport, RgbTextureWithCornerCoordinates) {
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, std::string(rgbTexture) + sixCoordinates + square + twoTriangles));
  const LumoBrep& b = encoder.brep;
  ASSERT_EQ(b.hasTexture, 1);
  EXPECT_EQ(b.imageWidth, 4u);
  EXPECT_EQ(b.imageHeight, 2u);
  for (int i = 0; i < 24; i++) EXPECT_EQ(b.image[i], i + 1) << i;
  // Texture coordinates are two floats per corner. Corner 5 is the third corner of the second
  // triangle, whose coordinate is (0.25, 1).
  EXPECT_EQ(b.texCoords[2 * 5], 0.25f);     // corner 2 of triangle 1
  EXPECT_EQ(b.texCoords[2 * 5 + 1], 1.0f);
}

// Cases that import without a texture and succeed.
class UntexturedImport : public SceneImport, public ::testing::WithParamInterface<const char*> {};

TEST_P(UntexturedImport, Succeeds) {
  LumoEncoderIv encoder;
  // Each parameter is placed before the square and its two triangles, so it can only affect
  // texturing.
  ASSERT_TRUE(import(encoder, std::string(GetParam()) + square + twoTriangles));
  EXPECT_EQ(encoder.brep.hasTexture, 0);
  EXPECT_EQ(encoder.brep.texCoords, nullptr);
  EXPECT_EQ(encoder.brep.image, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SceneImport, UntexturedImport,
    ::testing::Values(
        // a texture without coordinates: its image is not even looked at
        "Texture2 { image 1 1 1 0xff }\n",
        // coordinates without a texture
        "TextureCoordinate2 { point [ 0 0, 1 0, 1 1, 0 0.5, 0.5 0.5, 0.25 1 ] }\n",
        // fewer coordinates than corners
        "Texture2 { image 1 1 3 0xff0000 }\nTextureCoordinate2 { point [ 0 0, 1 0, 1 1 ] }\n",
        // an RGB image of width 0
        "Texture2 { image 0 2 3 }\nTextureCoordinate2 { point [ 0 0, 1 0, 1 1, 0 0.5, 0.5 0.5, 0.25 1 ] }\n"));

// Scenes that are refused: the record and the flag stay as an earlier import left them.
class RefusedImport : public SceneImport, public ::testing::WithParamInterface<const char*> {};

// A successful import followed by a cluster tree build sets the flag to 1. A refused import must
// leave both the record and the flag unchanged.
TEST_P(RefusedImport, LeavesTheRecordAlone) {
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, std::string(square) + twoTriangles));
  encoder.generateClusterTree();
  // This is a plain struct copy, so the byte comparison below covers the counts and also the array
  // pointers themselves.
  LumoBrep before = encoder.brep;
  EXPECT_FALSE(import(encoder, GetParam()));
  EXPECT_EQ(std::memcmp(&before, &encoder.brep, sizeof before), 0);
  EXPECT_EQ(encoder.clusterTreeBuilt, 1);
}

INSTANTIATE_TEST_SUITE_P(
    SceneImport, RefusedImport,
    ::testing::Values(
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n",                      // no face set
        "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n",                      // no coordinates
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }\n",                   // a quadrilateral
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, 1, 3, -1 ] }\n",                      // index beyond the vertices
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, -2, 1, -1 ] }\n",                     // negative index
        "Texture2 { image 1 1 1 0xff }\nTextureCoordinate2 { point [ 0 0, 1 0, 1 1 ] }\n"
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n",                      // grey image
        "Texture2 { image 1 1 4 0xff0000ff }\nTextureCoordinate2 { point [ 0 0, 1 0, 1 1 ] }\n"
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n",                      // RGBA image
        "Texture2 { }\nTextureCoordinate2 { point [ 0 0, 1 0, 1 1 ] }\n"
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
        "IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n"));                    // empty image

// The nested separator's face set is met before the top-level one, so it is the face set that gets
// imported.
TEST_F(SceneImport, FirstFaceSetOnlyAndRepeatedImport) {
  LumoEncoderIv encoder;
  ASSERT_TRUE(import(encoder, std::string(square) + twoTriangles));
  // A second import releases the arrays of the first (LeakSanitizer) and takes the first face set.
  ASSERT_TRUE(import(encoder, std::string(square) +
                                  "Separator { IndexedFaceSet { coordIndex [ 3, 2, 1, -1 ] } }\n" +
                                  twoTriangles));
  EXPECT_EQ(encoder.brep.noTriangles, 1u);
  // The first index comes from the nested set (3, 2, 1), not from the square's triangles.
  EXPECT_EQ(encoder.brep.triangles[0], 3);
}

TEST_F(SceneImport, TrianglesRepeatingAVertexAreAccepted) {
  LumoEncoderIv encoder;
  // A triangle that repeats a vertex index is not rejected.
  ASSERT_TRUE(import(encoder, std::string(square) + "IndexedFaceSet { coordIndex [ 0, 0, 1, -1 ] }\n"));
  EXPECT_EQ(encoder.brep.noTriangles, 1u);
}

// Expected counts and attribute flags for one mesh file. For example, spot.iv has 2930 vertices,
// 5856 triangles, no colours, and both normals and a texture.
struct WholeMesh {
  const char* file;
  uint32_t vertices, triangles;
  int32_t colorBinding;
  uint8_t normals, texture;
};

class WholeMeshImport : public SceneImport, public ::testing::WithParamInterface<WholeMesh> {};

TEST_P(WholeMeshImport, CountsAndAttributes) {
  const WholeMesh& m = GetParam();
  // Meshes whose files are not present are skipped rather than failed.
  if (testmeshes::absent(m.file)) GTEST_SKIP() << realMeshSkipReason(m.file);
  const std::string scene = testmeshes::sceneFile(m.file);
  SoInput in;
  ASSERT_TRUE(in.openFile(scene.c_str())) << scene;
  SoSeparator* root = SoDB::readAll(&in);
  ASSERT_NE(root, nullptr);
  root->ref();
  LumoEncoderIv encoder;
  // The scene is imported directly, not through the fixture's import helper, because it is read
  // from a file rather than a string.
  ASSERT_TRUE(encoder.setIvObject(root));
  root->unref();
  const LumoBrep& b = encoder.brep;
  EXPECT_EQ(b.noVertices, m.vertices);
  EXPECT_EQ(b.noTriangles, m.triangles);
  EXPECT_EQ(b.colorBinding, m.colorBinding);
  EXPECT_EQ(b.hasNormals, m.normals);
  EXPECT_EQ(b.hasTexture, m.texture);
  if (m.texture) {
    // Every textured mesh in the list carries a 64×64 image.
    EXPECT_EQ(b.imageWidth, 64u);
    EXPECT_EQ(b.imageHeight, 64u);
    ASSERT_NE(b.texCoords, nullptr);
  }

  // The Inventor-free reader that other tests use sees the same mesh.
  LumoBrep plain;
  // meshfile::read parses the same file independently of Inventor, and every array it produces is
  // compared byte for byte.
  ASSERT_TRUE(meshfile::read(scene, plain));
  // Each vertex takes 12 bytes, which is three floats.
  EXPECT_EQ(std::memcmp(plain.vertices, b.vertices, size_t(b.noVertices) * 12), 0);
  for (uint32_t t = 0; t < b.noTriangles; t++)
    ASSERT_EQ(std::memcmp(plain.triangles + 4 * t, b.triangles + 4 * t, 12), 0) << t;
  if (m.colorBinding) {
    EXPECT_EQ(std::memcmp(plain.colors, b.colors, size_t(b.noVertices) * 12), 0);
  }
  if (m.normals) {
    EXPECT_EQ(std::memcmp(plain.normals, b.normals, size_t(b.noVertices) * 12), 0);
  }
  if (m.texture) {
    // Each triangle takes 24 bytes of texture coordinates: three corners of two floats each.
    EXPECT_EQ(std::memcmp(plain.texCoords, b.texCoords, size_t(b.noTriangles) * 24), 0);
    // The RGB image is 64·64 pixels of 3 bytes each.
    EXPECT_EQ(std::memcmp(plain.image, b.image, 64 * 64 * 3), 0);
  }
  // The reader's arrays belong to `plain` and are released here. The encoder releases its own
  // record.
  plain.deleteLists();
}

INSTANTIATE_TEST_SUITE_P(SceneImport, WholeMeshImport,
                         ::testing::Values(WholeMesh{"spot.iv", 2930, 5856, 0, 1, 1},
                                           WholeMesh{"sphere-6k-colors", 3062, 5780, 2, 0, 0},
                                           WholeMesh{"sphere-3k-full", 1582, 2937, 2, 1, 1},
                                           WholeMesh{"sphere-20k", 10862, 20682, 0, 0, 0},
                                           WholeMesh{"cow.iv", 2903, 5804, 2, 0, 0},
                                           WholeMesh{"fandisk.iv", 6475, 12946, 0, 1, 0},
                                           WholeMesh{"bunny.iv", 35947, 69451, 0, 0, 0},
                                           WholeMesh{"horse.iv", 48485, 96966, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<WholeMesh>& info) {
                           // Test names come from the mesh file names.
                           return testmeshes::caseName(info.param.file);
                         });

}  // namespace
