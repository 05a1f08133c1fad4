// The mesh writers: every format written and read back by assimp (the .iv writer is read back by the
// scene import in LumoFormatsIvWriter_test), with the attributes each format carries; the choice of
// format by extension, the image as PNG, and the shown mesh cut out of a record.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "LumoMeshCut.h"
#include "LumoMeshWriter.h"
#include "LumoMeshWriters.h"
#include "WriterMeshes.h"

namespace {

using namespace writermeshes;

// One corner as a reader sees it: position, normal, colour and texture coordinates (zero when absent).
struct Corner {
  std::array<float, 3> position;
  std::array<float, 3> normal;
  std::array<float, 3> color;
  std::array<float, 2> uv;
};
typedef std::array<Corner, 3> Triangle;

// Triangles rotated to start at their least position and sorted: the same set compares equal however
// a format numbers its vertices.
std::vector<Triangle> canonical(std::vector<Triangle> triangles) {
  for (Triangle& t : triangles) {
    auto least = std::min_element(t.begin(), t.end(), [](const Corner& a, const Corner& b) {
      return a.position < b.position;
    });
    std::rotate(t.begin(), least, t.end());
  }
  std::sort(triangles.begin(), triangles.end(), [](const Triangle& a, const Triangle& b) {
    for (int k = 0; k < 3; k++)
      if (a[k].position != b[k].position) return a[k].position < b[k].position;
    return false;
  });
  return triangles;
}

std::vector<Triangle> trianglesOf(const LumoBrep& mesh) {
  std::vector<Triangle> triangles;
  for (size_t t = 0; t < mesh.noTriangles; t++) {
    Triangle triangle{};
    for (int k = 0; k < 3; k++) {
      const size_t v = size_t(mesh.triangles[4 * t + k]);
      Corner& c = triangle[k];
      std::copy_n(mesh.vertices + 3 * v, 3, c.position.begin());
      if (mesh.hasNormals) std::copy_n(mesh.normals + 3 * v, 3, c.normal.begin());
      if (mesh.colorBinding == 2) std::copy_n(mesh.colors + 3 * v, 3, c.color.begin());
      if (mesh.colorBinding == 1) std::copy_n(mesh.colors, 3, c.color.begin());
      if (mesh.hasTexture) std::copy_n(mesh.texCoords + 6 * t + 2 * k, 2, c.uv.begin());
    }
    triangles.push_back(triangle);
  }
  return canonical(triangles);
}

// A material's diffuse colour stands for the colour of every corner of its meshes.
std::vector<Triangle> trianglesOf(const aiScene& scene, bool materialColor) {
  std::vector<Triangle> triangles;
  for (unsigned m = 0; m < scene.mNumMeshes; m++) {
    const aiMesh& mesh = *scene.mMeshes[m];
    aiColor4D diffuse(0, 0, 0, 1);
    if (materialColor) scene.mMaterials[mesh.mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
      EXPECT_EQ(mesh.mFaces[f].mNumIndices, 3u);
      Triangle triangle{};
      for (int k = 0; k < 3; k++) {
        const unsigned v = mesh.mFaces[f].mIndices[k];
        Corner& c = triangle[k];
        c.position = {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z};
        if (mesh.mNormals) c.normal = {mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z};
        if (mesh.mColors[0]) c.color = {mesh.mColors[0][v].r, mesh.mColors[0][v].g, mesh.mColors[0][v].b};
        if (materialColor) c.color = {diffuse.r, diffuse.g, diffuse.b};
        if (mesh.mTextureCoords[0]) c.uv = {mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y};
      }
      triangles.push_back(triangle);
    }
  }
  return canonical(triangles);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The PNG decoded, bottom row first like the record's image; empty when it does not decode.
std::vector<unsigned char> decodePng(const unsigned char* bytes, size_t size, int& width, int& height) {
  int components;
  unsigned char* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &components, 3);
  std::vector<unsigned char> image;
  if (!pixels) return image;
  for (int row = height - 1; row >= 0; row--)
    image.insert(image.end(), pixels + size_t(row) * width * 3, pixels + size_t(row + 1) * width * 3);
  stbi_image_free(pixels);
  return image;
}

void expectImageOf(const LumoBrep& mesh, const std::vector<unsigned char>& png) {
  int width = 0, height = 0;
  std::vector<unsigned char> image = decodePng(png.data(), png.size(), width, height);
  ASSERT_EQ(width, int(mesh.imageWidth));
  ASSERT_EQ(height, int(mesh.imageHeight));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), mesh.image));
}

