// The peer simplifiers of the quality comparison (PeerSimplifiers.h).
#include "PeerSimplifiers.h"

#include <meshoptimizer.h>

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <cfloat>

#include "LumoEncoder.h"

namespace peers {

namespace {

// No error bound: the simplifiers stop at the triangle count alone.
const float unbounded = FLT_MAX;

// OpenMesh's triangle mesh with its default traits, whose points take three floats from the mesh's
// vertex array.
typedef OpenMesh::TriMesh_ArrayKernelT<> OpenMeshMesh;

}  // namespace

// Reads the triangle table at a stride of four int32 entries per triangle and copies only the
// first three. A triangle is kept only when lumoTriangleTakesPart accepts its corners against the
// vertex count.
Triangles sourceTriangles(const LumoBrep& mesh) {
  Triangles triangles;
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* corners = mesh.triangles + 4 * size_t(t);
    if (!lumoTriangleTakesPart(corners, mesh.noVertices)) continue;
    for (int c = 0; c < 3; c++) triangles.push_back(uint32_t(corners[c]));
  }
  return triangles;
}

std::vector<Triangles> meshoptimizerLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets) {
  Triangles source = sourceTriangles(mesh);
  std::vector<Triangles> levels;
  for (uint32_t target : targets) {
    // The output starts at the source's size, which meshopt_simplify never exceeds, and is then
    // cut to the index count it returns. The target is in indices: 625 triangles ask for 1875. The
    // error bound is unbounded and the options are 0, so only the count stops it.
    Triangles level(source.size());
    level.resize(meshopt_simplify(level.data(), source.data(), source.size(), mesh.vertices, mesh.noVertices,
                                  3 * sizeof(float), size_t(target) * 3, unbounded, 0, nullptr));
    levels.push_back(level);
  }
  return levels;
}

std::vector<Triangles> meshoptimizerSloppyLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets) {
  Triangles source = sourceTriangles(mesh);
  std::vector<Triangles> levels;
  for (uint32_t target : targets) {
    // Same sizing as the edge-collapse levels; the sloppy simplifier likewise returns its index
    // count.
    Triangles level(source.size());
    level.resize(meshopt_simplifySloppy(level.data(), source.data(), source.size(), mesh.vertices,
                                        mesh.noVertices, 3 * sizeof(float), size_t(target) * 3, unbounded,
                                        nullptr));
    levels.push_back(level);
  }
  return levels;
}

std::vector<uint32_t> meshoptimizerCascade(const LumoBrep& mesh, int levels) {
  Triangles current = sourceTriangles(mesh);
  std::vector<uint32_t> counts;
  for (int level = 0; level < levels; level++) {
    // Each level simplifies the previous level, not the source. The target halves the triangles
    // rounding down, in indices: 3000 indices (1000 triangles) give 3000/6*3 = 1500 indices, 500
    // triangles.
    Triangles next(current.size());
    next.resize(meshopt_simplify(next.data(), current.data(), current.size(), mesh.vertices, mesh.noVertices,
                                 3 * sizeof(float), current.size() / 6 * 3, unbounded, 0, nullptr));
    // The swap makes this level the next pass's input.
    current.swap(next);
    // Records the count actually reached, which can stay above the target when the simplifier
    // stops early.
    counts.push_back(uint32_t(current.size() / 3));
  }
  return counts;
}

// One decimation per target from the source: a decimater's face count includes the faces it has
// deleted, so a second target on the same mesh would not be met.
std::vector<Triangles> openMeshLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets) {
  Triangles source = sourceTriangles(mesh);
  std::vector<Triangles> levels;
  for (uint32_t target : targets) {
    OpenMeshMesh om;
    std::vector<OpenMeshMesh::VertexHandle> handles;
    // Every vertex is added in order, used or not, so handle index v is mesh vertex v.
    for (uint32_t v = 0; v < mesh.noVertices; v++)
      handles.push_back(om.add_vertex(
          OpenMeshMesh::Point(mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2])));
    // add_face returns an invalid handle for a face it cannot add, and such faces are simply
    // absent from the decimated mesh.
    for (size_t i = 0; i < source.size(); i += 3)
      om.add_face(handles[source[i]], handles[source[i + 1]], handles[source[i + 2]]);

    OpenMesh::Decimater::DecimaterT<OpenMeshMesh> decimater(om);
    OpenMesh::Decimater::ModQuadricT<OpenMeshMesh>::Handle quadric;
    OpenMesh::Decimater::ModNormalFlippingT<OpenMeshMesh>::Handle flipping;
    decimater.add(quadric);
    decimater.add(flipping);
    // Without a maximum error the quadric module sets no limit, so the face target and the
    // normal-flipping module decide where collapsing stops.
    decimater.module(quadric).unset_max_err();
    // initialize() comes after the modules are added and before decimating.
    decimater.initialize();
    // A vertex target of 0 leaves the face count as the only goal.
    decimater.decimate_to_faces(0, target);
    // Without garbage collection the vertex handles keep the mesh's own vertex numbers.
    Triangles level;
    for (OpenMeshMesh::FaceHandle face : om.faces()) {
      // Collapsed faces stay in storage, marked deleted, and are skipped here.
      if (om.status(face).deleted()) continue;
      for (OpenMeshMesh::VertexHandle v : om.fv_range(face)) level.push_back(uint32_t(v.idx()));
    }
    levels.push_back(level);
  }
  return levels;
}

}  // namespace peers
