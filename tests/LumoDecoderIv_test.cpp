// Tests of the decoder's Inventor variant, without a window: Inventor is initialised with SoDB::init()
// only. Streams come from the encoder, from the sample (spot.iv), a generated mesh with colours per
// vertex and small fixture meshes; the node
// fields are compared with the decoder's own mesh record, which the face set and coordinates mirror.
#include <gtest/gtest.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMaterialBinding.h>
#include <Inventor/nodes/SoNormal.h>
#include <Inventor/nodes/SoNormalBinding.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTextureCoordinate2.h>
#include <Inventor/nodes/SoTextureCoordinateBinding.h>

#include <cstring>
#include <vector>

#include "LumoDecoderIv.h"
#include "LumoEncoder.h"
#include "LumoDecoderStreams.h"
#include "TestMeshes.h"

namespace {

// Initialises the Inventor database once for the whole suite, before any decoder creates its
// nodes; no window is opened.
class LumoDecoderIvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SoDB::init(); }
};

// Encodes the whole mesh into a chain of bitstreams whose first buffer holds 1024 bytes; the
// retried-header test depends on that small first buffer.
LumoBitstream* encode(LumoBrep& mesh) {
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  return encoder.getBitstream(1024);
}

// A mesh with colours per vertex: 3062 vertices, 5780 triangles.
const char* const colored = "sphere-6k-colors";

// A failed read is recorded as a test failure, but the mesh is still returned and the caller goes
// on; the caller owns its lists and must call deleteLists.
LumoBrep readMesh(const char* name) {
  LumoBrep mesh;
  EXPECT_TRUE(testmeshes::read(name, mesh)) << name;
  return mesh;
}

// The source lists are freed right after feeding, so nothing later may read them. The decode must
// be undamaged with every triangle available, but nothing is shown yet: callers still call
// setAvailableNoTriangles.
void decodeMesh(const char* name, LumoDecoderIv& decoder) {
  LumoBrep mesh = readMesh(name);
  streams::feedChain(decoder, encode(mesh));
  mesh.deleteLists();
  ASSERT_FALSE(decoder.isDamaged());
  ASSERT_EQ(decoder.getAvailableNoTriangles(), decoder.getMaxNoTriangles());
}

// coordIndex is the shown prefix of the triangle table, each slot closed by -1.
void expectShownTriangles(LumoDecoderIv& decoder) {
  const LumoBrep& brep = *decoder.getBrep();
  const SoMFInt32& index = decoder.faceSet->coordIndex;
  // Four entries per shown triangle, three vertex indices and the -1 that ends the face, so all
  // 5856 triangles of spot.iv give 23424 entries.
  ASSERT_EQ(uint32_t(index.getNum()), 4 * brep.noTriangles);
  for (uint32_t i = 0; i < 4 * brep.noTriangles; i++) {
    // The record's fourth slot already holds -1, so comparing every entry also compares the
    // separators; the check below makes sure the separator really is -1.
    ASSERT_EQ(index[i], brep.triangles[i]) << "entry " << i;
    if (i % 4 == 3) {
      ASSERT_EQ(index[i], -1) << "entry " << i;
    }
  }
}

// Compares exactly, not within a tolerance: the field must hold the very floats of the decoder's
// record.
void expectVec3(const SoMFVec3f& field, const float* values, uint32_t count, const char* what) {
  ASSERT_EQ(uint32_t(field.getNum()), count) << what;
  for (uint32_t v = 0; v < count; v++)
    for (int k = 0; k < 3; k++) ASSERT_EQ(field[v][k], values[3 * v + k]) << what << " " << v;
}

// The image field reports its sides as shorts and a component count. Three components means RGB
// bytes, and the width × height × 3 pixel bytes must equal the record's.
void expectImage(const SoTexture2* texture, const LumoBrep& brep) {
  SbVec2s size;
  int components = 0;
  const unsigned char* pixels = texture->image.getValue(size, components);
  ASSERT_EQ(size[0], short(brep.imageWidth));
  ASSERT_EQ(size[1], short(brep.imageHeight));
  ASSERT_EQ(components, 3);
  EXPECT_EQ(0, std::memcmp(pixels, brep.image, size_t(brep.imageWidth) * brep.imageHeight * 3));
}

