// Mesh files in the common formats into the mesh record: which names are read this way, every format
// read from a tiny file the test writes, polygons triangulated, colours, normals and texture coordinates
// mapped, vertices welded only where the record's per-vertex attributes agree, glTF scenes merged with
// their transforms, textures external and embedded pointing at the same texels, the failures, and a
// real mesh arriving as the Inventor import gives it.
#include "LumoFormatsImport.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LumoEncoder.h"
#include "MeshFile.h"
#include "RealMeshes.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for the files of one test, removed with everything in it.
class FormatFiles : public ::testing::Test {
 protected:
  fs::path folder;

  void SetUp() override {
    char pattern[] = "/tmp/lumoformats-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

// The imported record, released at the end of the test.
struct Imported {
  LumoBrep mesh;
  LumoImportResult result;
  explicit Imported(const std::string& path) : result(importMeshFile(path.c_str(), mesh)) {}
  ~Imported() { mesh.deleteLists(); }
};

using Vec3 = std::array<float, 3>;

Vec3 vertexOf(const LumoBrep& mesh, uint32_t v) {
  return {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
}

// A triangle by its corner positions in winding order, started at its smallest corner so that the same
// triangle compares equal whatever corner a file starts it with.
using TriangleKey = std::array<Vec3, 3>;

TriangleKey keyOf(const Vec3& a, const Vec3& b, const Vec3& c) {
  TriangleKey key{a, b, c};
  std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
  return key;
}

// The triangles as a sorted list of keys.
std::vector<TriangleKey> trianglesOf(const LumoBrep& mesh) {
  std::vector<TriangleKey> keys;
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* corner = mesh.triangles + 4 * t;
    keys.push_back(keyOf(vertexOf(mesh, uint32_t(corner[0])), vertexOf(mesh, uint32_t(corner[1])),
                         vertexOf(mesh, uint32_t(corner[2]))));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Every index in range and every fourth word -1: a table the encoder and the Inventor output can take.
void expectWellFormed(const LumoBrep& mesh) {
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_GE(mesh.triangles[4 * t + k], 0);
      EXPECT_LT(uint32_t(mesh.triangles[4 * t + k]), mesh.noVertices);
    }
    EXPECT_EQ(mesh.triangles[4 * t + 3], -1);
  }
  EXPECT_EQ(mesh.colors == nullptr, mesh.colorBinding == 0);
  EXPECT_EQ(mesh.normals != nullptr, mesh.hasNormals == 1);
  EXPECT_EQ(mesh.texCoords != nullptr, mesh.hasTexture == 1);
  EXPECT_EQ(mesh.image != nullptr, mesh.hasTexture == 1);
}

// Signed area in the xy plane: positive for a counter-clockwise triangle seen from +z.
float areaXY(const TriangleKey& t) {
  return 0.5f * ((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[2][0] - t[0][0]) * (t[1][1] - t[0][1]));
}

// ---- binary pieces of the test files ----

template <typename T>
void append(std::string& bytes, const std::vector<T>& values) {
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= uint32_t(uint8_t(bytes[i + 2]));
    const size_t present = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 4; k++) out += k <= present ? digits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

void appendToString(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A 16 × 16 image in four 8 × 8 quadrants, top row first as image files hold it: red top left, green top
// right, blue bottom left, white bottom right. JPEG keeps such blocks close to their colours.
std::string quadrantImage(bool jpeg) {
  std::vector<unsigned char> pixels(16 * 16 * 3);
  const unsigned char colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) std::memcpy(&pixels[(y * 16 + x) * 3], colors[(y / 8) * 2 + x / 8], 3);
  std::string bytes;
  if (jpeg)
    stbi_write_jpg_to_func(appendToString, &bytes, 16, 16, 3, pixels.data(), 100);
  else
    stbi_write_png_to_func(appendToString, &bytes, 16, 16, 3, pixels.data(), 16 * 3);
  return bytes;
}

// The colour of the texel at texture coordinates (s, t) of the record, whose image holds the bottom row
// first: t = 0 is the image's bottom edge, as in the Inventor scenes the viewers show.
std::array<int, 3> texelAt(const LumoBrep& mesh, float s, float t) {
  const uint32_t x = std::min(uint32_t(s * float(mesh.imageWidth)), mesh.imageWidth - 1);
  const uint32_t y = std::min(uint32_t(t * float(mesh.imageHeight)), mesh.imageHeight - 1);
  const unsigned char* p = mesh.image + (size_t(y) * mesh.imageWidth + x) * 3;
  return {p[0], p[1], p[2]};
}

// A glTF 2.0 document: one buffer of the given bytes (a data URI in .gltf, the BIN chunk in .glb) and
// the rest of the JSON as given (accessors, buffer views, meshes, nodes, ...).
std::string gltfText(const std::string& buffer, const std::string& rest) {
  return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size()) +
         ",\"uri\":\"data:application/octet-stream;base64," + base64(buffer) + "\"}]," + rest + "}";
}

std::string glbBytes(std::string buffer, const std::string& rest) {
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                     std::to_string(buffer.size()) + "}]," + rest + "}";
  json.resize((json.size() + 3) / 4 * 4, ' ');
  buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
  std::string bytes;
  auto word = [&bytes](uint32_t w) { append(bytes, std::vector<uint32_t>{w}); };
  word(0x46546C67);   // "glTF"
  word(2);
  word(uint32_t(12 + 8 + json.size() + 8 + buffer.size()));
  word(uint32_t(json.size()));
  word(0x4E4F534A);   // "JSON"
  bytes += json;
  word(uint32_t(buffer.size()));
  word(0x004E4942);   // "BIN"
  bytes += buffer;
  return bytes;
}

// The unit square as two triangles (0 1 2, 0 2 3), counter-clockwise seen from +z, in glTF: positions
// then 16-bit indices in the buffer.
std::string squareBuffer() {
  std::string buffer;
  append(buffer, std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  append(buffer, std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  return buffer;
}
const char* squareJson =
    "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48},"
    "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":12}],"
    "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
    "\"min\":[0,0,0],\"max\":[1,1,0]},"
    "{\"bufferView\":1,\"componentType\":5123,\"count\":6,\"type\":\"SCALAR\"}],"
    "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
    "\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0";

// The same square in binary PLY (a quad face) and binary STL (two facets).
std::string binaryPlySquare() {
  std::string bytes =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  append(bytes, std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  bytes += char(4);
  append(bytes, std::vector<int32_t>{0, 1, 2, 3});
  return bytes;
}

std::string binaryStlSquare() {
  std::string bytes(80, ' ');
  append(bytes, std::vector<uint32_t>{2});
  for (const std::vector<float>& corners : {std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0},
                                           std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1, 0}}) {
    append(bytes, std::vector<float>{0, 0, 1});
    append(bytes, corners);
    append(bytes, std::vector<uint16_t>{0});
  }
  return bytes;
}

