// The export through assimp for .stl (binary: exact floats), .gltf and .glb: the mesh becomes a
// one-mesh, one-material scene with per-vertex attributes (flattenMesh). STL keeps the positions only.
// In glTF an overall colour is the material's diffuse colour and the image is its diffuse texture, a PNG
// file beside the model or, in .glb, an embedded PNG. The exporters do not check their writes, so they
// write through streams that remember a failed write or close (a full disk, a file-size limit), and
// such an export fails instead of leaving a truncated model reported as written.
#include <assimp/DefaultIOSystem.h>
#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "LumoMeshCut.h"
#include "LumoMeshWriters.h"

namespace {

const char* exporterId(LumoMeshFormat format) {
  switch (format) {
    case LumoMeshFormat::stl:
      return "stlb";
    case LumoMeshFormat::gltf:
      return "gltf2";
    case LumoMeshFormat::glb:
      return "glb2";
    default:
      return nullptr;
  }
}

aiVector3D* vectorsOf(const std::vector<float>& values) {
  aiVector3D* vectors = new aiVector3D[values.size() / 3];
  for (size_t i = 0; i < values.size() / 3; i++)
    vectors[i] = aiVector3D(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
  return vectors;
}

aiMesh* meshOf(const LumoFlatMesh& flat) {
  aiMesh* mesh = new aiMesh;
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mMaterialIndex = 0;
  mesh->mNumVertices = unsigned(flat.positions.size() / 3);
  mesh->mVertices = vectorsOf(flat.positions);
  if (!flat.normals.empty()) mesh->mNormals = vectorsOf(flat.normals);
  if (!flat.colors.empty()) {
    mesh->mColors[0] = new aiColor4D[mesh->mNumVertices];
    for (unsigned v = 0; v < mesh->mNumVertices; v++) {
      const float* c = &flat.colors[3 * size_t(v)];
      mesh->mColors[0][v] = aiColor4D(c[0], c[1], c[2], 1);
    }
  }
  if (!flat.texCoords.empty()) {
    mesh->mNumUVComponents[0] = 2;
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    for (unsigned v = 0; v < mesh->mNumVertices; v++)
      mesh->mTextureCoords[0][v] = aiVector3D(flat.texCoords[2 * size_t(v)], flat.texCoords[2 * size_t(v) + 1], 0);
  }
  mesh->mNumFaces = unsigned(flat.triangles.size() / 3);
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  for (unsigned f = 0; f < mesh->mNumFaces; f++) {
    aiFace& face = mesh->mFaces[f];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3];
    std::memcpy(face.mIndices, &flat.triangles[3 * size_t(f)], 3 * sizeof(unsigned));
  }
  return mesh;
}

aiMaterial* materialOf(const LumoBrep& mesh, bool overallInMaterial, const std::string& texturePath) {
  aiMaterial* material = new aiMaterial;
  aiString name("lumo");
  material->AddProperty(&name, AI_MATKEY_NAME);
  if (overallInMaterial) {
    aiColor4D color(mesh.colors[0], mesh.colors[1], mesh.colors[2], 1);
    material->AddProperty(&color, 1, AI_MATKEY_COLOR_DIFFUSE);
  }
  if (!texturePath.empty()) {
    aiString path(texturePath);
    material->AddProperty(&path, AI_MATKEY_TEXTURE_DIFFUSE(0));
  }
  return material;
}

// The embedded image of a .glb: a compressed texture (height 0, width the byte count) that the
// material names as "*0".
aiTexture* embeddedPng(const std::vector<unsigned char>& png) {
  aiTexture* texture = new aiTexture;
  texture->mWidth = unsigned(png.size());
  texture->mHeight = 0;
  std::strcpy(texture->achFormatHint, "png");
  // The scene frees pcData as texels, so the bytes go into texels.
  texture->pcData = new aiTexel[(png.size() + sizeof(aiTexel) - 1) / sizeof(aiTexel)];
  std::memcpy(texture->pcData, png.data(), png.size());
  return texture;
}

class CheckedFileStream : public Assimp::IOStream {
 public:
  CheckedFileStream(FILE* file, bool& failed) : file(file), failed(failed) {}
  ~CheckedFileStream() override {
    if (std::fclose(file) != 0) failed = true;
  }
  size_t Read(void* buffer, size_t size, size_t count) override { return std::fread(buffer, size, count, file); }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    const size_t written = std::fwrite(buffer, size, count, file);
    if (written != count) failed = true;
    return written;
  }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    const int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
    return std::fseek(file, long(offset), whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
  }
  size_t Tell() const override { return size_t(std::ftell(file)); }
  size_t FileSize() const override {
    const long at = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return size_t(size);
  }
  void Flush() override {
    if (std::fflush(file) != 0) failed = true;
  }

 private:
  FILE* file;
  bool& failed;
};

// The exporter owns its file system and deletes it; what went wrong outlives it in `failed`.
class CheckedFileSystem : public Assimp::DefaultIOSystem {
 public:
  explicit CheckedFileSystem(bool& failed) : failed(failed) {}
  Assimp::IOStream* Open(const char* path, const char* mode) override {
    FILE* file = std::fopen(path, mode);
    if (!file) return nullptr;
    return new CheckedFileStream(file, failed);
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  bool& failed;
};

}  // namespace

bool writeAssimpMesh(const LumoBrep& mesh, const std::string& fileName, LumoMeshFormat format,
                     const std::string& imageName) {
  const char* id = exporterId(format);
  if (!id) return false;
  const bool stl = format == LumoMeshFormat::stl;
  LumoFlatMesh flat = flattenMesh(mesh);
  if (stl) {
    // STL keeps positions and face normals, which the exporter works out from the positions.
    flat.normals.clear();
    flat.colors.clear();
    flat.texCoords.clear();
  }

  std::unique_ptr<aiScene> scene(new aiScene);
  std::string texturePath = imageName;
  if (format == LumoMeshFormat::glb && mesh.hasTexture && mesh.imageWidth && mesh.imageHeight) {
    std::vector<unsigned char> png = encodePng(mesh);
    if (!png.empty()) {
      scene->mNumTextures = 1;
      scene->mTextures = new aiTexture*[1]{embeddedPng(png)};
      texturePath = "*0";
    }
  }
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1]{materialOf(mesh, mesh.colorBinding == 1 && !stl, texturePath)};
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh*[1]{meshOf(flat)};
  scene->mRootNode = new aiNode;
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};

  bool failed = false;
  Assimp::Exporter exporter;
  exporter.SetIOHandler(new CheckedFileSystem(failed));
  const bool exported = exporter.Export(scene.get(), id, fileName) == aiReturn_SUCCESS;
  return exported && !failed;
}