// Whether a field holds what it holds in a node just created (some nodes set their fields in their
// constructor, so a field's default flag does not tell).
template <class Node, class Owner, class Field>
bool untouched(const Node* node, Field Owner::*field) {
  // The fresh node is referenced before the comparison and unreferenced after, which frees it;
  // fields of the same type compare with the field's own equality.
  Node* fresh = new Node;
  fresh->ref();
  bool same = node->*field == fresh->*field;
  fresh->unref();
  return same;
}

// Checks one field of each of the nine child nodes. A decoder that has shown nothing must leave
// all of them as constructed.
void expectNodesUntouched(LumoDecoderIv& decoder) {
  EXPECT_TRUE(untouched(decoder.faceSet, &SoIndexedFaceSet::coordIndex));
  EXPECT_TRUE(untouched(decoder.coordinate, &SoCoordinate3::point));
  EXPECT_TRUE(untouched(decoder.material, &SoMaterial::diffuseColor));
  EXPECT_TRUE(untouched(decoder.normal, &SoNormal::vector));
  EXPECT_TRUE(untouched(decoder.textureCoordinate, &SoTextureCoordinate2::point));
  EXPECT_TRUE(untouched(decoder.materialBinding, &SoMaterialBinding::value));
  EXPECT_TRUE(untouched(decoder.normalBinding, &SoNormalBinding::value));
  EXPECT_TRUE(untouched(decoder.textureCoordinateBinding, &SoTextureCoordinateBinding::value));
  EXPECT_TRUE(untouched(decoder.texture, &SoTexture2::image));
}

TEST_F(LumoDecoderIvTest, NewDecoderHoldsTheGroupInDrawingOrder) {
  LumoDecoderIv decoder;
  SoSeparator* group = decoder.getIvObject();
  EXPECT_EQ(group, decoder.separator);
  // The decoder holds the separator's only reference while no scene holds it.
  EXPECT_EQ(group->getRefCount(), 1);
  // Inventor applies state in traversal order, so the texture, bindings and property nodes come
  // before the coordinates and face set they affect.
  SoNode* order[] = {decoder.texture, decoder.materialBinding, decoder.normalBinding,
                     decoder.textureCoordinateBinding, decoder.material, decoder.normal,
                     decoder.textureCoordinate, decoder.coordinate, decoder.faceSet};
  ASSERT_EQ(group->getNumChildren(), 9);
  for (int i = 0; i < 9; i++) EXPECT_EQ(group->getChild(i), order[i]) << "child " << i;
  expectNodesUntouched(decoder);
}

TEST_F(LumoDecoderIvTest, GroupOutlivesTheDecoderWhileASceneHoldsIt) {
  SoSeparator* scene = new SoSeparator;
  scene->ref();
  {
    LumoDecoderIv decoder;
    decodeMesh(colored, decoder);
    decoder.setAvailableNoTriangles();
    // Adding the group to the scene takes a second reference; the decoder gives up its own when
    // this scope ends.
    scene->addChild(decoder.getIvObject());
  }
  SoSeparator* group = static_cast<SoSeparator*>(scene->getChild(0));
  // Only the scene's reference remains, and the face set still has 4 × 5780 entries, so destroying
  // the decoder did not clear the nodes.
  EXPECT_EQ(group->getRefCount(), 1);
  EXPECT_EQ(static_cast<SoIndexedFaceSet*>(group->getChild(8))->coordIndex.getNum(), 4 * 5780);
  scene->unref();
}

