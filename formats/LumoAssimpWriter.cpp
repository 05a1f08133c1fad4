// The export through assimp for .stl (binary: exact floats), .gltf and .glb: the mesh becomes a
// one-mesh, one-material scene with per-vertex attributes (flattenMesh). STL keeps the positions only.
// In glTF an overall colour is the material's diffuse colour and the image is its diffuse texture, a PNG
// file beside the model or, in .glb, an embedded PNG.
#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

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

  Assimp::Exporter exporter;
  return exporter.Export(scene.get(), id, fileName) == aiReturn_SUCCESS;
}