// What a format keeps of each attribute, as assimp reads it back.
struct FormatCase {
  const char* extension;
  bool normals;
  bool colors;
  float colorTolerance;
  bool overallInMaterial;
  bool texCoords;
  float uvTolerance;
  bool imageBeside;
  bool imageEmbedded;
};

const FormatCase formatCases[] = {
    // Colours in PLY are bytes. glTF keeps v upside down: exporter and importer each turn it round.
    {"obj", true, true, 0, true, true, 0, true, false},
    {"ply", true, true, 0.6f / 255, false, true, 0, true, false},
    {"stl", false, false, 0, false, false, 0, false, false},
    {"off", true, true, 0, false, true, 0, false, false},
    {"gltf", true, true, 0, true, true, 1e-6f, true, false},
    {"glb", true, true, 0, true, true, 1e-6f, false, true},
};

const unsigned extrasCases[] = {plain, vertexColors, overallColor, normals, texture,
                                vertexColors | normals | texture, overallColor | normals | texture};

class WrittenAndReadBack : public ::testing::TestWithParam<std::tuple<FormatCase, unsigned>> {};

TEST_P(WrittenAndReadBack, KeepsWhatTheFormatCarries) {
  const FormatCase& format = std::get<0>(GetParam());
  const unsigned extras = std::get<1>(GetParam());
  // assimp's OFF reader misplaces the fields of a vertex line that holds more than one extra: there
  // only the positions are compared, and OffLayout checks the line itself.
  const bool extrasReadable = std::string(format.extension) != "off" || __builtin_popcount(extras) < 2;
  LumoBrep mesh = sampleMesh(extras);
  const std::string folder = scratchFolder();
  const std::string file = folder + "/mesh." + format.extension;
  ASSERT_TRUE(writeMesh(mesh, file, meshFormatOf(file)));

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file, 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  const bool materialColor = mesh.colorBinding == 1 && format.overallInMaterial;
  std::vector<Triangle> expected = trianglesOf(mesh);
  std::vector<Triangle> read = trianglesOf(*scene, materialColor);
  ASSERT_EQ(read.size(), expected.size());
  for (size_t t = 0; t < read.size(); t++) {
    for (int k = 0; k < 3; k++) {
      const Corner& want = expected[t][k];
      const Corner& got = read[t][k];
      EXPECT_EQ(got.position, want.position) << "triangle " << t << " corner " << k;
      if (!extrasReadable) continue;
      if (format.normals && mesh.hasNormals) {
        EXPECT_EQ(got.normal, want.normal);
      }
      for (int i = 0; i < 3 && format.colors && mesh.colorBinding; i++)
        EXPECT_NEAR(got.color[i], want.color[i], format.colorTolerance);
      for (int i = 0; i < 2 && format.texCoords && mesh.hasTexture; i++)
        EXPECT_NEAR(got.uv[i], want.uv[i], format.uvTolerance);
    }
  }

  const std::string png = folder + "/mesh.png";
  if (mesh.hasTexture && format.imageBeside) {
    ASSERT_GT(scene->mNumMeshes, 0u);
    const aiMaterial& material = *scene->mMaterials[scene->mMeshes[0]->mMaterialIndex];
    aiString path;
    ASSERT_EQ(material.GetTexture(aiTextureType_DIFFUSE, 0, &path), AI_SUCCESS);
    EXPECT_STREQ(path.C_Str(), "mesh.png");
    const std::string bytes = readText(png);
    expectImageOf(mesh, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  } else {
    EXPECT_FALSE(std::ifstream(png).good()) << "no image file beside ." << format.extension;
  }
  if (mesh.hasTexture && format.imageEmbedded) {
    ASSERT_EQ(scene->mNumTextures, 1u);
    const aiTexture& texture = *scene->mTextures[0];
    ASSERT_EQ(texture.mHeight, 0u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(texture.pcData);
    expectImageOf(mesh, std::vector<unsigned char>(bytes, bytes + texture.mWidth));
  }
  mesh.deleteLists();
  std::system(("rm -rf " + folder).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenAndReadBack,
    ::testing::Combine(::testing::ValuesIn(formatCases), ::testing::ValuesIn(extrasCases)),
    [](const ::testing::TestParamInfo<WrittenAndReadBack::ParamType>& info) {
      return std::string(std::get<0>(info.param).extension) + "_" + extrasName(std::get<1>(info.param));
    });

// OFF's vertex line holds the extras in the order the header keyword names them: normal, colour with
// alpha, texture coordinates; vertex 0 is split because its corners carry different coordinates.
TEST(OffLayout, AllExtrasInTheirOrder) {
  LumoBrep mesh = sampleMesh(vertexColors | normals | texture);
  const std::string folder = scratchFolder();
  ASSERT_TRUE(writeMesh(mesh, folder + "/mesh.off", LumoMeshFormat::off));
  std::istringstream text(readText(folder + "/mesh.off"));
  std::string keyword, line;
  size_t vertices, faces, edges;
  text >> keyword >> vertices >> faces >> edges;
  EXPECT_EQ(keyword, "STCNOFF");
  EXPECT_EQ(vertices, 5u);
  EXPECT_EQ(faces, 2u);
  std::getline(text, line);
  std::getline(text, line);
  EXPECT_EQ(line, "0.100000001 0.200000003 0.300000012 0 0 1 1 0 0 1 0 0");
  for (size_t v = 1; v < vertices; v++) std::getline(text, line);
  std::getline(text, line);
  EXPECT_EQ(line, "3 0 1 2");
  std::getline(text, line);
  EXPECT_EQ(line, "3 3 2 4");
  mesh.deleteLists();
  std::system(("rm -rf " + folder).c_str());
}

TEST(MeshFormat, ByExtensionWhateverItsCase) {
  const std::pair<const char*, LumoMeshFormat> cases[] = {
      {"a.iv", LumoMeshFormat::iv},     {"dir.x/A.OBJ", LumoMeshFormat::obj},
      {"a.Ply", LumoMeshFormat::ply},   {"a.stl", LumoMeshFormat::stl},
      {"a.off", LumoMeshFormat::off},   {"a.gltf", LumoMeshFormat::gltf},
      {"a.GLB", LumoMeshFormat::glb},   {"a.lumo", LumoMeshFormat::unknown},
      {"dir.obj/a", LumoMeshFormat::unknown}, {"obj", LumoMeshFormat::unknown},
      {"a.", LumoMeshFormat::unknown}};
  for (const auto& [name, format] : cases) EXPECT_EQ(meshFormatOf(name), format) << name;
  EXPECT_EQ(imageFileBeside("dir.x/mesh.obj"), "dir.x/mesh.png");
  EXPECT_EQ(imageFileBeside("dir.x/mesh"), "dir.x/mesh.png");
}

// A file that cannot be created fails the write and leaves nothing behind, the image included.
TEST(MeshWrite, FailsInAFolderThatIsNotThere) {
  LumoBrep mesh = sampleMesh(texture | overallColor);
  for (const char* name : {"mesh.iv", "mesh.obj", "mesh.ply", "mesh.stl", "mesh.off", "mesh.gltf", "mesh.glb"}) {
    const std::string file = std::string("/nonexistent-lumo-folder/") + name;
    EXPECT_FALSE(writeMesh(mesh, file, meshFormatOf(file))) << name;
  }
  mesh.deleteLists();
}

// Every file in `folder` by name, with its bytes and permissions.
std::map<std::string, std::pair<std::string, unsigned>> folderContents(const std::string& folder) {
  std::map<std::string, std::pair<std::string, unsigned>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status;
    stat(entry.path().c_str(), &status);
    files[entry.path().filename()] = {readText(entry.path()), unsigned(status.st_mode & 07777)};
  }
  return files;
}

// writeMesh in a child process whose files may not grow beyond `limit` bytes; whether it reported
// failure (and was not killed halfway).
bool failsUnderFileSizeLimit(const LumoBrep& mesh, const std::string& file, rlim_t limit) {
  pid_t child = fork();
  if (child == 0) {
    rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    _exit(writeMesh(mesh, file, meshFormatOf(file)) ? 1 : 0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A write that fails halfway, where a model, its image and its material or buffer file were written
// before: every file of the folder keeps its bytes, and nothing new is left beside them. Before, the
// earlier files were removed (and a write that succeeded truncated them first).
TEST(MeshWrite, FailedWriteLeavesTheFolderAsItWas) {
  LumoBrep previous = sampleMesh(overallColor | texture);
  LumoBrep larger = sampleMesh(vertexColors | normals | texture);
  for (const char* name : {"mesh.iv", "mesh.obj", "mesh.ply", "mesh.gltf", "mesh.glb"}) {
    SCOPED_TRACE(name);
    const std::string folder = scratchFolder();
    const std::string file = folder + "/" + name;
    ASSERT_TRUE(writeMesh(previous, file, meshFormatOf(file)));
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    const auto before = folderContents(folder);
    size_t largest = 0;
    for (const auto& entry : before) largest = std::max(largest, entry.second.first.size());
    EXPECT_TRUE(failsUnderFileSizeLimit(larger, file, largest - 1)) << "the write was not reported as failed";
    EXPECT_EQ(folderContents(folder), before);

    ASSERT_TRUE(writeMesh(larger, file, meshFormatOf(file)));
    const auto after = folderContents(folder);
    EXPECT_EQ(after.size(), before.size()) << "the same files, and no staging folder, are left";
    EXPECT_NE(after.at(name).first, before.at(name).first);
    EXPECT_EQ(after.at(name).second, 0640u) << "the replaced model keeps its permissions";
    std::filesystem::remove_all(folder);
  }
  previous.deleteLists();
  larger.deleteLists();
}

// Devices cannot be replaced: they are written in place, and a failed write leaves them where they are.
TEST(MeshWrite, DevicesAreWrittenInPlace) {
  LumoBrep mesh = sampleMesh(plain);
  EXPECT_TRUE(writeMesh(mesh, "/dev/null", LumoMeshFormat::off));
  EXPECT_FALSE(writeMesh(mesh, "/dev/full", LumoMeshFormat::off));
  struct stat status;
  ASSERT_EQ(0, stat("/dev/full", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  mesh.deleteLists();
}

// The record's image keeps its bottom row first; the PNG has its top row first.
TEST(PngImage, TopRowFirst) {
  LumoBrep mesh = sampleMesh(texture);
  std::vector<unsigned char> png = encodePng(mesh);
  int width, height, components;
  unsigned char* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &components, 3);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 3);
  // Top row of the PNG: the record's last row, pixels (40, 50, 60) and (70, 80, 90).
  const unsigned char top[6] = {40, 50, 60, 70, 80, 90};
  EXPECT_EQ(std::memcmp(pixels, top, 6), 0);
  stbi_image_free(pixels);
  mesh.deleteLists();
}

TEST(ShownMesh, KeepsTheUsedVerticesInTheirOrder) {
  LumoBrep mesh = sampleMesh(vertexColors | normals | texture);
  // The shown prefix is the first triangle: vertices 0, 1, 2; 3 and 4 are dropped.
  mesh.noTriangles = 1;
  std::swap(mesh.triangles[0], mesh.triangles[2]);   // corners (2, 1, 0)
  LumoBrep cut = cutShownMesh(mesh);
  ASSERT_EQ(cut.noVertices, 3u);
  ASSERT_EQ(cut.noTriangles, 1u);
  EXPECT_EQ(std::vector<int32_t>(cut.triangles, cut.triangles + 4), (std::vector<int32_t>{2, 1, 0, -1}));
  EXPECT_EQ(std::vector<float>(cut.vertices, cut.vertices + 9),
            std::vector<float>(mesh.vertices, mesh.vertices + 9));
  EXPECT_EQ(std::vector<float>(cut.colors, cut.colors + 9), std::vector<float>(mesh.colors, mesh.colors + 9));
  EXPECT_EQ(std::vector<float>(cut.normals, cut.normals + 9),
            std::vector<float>(mesh.normals, mesh.normals + 9));
  EXPECT_EQ(std::vector<float>(cut.texCoords, cut.texCoords + 6),
            std::vector<float>(mesh.texCoords, mesh.texCoords + 6));
  ASSERT_EQ(cut.imageWidth * cut.imageHeight, 6u);
  EXPECT_NE(cut.image, mesh.image);
  EXPECT_EQ(std::memcmp(cut.image, mesh.image, 18), 0);
  cut.deleteLists();
  mesh.deleteLists();
}

TEST(ShownMesh, RenumbersAroundAGapAndKeepsOneOverallColour) {
  LumoBrep mesh = sampleMesh(overallColor);
  mesh.triangles[4 + 1] = 4;   // second triangle (0, 4, 3): vertex 2 is used only by the first
  mesh.noTriangles = 2;
  std::swap(mesh.triangles[1], mesh.triangles[5]);   // triangles (0, 4, 2) and (0, 1, 3)
  mesh.triangles[2] = 4;                             // (0, 4, 4): vertex 2 unused
  LumoBrep cut = cutShownMesh(mesh);
  ASSERT_EQ(cut.noVertices, 4u);   // 0, 1, 3, 4
  EXPECT_EQ(std::vector<int32_t>(cut.triangles, cut.triangles + 8),
            (std::vector<int32_t>{0, 3, 3, -1, 0, 1, 2, -1}));
  EXPECT_EQ(cut.vertices[3 * 3 + 2], 7.0f);
  EXPECT_EQ(cut.colorBinding, 1);
  EXPECT_EQ(std::vector<float>(cut.colors, cut.colors + 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  cut.deleteLists();
  mesh.deleteLists();
}

TEST(FlatMesh, SplitsAVertexWithTwoTexturePairs) {
  LumoBrep mesh = sampleMesh(texture | normals);
  LumoFlatMesh flat = flattenMesh(mesh);
  // Vertex 0 carries (0, 0) in the first triangle and (0.5, 0.25) in the second: two vertices.
  ASSERT_EQ(flat.positions.size(), 5u * 3);
  EXPECT_EQ(flat.triangles, (std::vector<uint32_t>{0, 1, 2, 3, 2, 4}));
  EXPECT_EQ(std::vector<float>(flat.positions.begin() + 9, flat.positions.begin() + 12),
            std::vector<float>(mesh.vertices, mesh.vertices + 3));
  EXPECT_EQ(std::vector<float>(flat.texCoords.begin() + 6, flat.texCoords.begin() + 8),
            (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(flat.normals.size(), flat.positions.size());
  EXPECT_TRUE(flat.colors.empty());
  mesh.deleteLists();
}

}  // namespace