TEST_F(LumoDecoderIvTest, SpotStreamSetsCoordinatesNormalsAndTexture) {
  LumoDecoderIv decoder;
  decodeMesh("spot.iv", decoder);
  // spot.iv has 5856 triangles and 2930 vertices; once the stream is fully decoded, showing every
  // available triangle returns that count.
  EXPECT_EQ(decoder.setAvailableNoTriangles(), 5856u);
  const LumoBrep& brep = *decoder.getBrep();
  ASSERT_EQ(brep.noTriangles, 5856u);
  expectShownTriangles(decoder);
  expectVec3(decoder.coordinate->point, brep.vertices, 2930, "point");
  expectVec3(decoder.normal->vector, brep.normals, 2930, "normal");
  EXPECT_EQ(decoder.normalBinding->value.getValue(), SoNormalBinding::PER_VERTEX_INDEXED);
  expectImage(decoder.texture, brep);
  EXPECT_EQ(decoder.textureCoordinateBinding->value.getValue(), SoTextureCoordinateBinding::PER_VERTEX);

  // Texture coordinates are per corner, three per triangle in triangle order: 17568 pairs for 5856
  // triangles, taken two floats at a time from the record.
  const SoMFVec2f& coords = decoder.textureCoordinate->point;
  ASSERT_EQ(coords.getNum(), 3 * 5856);
  for (int c = 0; c < 3 * 5856; c++) {
    ASSERT_EQ(coords[c][0], brep.texCoords[2 * c]) << "corner " << c;
    ASSERT_EQ(coords[c][1], brep.texCoords[2 * c + 1]) << "corner " << c;
  }
  // spot.iv carries no colours, so the material and its binding stay as constructed.
  EXPECT_TRUE(untouched(decoder.material, &SoMaterial::diffuseColor));
  EXPECT_TRUE(untouched(decoder.materialBinding, &SoMaterialBinding::value));
}

TEST_F(LumoDecoderIvTest, ColoredStreamSetsPerVertexColours) {
  LumoDecoderIv decoder;
  decodeMesh(colored, decoder);
  decoder.setAvailableNoTriangles();
  const LumoBrep& brep = *decoder.getBrep();
  expectShownTriangles(decoder);
  expectVec3(decoder.coordinate->point, brep.vertices, 3062, "point");
  const SoMFColor& colors = decoder.material->diffuseColor;
  ASSERT_EQ(colors.getNum(), 3062);
  for (int v = 0; v < 3062; v++)
    for (int k = 0; k < 3; k++) ASSERT_EQ(colors[v][k], brep.colors[3 * v + k]) << v;
  // 8 is SoMaterialBinding's per-vertex-indexed value, as the normal binding checks with the named
  // constant and with 8 agree; each colour is picked by the face set's vertex index.
  EXPECT_EQ(decoder.materialBinding->value.getValue(), 8);
  EXPECT_TRUE(untouched(decoder.normal, &SoNormal::vector));
  EXPECT_TRUE(untouched(decoder.normalBinding, &SoNormalBinding::value));
  EXPECT_TRUE(untouched(decoder.texture, &SoTexture2::image));
  EXPECT_TRUE(untouched(decoder.textureCoordinateBinding, &SoTextureCoordinateBinding::value));
}

// Every change of level rewrites coordIndex to the new prefix; 0 with the default threshold shows nothing.
TEST_F(LumoDecoderIvTest, CoordIndexFollowsEveryChangeOfLevel) {
  LumoDecoderIv decoder;
  decodeMesh("spot.iv", decoder);
  decoder.setAvailableNoTriangles();
  // The requests go down, up and down again, ending at 0. Each call returns the request itself,
  // while the shown count may be lower when no level total matches it exactly.
  for (unsigned int request : {585u, 5856u, 1u, 2000u, 0u}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(decoder.setNoTriangles(request), request);
    EXPECT_LE(decoder.getBrep()->noTriangles, request);
    expectShownTriangles(decoder);
  }
  // With the default threshold, a request of 0 takes every level back, so coordIndex is emptied
  // rather than left at the previous prefix.
  EXPECT_EQ(decoder.faceSet->coordIndex.getNum(), 0);
}

