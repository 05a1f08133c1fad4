// Mesh files in the common formats into a mesh record. assimp reads the file and merges the scene's
// meshes with their node transforms applied; this file turns its meshes into one record, cuts polygons
// into triangles (LumoFormatsTriangulate) and welds vertices (below). The texture is
// LumoFormatsImportTexture's concern.
#include "LumoFormatsImport.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "LumoFormatsImportTexture.h"
#include "LumoFormatsPlyCheck.h"
#include "LumoFormatsTriangulate.h"

namespace {

// Pre-transforming merges meshes by material and applies every node's transform; validation refuses
// a scene with faces the importer left empty or indices out of range. Polygons are cut here, not by
// assimp (see LumoFormatsTriangulate.h). Identical vertices are not joined by assimp either: its
// joining also compares texture coordinates, which the record keeps per corner (the weld below).
constexpr unsigned postProcessing = aiProcess_PreTransformVertices | aiProcess_ValidateDataStructure;

std::string lowerCaseExtension(const std::string& name) {
  const size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::string folderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

bool canOpen(const char* fileName) {
  FILE* file = std::fopen(fileName, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// Meshes of points or lines (a point cloud, the edges of a drawing) give the record nothing.
std::vector<const aiMesh*> meshesWithTriangles(const aiScene& scene) {
  std::vector<const aiMesh*> meshes;
  for (unsigned m = 0; m < scene.mNumMeshes; m++)
    if (scene.mMeshes[m]->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON))
      meshes.push_back(scene.mMeshes[m]);
  return meshes;
}

// The face's triangles as threes of the mesh's vertex indices; none for a point or a line.
void trianglesOfFace(const aiMesh& mesh, const aiFace& face, std::vector<unsigned>& triangles) {
  triangles.clear();
  if (face.mNumIndices == 3) {
    triangles.assign(face.mIndices, face.mIndices + 3);
  } else if (face.mNumIndices > 3) {
    std::vector<aiVector3D> corners;
    for (unsigned k = 0; k < face.mNumIndices; k++) corners.push_back(mesh.mVertices[face.mIndices[k]]);
    std::vector<uint32_t> cut;
    triangulatePolygon(corners, cut);
    for (uint32_t corner : cut) triangles.push_back(face.mIndices[corner]);
  }
}

// What the merged mesh carries. Normals only when every mesh has them (an STL file's are facet normals,
// not vertex normals, and are left out); colours when any mesh has them, the others then coloured by
// their material; the texture of the first mesh, in scene order, whose material has a diffuse texture.
struct Attributes {
  bool normals = true;
  bool colors = false;
  const aiMaterial* textureMaterial = nullptr;
  bool texCoords = false;
};

Attributes attributesOf(const aiScene& scene, const std::vector<const aiMesh*>& meshes, bool stl) {
  Attributes attributes;
  attributes.normals = !stl;
  for (const aiMesh* mesh : meshes) {
    attributes.normals = attributes.normals && mesh->HasNormals();
    attributes.colors = attributes.colors || mesh->HasVertexColors(0);
    attributes.texCoords = attributes.texCoords || mesh->HasTextureCoords(0);
    const aiMaterial* material = scene.mMaterials[mesh->mMaterialIndex];
    if (!attributes.textureMaterial && hasDiffuseTexture(*material)) attributes.textureMaterial = material;
  }
  // A texture needs coordinates, and coordinates without a texture are of no use.
  if (!attributes.textureMaterial || !attributes.texCoords) {
    attributes.textureMaterial = nullptr;
    attributes.texCoords = false;
  }
  return attributes;
}

// The per-vertex part of a vertex: position, normal and colour, compared bit for bit.
struct VertexKey {
  float values[9];
  bool operator==(const VertexKey& other) const { return std::memcmp(values, other.values, sizeof values) == 0; }
};

struct VertexKeyHash {
  size_t operator()(const VertexKey& key) const {
    uint32_t words[9];
    std::memcpy(words, key.values, sizeof words);
    size_t hash = 14695981039346656037ull;
    for (uint32_t word : words) hash = (hash ^ word) * 1099511628211ull;
    return hash;
  }
};

// Builds the record's vertex arrays. The importers of OBJ and STL give every face corner a vertex of
// its own, and glTF splits vertices along texture seams; the record keeps texture coordinates per
// corner, so vertices equal in position, normal and colour are welded into one, in the order of their
// first appearance. Vertices that differ in any of the three stay apart (hard edges, colour seams), and
// a file whose vertices are all distinct keeps them as they are, in its order.
class VertexWelder {
 public:
  explicit VertexWelder(const Attributes& attributes) : attributes(attributes) {}

  // The record index of vertex `i` of `mesh`, whose colour, if the mesh has none, is `fallbackColor`.
  uint32_t add(const aiMesh& mesh, unsigned i, const aiColor3D& fallbackColor) {
    VertexKey key{};
    const aiVector3D& p = mesh.mVertices[i];
    key.values[0] = p.x, key.values[1] = p.y, key.values[2] = p.z;
    if (attributes.normals) {
      const aiVector3D& n = mesh.mNormals[i];
      key.values[3] = n.x, key.values[4] = n.y, key.values[5] = n.z;
    }
    if (attributes.colors) {
      if (mesh.HasVertexColors(0)) {
        const aiColor4D& c = mesh.mColors[0][i];
        key.values[6] = c.r, key.values[7] = c.g, key.values[8] = c.b;
      } else {
        key.values[6] = fallbackColor.r, key.values[7] = fallbackColor.g, key.values[8] = fallbackColor.b;
      }
    }
    auto inserted = index.emplace(key, uint32_t(keys.size()));
    if (inserted.second) keys.push_back(key);
    return inserted.first->second;
  }

  size_t size() const { return keys.size(); }

  // Fills positions, normals and colours of `record` (noVertices set by the caller).
  void fill(LumoBrep& record) const {
    record.vertices = new float[keys.size() * 3];
    if (attributes.normals) record.normals = new float[keys.size() * 3];
    if (attributes.colors) record.colors = new float[keys.size() * 3];
    for (size_t v = 0; v < keys.size(); v++) {
      std::memcpy(record.vertices + 3 * v, keys[v].values, 3 * sizeof(float));
      if (record.normals) std::memcpy(record.normals + 3 * v, keys[v].values + 3, 3 * sizeof(float));
      if (record.colors) std::memcpy(record.colors + 3 * v, keys[v].values + 6, 3 * sizeof(float));
    }
  }

 private:
  const Attributes& attributes;
  std::unordered_map<VertexKey, uint32_t, VertexKeyHash> index;
  std::vector<VertexKey> keys;
};

aiColor3D diffuseColorOf(const aiMaterial& material) {
  aiColor3D color(1, 1, 1);
  material.Get(AI_MATKEY_COLOR_DIFFUSE, color);
  return color;
}

// Positions, normals and colours welded, the triangle table, and the texture coordinates of every
// corner ((0, 0) in meshes without coordinates). False for no triangles at all, or counts that do not
// fit the record.
bool importGeometry(const aiScene& scene, const std::vector<const aiMesh*>& meshes,
                    const Attributes& attributes, LumoBrep& record) {
  VertexWelder welder(attributes);
  std::vector<int32_t> triangles;
  std::vector<float> texCoords;
  for (const aiMesh* mesh : meshes) {
    const aiColor3D fallbackColor = diffuseColorOf(*scene.mMaterials[mesh->mMaterialIndex]);
    std::vector<uint32_t> vertexIndex(mesh->mNumVertices);
    for (unsigned i = 0; i < mesh->mNumVertices; i++) vertexIndex[i] = welder.add(*mesh, i, fallbackColor);
    std::vector<unsigned> faceTriangles;
    for (unsigned f = 0; f < mesh->mNumFaces; f++) {
      trianglesOfFace(*mesh, mesh->mFaces[f], faceTriangles);
      for (size_t corner = 0; corner < faceTriangles.size(); corner++) {
        const unsigned vertex = faceTriangles[corner];
        triangles.push_back(int32_t(vertexIndex[vertex]));
        if (attributes.texCoords) {
          const aiVector3D uv = mesh->HasTextureCoords(0) ? mesh->mTextureCoords[0][vertex] : aiVector3D();
          texCoords.push_back(uv.x);
          texCoords.push_back(uv.y);
        }
        if (corner % 3 == 2) triangles.push_back(-1);
      }
    }
  }
  if (triangles.empty() || welder.size() > INT32_MAX || triangles.size() / 4 > UINT32_MAX) return false;
  record.noVertices = uint32_t(welder.size());
  record.noTriangles = uint32_t(triangles.size() / 4);
  welder.fill(record);
  record.hasNormals = attributes.normals ? 1 : 0;
  record.colorBinding = attributes.colors ? 2 : 0;
  record.triangles = new int32_t[triangles.size()];
  std::memcpy(record.triangles, triangles.data(), triangles.size() * sizeof(int32_t));
  if (attributes.texCoords) {
    record.texCoords = new float[texCoords.size()];
    std::memcpy(record.texCoords, texCoords.data(), texCoords.size() * sizeof(float));
  }
  return true;
}

}  // namespace

bool isLumoMeshFormat(const char* fileName) {
  static const char* const extensions[] = {"obj", "ply", "stl", "off", "gltf", "glb"};
  const std::string extension = lowerCaseExtension(fileName);
  for (const char* known : extensions)
    if (extension == known) return true;
  return false;
}

LumoImportResult importMeshFile(const char* fileName, LumoBrep& mesh) {
  if (!canOpen(fileName)) return lumoImportCantOpen;
  const std::string extension = lowerCaseExtension(fileName);
  if (extension == "ply" && !isWholePlyFile(fileName)) return lumoImportErrorReading;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(fileName, postProcessing);
  if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return lumoImportErrorReading;
  const std::vector<const aiMesh*> meshes = meshesWithTriangles(*scene);
  if (meshes.empty()) return lumoImportErrorInMesh;

  const Attributes attributes = attributesOf(*scene, meshes, extension == "stl");
  LumoBrep record;
  if (!importGeometry(*scene, meshes, attributes, record)) return lumoImportErrorInMesh;
  if (attributes.textureMaterial) {
    if (!importDiffuseTexture(*scene, *attributes.textureMaterial, folderOf(fileName), record)) {
      record.deleteLists();
      return lumoImportErrorInMesh;
    }
    record.hasTexture = 1;
  }
  mesh = record;
  return lumoImportDone;
}