const char* asciiStlSquare =
    "solid square\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "endsolid square\n";

// ---- names ----

TEST(MeshFormatNames, ExtensionsInAnyCaseAreTheFormatsEverythingElseIsInventor) {
  const std::pair<const char*, bool> cases[] = {
      {"scan.ply", true},      {"model.OBJ", true},      {"part.Stl", true},     {"shape.off", true},
      {"scene.gltf", true},    {"scene.GLB", true},      {"dir/x.obj", true},    {"cow.iv", false},
      {"spot", false},         {"obj", false},           {"a.obj/b", false},     {"x.obj.iv", false},
      {"model.objx", false},   {".obj/file", false},     {"", false},            {"x.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLumoMeshFormat(c.first), c.second) << c.first;
}

// ---- every format ----

struct SquareFile {
  const char* name;
  std::string bytes;
};

// The unit square in every format, as a quad or as two triangles.
std::vector<SquareFile> squareFiles() {
  return {
      {"square.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
      {"square.ply",
       "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"},
      {"binary.PLY", binaryPlySquare()},
      {"square.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"},
      {"square.stl", asciiStlSquare},
      {"binary.stl", binaryStlSquare()},
      {"square.gltf", gltfText(squareBuffer(), squareJson)},
      {"square.glb", glbBytes(squareBuffer(), squareJson)},
  };
}

// Every reading gives the same four vertices (files that repeat corners welded) and the same two
// triangles, counter-clockwise from +z.
TEST_F(FormatFiles, EveryFormatReadsTheUnitSquare) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
  std::vector<TriangleKey> twoTriangles[] = {{keyOf(a, b, c), keyOf(a, c, d)}, {keyOf(a, b, d), keyOf(b, c, d)}};
  for (std::vector<TriangleKey>& cut : twoTriangles) std::sort(cut.begin(), cut.end());
  for (const SquareFile& file : squareFiles()) {
    SCOPED_TRACE(file.name);
    Imported in(write(file.name, file.bytes));
    ASSERT_EQ(in.result, lumoImportDone);
    expectWellFormed(in.mesh);
    EXPECT_EQ(in.mesh.noVertices, 4u);
    ASSERT_EQ(in.mesh.noTriangles, 2u);
    const std::vector<TriangleKey> triangles = trianglesOf(in.mesh);
    // A quad may be cut along either diagonal.
    EXPECT_TRUE(triangles == twoTriangles[0] || triangles == twoTriangles[1]);
    for (const TriangleKey& t : triangles) EXPECT_FLOAT_EQ(areaXY(t), 0.5f);
    EXPECT_EQ(in.mesh.colorBinding, 0);
    EXPECT_EQ(in.mesh.hasNormals, 0) << "no normals in the file, or facet normals only";
    EXPECT_EQ(in.mesh.hasTexture, 0);
  }
}

// A concave hexagon (an L whose inner corner lies exactly on the diagonal between its neighbours'
// neighbours, where an ear test that lets corners lie on its edges cuts through the notch), a concave
// quad (a dart) and a pentagon: n - 2 triangles each, covering exactly the polygon, all facing the way
// the polygon winds.
TEST_F(FormatFiles, PolygonsAreTriangulated) {
  const std::string corners =
      "0 0 0\n2 0 0\n2 1 0\n1 1 0\n1 2 0\n0 2 0\n"   // L, area 3
      "5 0 0\n6 0 0\n6.5 1 0\n5.5 1.5 0\n4.5 1 0\n"    // pentagon, area 2
      "10 0 0\n12 1 0\n10 2 0\n10.5 1 0\n";             // dart, area 1.5
  std::string objCorners;
  for (size_t at = 0, next; at < corners.size(); at = next + 1) {
    next = corners.find('\n', at);
    objCorners += "v " + corners.substr(at, next - at + 1);
  }
  const char* faces = "6 0 1 2 3 4 5\n5 6 7 8 9 10\n4 11 12 13 14\n";
  const SquareFile files[] = {
      {"polygons.obj", objCorners + "f 1 2 3 4 5 6\nf 7 8 9 10 11\nf 12 13 14 15\n"},
      {"polygons.off", "OFF\n15 3 0\n" + corners + faces},
      {"polygons.ply", "ply\nformat ascii 1.0\nelement vertex 15\nproperty float x\nproperty float y\n"
                       "property float z\nelement face 3\nproperty list uchar int vertex_indices\nend_header\n" +
                           corners + faces},
  };
  for (const SquareFile& file : files) {
    SCOPED_TRACE(file.name);
    Imported in(write(file.name, file.bytes));
    ASSERT_EQ(in.result, lumoImportDone);
    expectWellFormed(in.mesh);
    EXPECT_EQ(in.mesh.noVertices, 15u);
    ASSERT_EQ(in.mesh.noTriangles, 4u + 3u + 2u);
    float area[3] = {0, 0, 0};
    for (const TriangleKey& t : trianglesOf(in.mesh)) {
      EXPECT_GT(areaXY(t), 0.0f);
      area[t[0][0] < 3 ? 0 : t[0][0] < 8 ? 1 : 2] += areaXY(t);
    }
    EXPECT_FLOAT_EQ(area[0], 3.0f);
    EXPECT_FLOAT_EQ(area[1], 2.0f);
    EXPECT_FLOAT_EQ(area[2], 1.5f);
  }
}

// ---- attributes and welding ----

// PLY colours (bytes) and normals per vertex: binding 2 and one normal per vertex, each with its vertex
// whatever order the record holds them in.
TEST_F(FormatFiles, PlyColoursAndNormalsStayWithTheirVertices) {
  Imported in(write("colored.ply",
                    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                    "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                    "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
                    "property list uchar int vertex_indices\nend_header\n"
                    "0 0 0 0 0 1 255 0 0\n1 0 0 0 1 0 0 255 0\n0 1 0 1 0 0 0 0 51\n3 0 1 2\n"));
  ASSERT_EQ(in.result, lumoImportDone);
  expectWellFormed(in.mesh);
  ASSERT_EQ(in.mesh.noVertices, 3u);
  ASSERT_EQ(in.mesh.colorBinding, 2);
  ASSERT_EQ(in.mesh.hasNormals, 1);
  const std::map<Vec3, std::pair<Vec3, Vec3>> expected = {
      {{0, 0, 0}, {{1, 0, 0}, {0, 0, 1}}},
      {{1, 0, 0}, {{0, 1, 0}, {0, 1, 0}}},
      {{0, 1, 0}, {{0, 0, 0.2f}, {1, 0, 0}}},
  };
  for (uint32_t v = 0; v < 3; v++) {
    const auto& want = expected.at(vertexOf(in.mesh, v));
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(in.mesh.colors[3 * v + i], want.first[i], 1e-6) << "vertex " << v;
      EXPECT_EQ(in.mesh.normals[3 * v + i], want.second[i]) << "vertex " << v;
    }
  }
}

// OBJ gives every corner a vertex of its own. Corners that agree in position and normal are one vertex
// of the record even where their texture coordinates differ (kept per corner); a corner with another
// normal (a hard edge) stays a vertex of its own.
TEST_F(FormatFiles, ObjCornersWeldWhereTheirPerVertexAttributesAgree) {
  write("seam.mtl", "newmtl m\nmap_Kd quadrants.png\n");
  write("quadrants.png", quadrantImage(false));
  Imported in(write("seam.obj",
                    "mtllib seam.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                    "vt 0 0\nvt 0.5 0\nvt 0.5 0.5\nvt 0 0.5\nvt 1 1\n"
                    "vn 0 0 1\nvn 1 0 0\n"
                    "f 1/1/1 2/2/1 3/3/1\n"      // all corners with normal 1
                    "f 1/5/1 3/5/1 4/4/2\n"));   // 1 and 3 again, other texture coordinates; 4 with normal 2
  ASSERT_EQ(in.result, lumoImportDone);
  expectWellFormed(in.mesh);
  EXPECT_EQ(in.mesh.noVertices, 4u);
  ASSERT_EQ(in.mesh.noTriangles, 2u);
  ASSERT_EQ(in.mesh.hasNormals, 1);
  ASSERT_NE(in.mesh.texCoords, nullptr);
  EXPECT_EQ(in.mesh.triangles[4 * 1 + 0], in.mesh.triangles[0]);
  EXPECT_EQ(in.mesh.triangles[4 * 1 + 1], in.mesh.triangles[2]);
  const float texCoords[12] = {0, 0, 0.5f, 0, 0.5f, 0.5f, 1, 1, 1, 1, 0, 0.5f};
  for (int i = 0; i < 12; i++) EXPECT_EQ(in.mesh.texCoords[i], texCoords[i]) << i;
  const uint32_t hardCorner = uint32_t(in.mesh.triangles[4 * 1 + 2]);
  EXPECT_EQ(in.mesh.normals[3 * hardCorner], 1.0f);

  // The same vertex 4 with the normal of its neighbours joins them: a different record vertex before.
  Imported smooth(write("smooth.obj",
                        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n"
                        "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\nf 4//1 2//1 3//1\n"));
  ASSERT_EQ(smooth.result, lumoImportDone);
  EXPECT_EQ(smooth.mesh.noVertices, 4u);
  EXPECT_EQ(smooth.mesh.triangles[4 * 2], smooth.mesh.triangles[4 * 1 + 2]);
}

// STL's normals are facet normals, no vertex normals: dropped, and the facets' corners welded by
// position into a connected mesh.
TEST_F(FormatFiles, StlFacetNormalsAreDroppedAndCornersShared) {
  Imported in(write("tent.stl",
                    "solid tent\n"
                    "facet normal 0 -0.7 0.7\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 1\n"
                    "endloop\nendfacet\n"
                    "facet normal -0.7 0 0.7\nouter loop\nvertex 0 0 0\nvertex 1 1 1\nvertex 0 1 0\n"
                    "endloop\nendfacet\nendsolid tent\n"));
  ASSERT_EQ(in.result, lumoImportDone);
  EXPECT_EQ(in.mesh.hasNormals, 0);
  EXPECT_EQ(in.mesh.normals, nullptr);
  EXPECT_EQ(in.mesh.noVertices, 4u);
  EXPECT_EQ(in.mesh.triangles[4], in.mesh.triangles[0]);
  EXPECT_EQ(in.mesh.triangles[5], in.mesh.triangles[2]);
}

// One triangle mesh with normals and colours, placed by three nodes: as it is, moved, and turned a
// quarter about z inside a scaled parent. The record holds all three copies with positions and normals
// transformed and colours as they are.
TEST_F(FormatFiles, GltfNodesAreMergedWithTheirTransforms) {
  std::string buffer;
  append(buffer, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});   // positions
  append(buffer, std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0});   // normals
  append(buffer, std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1});   // colours
  const std::string json =
      "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36},"
      "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":36},{\"buffer\":0,\"byteOffset\":72,\"byteLength\":36}],"
      "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
      "\"min\":[0,0,0],\"max\":[1,1,0]},"
      "{\"bufferView\":1,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
      "{\"bufferView\":2,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"COLOR_0\":2}}]}],"
      "\"nodes\":[{\"mesh\":0},{\"mesh\":0,\"translation\":[10,0,0]},{\"scale\":[2,2,2],\"children\":[3]},"
      "{\"mesh\":0,\"rotation\":[0,0,0.70710678,0.70710678]}],"
      "\"scenes\":[{\"nodes\":[0,1,2]}],\"scene\":0";
  Imported in(write("nodes.gltf", gltfText(buffer, json)));
  ASSERT_EQ(in.result, lumoImportDone);
  expectWellFormed(in.mesh);
  ASSERT_EQ(in.mesh.noVertices, 9u);
  ASSERT_EQ(in.mesh.noTriangles, 3u);
  ASSERT_EQ(in.mesh.colorBinding, 2);
  ASSERT_EQ(in.mesh.hasNormals, 1);
  // Each copy: (corner 0, corner 1, corner 2) positions, and the normal all three share.
  const std::vector<std::pair<TriangleKey, Vec3>> copies = {
      {{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}, {1, 0, 0}},
      {{Vec3{10, 0, 0}, Vec3{11, 0, 0}, Vec3{10, 1, 0}}, {1, 0, 0}},
      {{Vec3{0, 0, 0}, Vec3{0, 2, 0}, Vec3{-2, 0, 0}}, {0, 1, 0}},
  };
  const Vec3 colors[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int found = 0;
  for (uint32_t t = 0; t < in.mesh.noTriangles; t++) {
    for (const auto& copy : copies) {
      bool same = true;
      for (int k = 0; k < 3; k++) {
        const Vec3 p = vertexOf(in.mesh, uint32_t(in.mesh.triangles[4 * t + k]));
        for (int i = 0; i < 3; i++) same = same && std::fabs(p[i] - copy.first[k][i]) < 1e-5f;
      }
      if (!same) continue;
      found++;
      for (int k = 0; k < 3; k++) {
        const uint32_t v = uint32_t(in.mesh.triangles[4 * t + k]);
        for (int i = 0; i < 3; i++) {
          EXPECT_NEAR(in.mesh.normals[3 * v + i], copy.second[i], 1e-5) << "triangle " << t;
          EXPECT_EQ(in.mesh.colors[3 * v + i], colors[k][i]) << "triangle " << t;
        }
      }
    }
  }
  EXPECT_EQ(found, 3);
}

// ---- textures ----

// A textured unit square in OBJ and glTF, with the image beside the model (PNG, JPEG), as a data URI,
// or in a .glb's buffer. Each corner's coordinates point at the centre of one quadrant of the image;
// whatever conventions the format has, the record's coordinates must find the same colour in the
// record's image.
TEST_F(FormatFiles, TexturesFromEveryPlaceShowTheSameTexels) {
  const std::string png = quadrantImage(false), jpeg = quadrantImage(true);
  // OBJ texture coordinates start at the image's bottom edge, glTF's at its top.
  const std::string obj =
      "mtllib square.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0.25 0.25\nvt 0.75 0.25\nvt 0.75 0.75\nvt 0.25 0.75\nusemtl textured\nf 1/1 2/2 3/3 4/4\n";
  std::string buffer;
  append(buffer, std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  append(buffer, std::vector<float>{0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f});
  append(buffer, std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  const size_t imageOffset = (buffer.size() + 3) / 4 * 4;
  const std::string texturedJson =
      "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
      "\"min\":[0,0,0],\"max\":[1,1,0]},"
      "{\"bufferView\":1,\"componentType\":5126,\"count\":4,\"type\":\"VEC2\"},"
      "{\"bufferView\":2,\"componentType\":5123,\"count\":6,\"type\":\"SCALAR\"}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1},\"indices\":2,"
      "\"material\":0}]}],"
      "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
      "\"textures\":[{\"source\":0}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0,";
  const std::string views =
      "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48},"
      "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":32},{\"buffer\":0,\"byteOffset\":80,\"byteLength\":12}";
  std::string withImage = buffer;
  withImage.resize(imageOffset, '\0');
  withImage += png;
  const std::string imageView = ",{\"buffer\":0,\"byteOffset\":" + std::to_string(imageOffset) +
                                ",\"byteLength\":" + std::to_string(png.size()) + "}],";

  struct TexturedFile {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> besides;
    int tolerance;
  };
  const TexturedFile files[] = {
      {"square.obj", obj, {{"square.mtl", "newmtl textured\nmap_Kd quadrants.png\n"}, {"quadrants.png", png}}, 0},
      {"jpeg.obj", obj, {{"square.mtl", "newmtl textured\nmap_Kd quadrants.jpg\n"}, {"quadrants.jpg", jpeg}}, 24},
      {"external.gltf", gltfText(buffer, views + "]," + texturedJson + "\"images\":[{\"uri\":\"quadrants.png\"}]"),
       {{"quadrants.png", png}}, 0},
      {"datauri.gltf",
       gltfText(buffer, views + "]," + texturedJson + "\"images\":[{\"uri\":\"data:image/png;base64," +
                            base64(png) + "\"}]"),
       {}, 0},
      {"embedded.glb",
       glbBytes(withImage, views + imageView + texturedJson +
                               "\"images\":[{\"bufferView\":3,\"mimeType\":\"image/png\"}]"),
       {}, 0},
  };
  // Corner i of the square lies on quadrant i: blue bottom left, white bottom right, green top right,
  // red top left.
  const std::map<Vec3, std::array<int, 3>> colorAt = {{{0, 0, 0}, {0, 0, 255}},
                                                      {{1, 0, 0}, {255, 255, 255}},
                                                      {{1, 1, 0}, {0, 255, 0}},
                                                      {{0, 1, 0}, {255, 0, 0}}};
  for (const TexturedFile& file : files) {
    SCOPED_TRACE(file.name);
    for (const auto& beside : file.besides) write(beside.first, beside.second);
    Imported in(write(file.name, file.bytes));
    ASSERT_EQ(in.result, lumoImportDone);
    expectWellFormed(in.mesh);
    ASSERT_EQ(in.mesh.hasTexture, 1);
    EXPECT_EQ(in.mesh.imageWidth, 16u);
    EXPECT_EQ(in.mesh.imageHeight, 16u);
    ASSERT_EQ(in.mesh.noTriangles, 2u);
    for (uint32_t corner = 0; corner < 6; corner++) {
      const Vec3 position = vertexOf(in.mesh, uint32_t(in.mesh.triangles[4 * (corner / 3) + corner % 3]));
      const std::array<int, 3> texel =
          texelAt(in.mesh, in.mesh.texCoords[2 * corner], in.mesh.texCoords[2 * corner + 1]);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(texel[i], colorAt.at(position)[i], file.tolerance) << "corner " << corner;
    }
  }
}

// ---- failures ----

TEST_F(FormatFiles, FailuresLeaveTheRecordUntouched) {
  struct Failure {
    const char* what;
    const char* name;
    std::string bytes;   // not written when empty
    LumoImportResult result;
  };
  const Failure failures[] = {
      {"missing file", "missing.obj", "", lumoImportCantOpen},
      {"not a PLY file", "garbage.ply", "this is not a mesh\n", lumoImportErrorReading},
      // The importer would loop for ever on a header that does not end, and read past a body cut short.
      {"PLY header cut short", "header.ply", binaryPlySquare().substr(0, 150), lumoImportErrorReading},
      {"binary PLY cut in its vertices", "vertices.ply", binaryPlySquare().substr(0, 200), lumoImportErrorReading},
      {"binary PLY cut in its face", "face.ply", binaryPlySquare().substr(0, 230), lumoImportErrorReading},
      {"ASCII PLY cut in its face", "ascii.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
       lumoImportErrorReading},
      {"glTF without JSON", "broken.gltf", "{\"asset\":", lumoImportErrorReading},
      {"points only (the importer finds no mesh)", "points.ply",
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
       "end_header\n0 0 0\n1 1 1\n",
       lumoImportErrorReading},
      {"lines only", "lines.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nl 1 2 3\n", lumoImportErrorInMesh},
      {"texture not there", "notexture.obj",
       "mtllib notexture.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/1\n", lumoImportErrorInMesh},
      {"texture not an image", "badtexture.obj",
       "mtllib badtexture.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/1\n", lumoImportErrorInMesh},
  };
  write("notexture.mtl", "newmtl m\nmap_Kd gone.png\n");
  write("badtexture.mtl", "newmtl m\nmap_Kd text.png\n");
  write("text.png", "not a picture\n");
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    const std::string path = failure.bytes.empty() ? (folder / failure.name).string() : write(failure.name, failure.bytes);
    LumoBrep mesh;
    mesh.noVertices = 77;
    EXPECT_EQ(importMeshFile(path.c_str(), mesh), failure.result);
    EXPECT_EQ(mesh.noVertices, 77u);
    EXPECT_EQ(mesh.vertices, nullptr);
    EXPECT_EQ(mesh.triangles, nullptr);
    EXPECT_EQ(mesh.image, nullptr);
  }
}

// Every file of the square cut short at every byte is refused, or read into a record the encoder can
// take: never a hang, a crash or an index out of range (the importer's PLY reader does all three on its
// own).
TEST_F(FormatFiles, FilesCutShortAreRefusedOrRead) {
  for (const SquareFile& file : squareFiles()) {
    for (size_t length = 0; length < file.bytes.size(); length++) {
      SCOPED_TRACE(std::string(file.name) + " cut to " + std::to_string(length) + " bytes");
      Imported in(write(file.name, file.bytes.substr(0, length)));
      if (in.result != lumoImportDone) {
        EXPECT_TRUE(in.result == lumoImportErrorReading || in.result == lumoImportErrorInMesh);
        continue;
      }
      expectWellFormed(in.mesh);
      EXPECT_GT(in.mesh.noTriangles, 0u);
    }
  }
}

// ---- into the encoder ----

// The stream layout's worked example, written as OBJ, gives the same 46 bytes as its Inventor scene.
TEST_F(FormatFiles, WorkedExampleAsObjGivesItsStream) {
  Imported in(write("triangle.obj", "v 4 0 0\nv 4 1 0\nv 0 0 1\nf 1 2 3\n"));
  ASSERT_EQ(in.result, lumoImportDone);
  LumoEncoder encoder;
  encoder.setBrep(in.mesh);
  LumoBitstream* chain = encoder.getBitstream(1024);
  std::string stream;
  for (LumoBitstream* b = chain; b; b = b->next) stream.append(reinterpret_cast<char*>(b->data), b->length);
  deleteBitstream(chain);
  const unsigned char expected[46] = {0xaf, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x7f, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0x00,
                                      0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x1f};
  EXPECT_EQ(stream, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

// The textured sample, written as OBJ with its normals, one texture coordinate per corner and its
// image as a PNG beside it, arrives with the same triangles over the same positions and normals, the
// same coordinates at every corner, and the very image the Inventor scene holds.
TEST_F(FormatFiles, TexturedSampleAsObjIsTheInventorMesh) {
  LumoBrep expected;
  ASSERT_TRUE(meshfile::read(std::string(LUMO_SAMPLES) + "/spot.iv", expected));
  ASSERT_EQ(expected.hasTexture, 1);
  ASSERT_EQ(expected.hasNormals, 1);
  std::ostringstream obj;
  obj.precision(9);
  obj << "mtllib spot.mtl\nusemtl skin\n";
  for (uint32_t v = 0; v < expected.noVertices; v++) {
    const float* p = expected.vertices + 3 * v;
    const float* n = expected.normals + 3 * v;
    obj << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << "\nvn " << n[0] << ' ' << n[1] << ' ' << n[2] << '\n';
  }
  for (uint32_t c = 0; c < expected.noTriangles * 3; c++)
    obj << "vt " << expected.texCoords[2 * c] << ' ' << expected.texCoords[2 * c + 1] << '\n';
  for (uint32_t t = 0; t < expected.noTriangles; t++) {
    obj << 'f';
    for (int k = 0; k < 3; k++) {
      const int32_t v = expected.triangles[4 * t + k] + 1;
      obj << ' ' << v << '/' << 3 * t + k + 1 << '/' << v;
    }
    obj << '\n';
  }
  // Image files hold the top row first, the record the bottom row.
  const size_t rowBytes = size_t(expected.imageWidth) * 3;
  std::vector<unsigned char> topFirst(rowBytes * expected.imageHeight);
  for (uint32_t row = 0; row < expected.imageHeight; row++)
    std::memcpy(&topFirst[row * rowBytes], expected.image + (expected.imageHeight - 1 - row) * rowBytes, rowBytes);
  std::string png;
  stbi_write_png_to_func(appendToString, &png, int(expected.imageWidth), int(expected.imageHeight), 3,
                         topFirst.data(), int(rowBytes));
  write("spot.png", png);
  write("spot.mtl", "newmtl skin\nmap_Kd spot.png\n");

  Imported in(write("spot.obj", obj.str()));
  ASSERT_EQ(in.result, lumoImportDone);
  expectWellFormed(in.mesh);
  EXPECT_EQ(in.mesh.noVertices, expected.noVertices);
  ASSERT_EQ(in.mesh.noTriangles, expected.noTriangles);
  ASSERT_EQ(in.mesh.hasNormals, 1);
  ASSERT_EQ(in.mesh.hasTexture, 1);
  // assimp's number parsing may miss the nearest float by a unit in the last place.
  auto near = [](const float* a, const float* b, int n) {
    for (int i = 0; i < n; i++)
      if (std::fabs(a[i] - b[i]) > 1e-6f * std::max(1.0f, std::fabs(b[i]))) return false;
    return true;
  };
  for (uint32_t t = 0; t < expected.noTriangles; t++) {
    for (int k = 0; k < 3; k++) {
      const uint32_t got = uint32_t(in.mesh.triangles[4 * t + k]), want = uint32_t(expected.triangles[4 * t + k]);
      ASSERT_TRUE(near(in.mesh.vertices + 3 * got, expected.vertices + 3 * want, 3)) << "triangle " << t;
      ASSERT_TRUE(near(in.mesh.normals + 3 * got, expected.normals + 3 * want, 3)) << "triangle " << t;
    }
  }
  EXPECT_TRUE(near(in.mesh.texCoords, expected.texCoords, int(expected.noTriangles) * 6));
  ASSERT_EQ(in.mesh.imageWidth, expected.imageWidth);
  ASSERT_EQ(in.mesh.imageHeight, expected.imageHeight);
  EXPECT_EQ(std::memcmp(in.mesh.image, expected.image, rowBytes * expected.imageHeight), 0);
  expected.deleteLists();
}

// A real mesh with normals written as binary PLY arrives as the Inventor import gives it: the same
// vertices in the same order, the same triangles, the same normals.
TEST_F(FormatFiles, RealMeshAsPlyIsTheInventorRecord) {
  const std::string source = realMesh("fandisk.iv");
  if (source.empty()) GTEST_SKIP() << realMeshSkipReason("fandisk.iv");
  LumoBrep expected;
  ASSERT_TRUE(meshfile::read(source, expected));
  ASSERT_EQ(expected.hasNormals, 1);
  std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(expected.noVertices) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property float nx\nproperty float ny\nproperty float nz\nelement face " +
                      std::to_string(expected.noTriangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (uint32_t v = 0; v < expected.noVertices; v++) {
    bytes.append(reinterpret_cast<const char*>(expected.vertices + 3 * v), 12);
    bytes.append(reinterpret_cast<const char*>(expected.normals + 3 * v), 12);
  }
  for (uint32_t t = 0; t < expected.noTriangles; t++) {
    bytes += char(3);
    bytes.append(reinterpret_cast<const char*>(expected.triangles + 4 * t), 12);
  }
  Imported in(write("fandisk.ply", bytes));
  ASSERT_EQ(in.result, lumoImportDone);
  ASSERT_EQ(in.mesh.noVertices, expected.noVertices);
  ASSERT_EQ(in.mesh.noTriangles, expected.noTriangles);
  EXPECT_EQ(std::memcmp(in.mesh.vertices, expected.vertices, size_t(expected.noVertices) * 12), 0);
  EXPECT_EQ(std::memcmp(in.mesh.normals, expected.normals, size_t(expected.noVertices) * 12), 0);
  for (uint32_t t = 0; t < expected.noTriangles; t++)
    for (int k = 0; k < 3; k++) ASSERT_EQ(in.mesh.triangles[4 * t + k], expected.triangles[4 * t + k]) << t;
  expected.deleteLists();
}

}  // namespace