// The header of spot.iv carries a 64 × 64 image, far more than the first 1024-byte buffer.
TEST_F(LumoDecoderIvTest, HeaderThatMustBeRetriedSetsNoFieldUntilItSucceeds) {
  LumoBrep mesh = readMesh("spot.iv");
  LumoBitstream* chain = encode(mesh);
  // The first bitstream alone cannot finish the header, so the rest of the chain is kept to be fed
  // later.
  LumoBitstream* rest = chain->next;
  LumoDecoderIv decoder;
  decoder.addBitstream(chain);
  decoder.decodeBitstream();
  // While the header is incomplete no triangle is known and no node field may change.
  EXPECT_EQ(decoder.getMaxNoTriangles(), 0u);
  expectNodesUntouched(decoder);

  streams::feedChain(decoder, rest);
  decoder.setAvailableNoTriangles();
  expectImage(decoder.texture, mesh);
  EXPECT_EQ(decoder.normalBinding->value.getValue(), SoNormalBinding::PER_VERTEX_INDEXED);
  EXPECT_EQ(decoder.coordinate->point.getNum(), 2930);
  expectShownTriangles(decoder);
  // Freed only at the end because expectImage compares against this mesh's image.
  mesh.deleteLists();
}

// An octahedron, small enough to give it any colours and texture.
struct Octahedron {
  LumoBrep mesh;
  // Six unit vertices on the axes and eight triangles, each row closed by -1, as in the record's
  // four-slot table.
  std::vector<float> vertices{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  std::vector<int32_t> triangles{0, 2, 4, -1, 2, 1, 4, -1, 1, 3, 4, -1, 3, 0, 4, -1,
                                 2, 0, 5, -1, 1, 2, 5, -1, 3, 1, 5, -1, 0, 3, 5, -1};
  // One colour; with colorBinding 1 it is shown as a single diffuse colour.
  std::vector<float> color{0.25f, 0.5f, 0.75f};
  // Eight triangles × three corners × two floats gives 48 texture coordinate values, all 0.5.
  std::vector<float> texCoords = std::vector<float>(8 * 6, 0.5f);
  std::vector<unsigned char> image;

  // The record borrows the vectors' storage, so the mesh is valid only while this fixture is
  // alive.
  Octahedron() {
    mesh.vertices = vertices.data();
    mesh.noVertices = 6;
    mesh.triangles = triangles.data();
    mesh.noTriangles = 8;
  }
  void colour() {
    mesh.colorBinding = 1;
    mesh.colors = color.data();
  }
  void texture(uint32_t width, uint32_t height) {
    // Every pixel byte is 200; a zero width or height gives an image with no pixels.
    image.assign(size_t(width) * height * 3, 200);
    mesh.hasTexture = 1;
    mesh.texCoords = texCoords.data();
    mesh.imageWidth = width;
    mesh.imageHeight = height;
    mesh.image = image.data();
  }
};

TEST_F(LumoDecoderIvTest, OverallColourIsOneValueAndKeepsTheBinding) {
  Octahedron fixture;
  fixture.colour();
  LumoDecoderIv decoder;
  streams::feedChain(decoder, encode(fixture.mesh));
  const SoMFColor& colors = decoder.material->diffuseColor;
  ASSERT_EQ(colors.getNum(), 1);
  for (int k = 0; k < 3; k++) EXPECT_EQ(colors[0][k], decoder.getBrep()->colors[k]);
  // The colour survives encoding only approximately, so it is checked within 1e-4, while the field
  // must match the decoded record exactly.
  EXPECT_NEAR(colors[0][2], 0.75f, 1e-4f);
  // With a single colour, the binding node is not changed.
  EXPECT_TRUE(untouched(decoder.materialBinding, &SoMaterialBinding::value));
}

TEST_F(LumoDecoderIvTest, MeshWithoutColoursLeavesTheMaterialAlone) {
  Octahedron fixture;
  LumoDecoderIv decoder;
  streams::feedChain(decoder, encode(fixture.mesh));
  decoder.setAvailableNoTriangles();
  // Eight triangles × four entries gives 32.
  EXPECT_EQ(decoder.faceSet->coordIndex.getNum(), 32);
  EXPECT_TRUE(untouched(decoder.material, &SoMaterial::diffuseColor));
  EXPECT_TRUE(untouched(decoder.materialBinding, &SoMaterialBinding::value));
  EXPECT_TRUE(untouched(decoder.texture, &SoTexture2::image));
}

// Images that Inventor's image field cannot hold (16-bit sides, an int byte count) or that have no
// pixels are not shown; the texture coordinates still follow the triangles.
TEST_F(LumoDecoderIvTest, ImageIsShownOnlyWhenTheImageFieldCanHoldIt) {
  struct Case {
    uint32_t width, height;
    bool shown;
  } cases[] = {{2, 3, true}, {32767, 1, true}, {32768, 1, false}, {40000, 1, false}, {4, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Octahedron fixture;
    fixture.texture(c.width, c.height);
    LumoDecoderIv decoder;
    streams::feedChain(decoder, encode(fixture.mesh));
    ASSERT_EQ(decoder.getBrep()->hasTexture, 1);
    // 24 is eight triangles × three corners, whether or not the image is shown.
    EXPECT_EQ(decoder.textureCoordinate->point.getNum(), 24);
    if (c.shown) {
      expectImage(decoder.texture, *decoder.getBrep());
      EXPECT_EQ(decoder.textureCoordinateBinding->value.getValue(), SoTextureCoordinateBinding::PER_VERTEX);
    } else {
      EXPECT_TRUE(untouched(decoder.texture, &SoTexture2::image));
      EXPECT_TRUE(untouched(decoder.textureCoordinateBinding, &SoTextureCoordinateBinding::value));
    }
  }
}

// The hand-off gives the whole mesh at once, at full precision.
TEST_F(LumoDecoderIvTest, HandOffSetsTheWholeMeshAtOnce) {
  for (const char* name : {"spot.iv", colored}) {
    SCOPED_TRACE(name);
    LumoBrep mesh = readMesh(name);
    {
      LumoEncoder encoder;
      encoder.setBrep(mesh);
      LumoDecoderIv decoder;
      // initDecoder hands the encoder's mesh to the decoder without a stream; coordIndex stays
      // untouched until a level is shown.
      encoder.initDecoder(&decoder);
      EXPECT_TRUE(untouched(decoder.faceSet, &SoIndexedFaceSet::coordIndex));
      decoder.setAvailableNoTriangles();
      const LumoBrep& brep = *decoder.getBrep();
      ASSERT_EQ(brep.noTriangles, mesh.noTriangles);
      expectShownTriangles(decoder);
      expectVec3(decoder.coordinate->point, mesh.vertices, mesh.noVertices, "point");
      if (mesh.colorBinding == 2) {
        EXPECT_EQ(decoder.materialBinding->value.getValue(), 8);
        ASSERT_EQ(uint32_t(decoder.material->diffuseColor.getNum()), mesh.noVertices);
        // Colour 7's green is entry 3 × 7 + 1 = 22 of the source list; the hand-off is at full
        // precision, so the two must be equal.
        EXPECT_EQ(decoder.material->diffuseColor[7][1], mesh.colors[22]);
      }
      if (mesh.hasNormals) {
        expectVec3(decoder.normal->vector, mesh.normals, mesh.noVertices, "normal");
        EXPECT_EQ(decoder.normalBinding->value.getValue(), 8);
      }
      if (mesh.hasTexture) {
        expectImage(decoder.texture, mesh);
        ASSERT_EQ(uint32_t(decoder.textureCoordinate->point.getNum()), 3 * mesh.noTriangles);
        // Corner 5's second coordinate is entry 2 × 5 + 1 = 11 of the texture coordinates.
        EXPECT_EQ(decoder.textureCoordinate->point[5][1], brep.texCoords[11]);
        EXPECT_EQ(decoder.textureCoordinateBinding->value.getValue(), 2);
      }
    }
    // Freed after the inner scope has destroyed the encoder and decoder that used it.
    mesh.deleteLists();
  }
}

}  // namespace
