// The encoder object: construction and destruction without a mesh, setBrep sharing the record's arrays,
// the built flag across setBrep and rebuilds, and the progress reports of a build and a write.
#include "LumoEncoder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(LumoEncoder, ConstructAndDestroyWithoutMesh) {
  LumoEncoder encoder;
  EXPECT_EQ(encoder.clusterTree, lumoNoRecord);
  EXPECT_EQ(encoder.clusterTreeBuilt, 0);
  EXPECT_EQ(encoder.brep.vertices, nullptr);
  EXPECT_EQ(encoder.brep.noVertices, 0u);
}

TEST(LumoEncoder, SetBrepSharesArraysAndClearsTheFlag) {
  LumoBrep mesh;
  mesh.noVertices = 3;
  mesh.vertices = new float[9]{0, 0, 0, 1, 0, 0, 0, 3, 0};
  mesh.noTriangles = 1;
  mesh.triangles = new int32_t[4]{0, 1, 2, -1};

  LumoEncoder encoder;
  encoder.setBrep(mesh);
  EXPECT_EQ(encoder.brep.vertices, mesh.vertices);
  EXPECT_EQ(encoder.brep.triangles, mesh.triangles);
  EXPECT_EQ(encoder.brep.noVertices, 3u);
  EXPECT_EQ(encoder.clusterTreeBuilt, 0);

  encoder.generateClusterTree();
  EXPECT_EQ(encoder.clusterTreeBuilt, 1);
  ASSERT_NE(encoder.clusterTree, lumoNoRecord);

  // A new mesh releases the old tree (LeakSanitizer) and asks for a new build.
  encoder.setBrep(mesh);
  EXPECT_EQ(encoder.clusterTreeBuilt, 0);
  encoder.generateClusterTree();
  EXPECT_EQ(encoder.noClusters, 5u);

  mesh.deleteLists();
}

// Progress comes every progressInterval merges and splits written, and once at the end with all done.
TEST(LumoEncoder, ReportsProgressOfMergesAndWriting) {
  const int n = 80;   // 6400 vertices: one report within each kind of work, then the final one
  LumoBrep mesh;
  mesh.noVertices = n * n;
  mesh.vertices = new float[3 * n * n];
  for (int i = 0; i < n * n; i++) {
    mesh.vertices[3 * i] = float(i % n) + 0.01f * float(i % 7);
    mesh.vertices[3 * i + 1] = float(i / n) + 0.01f * float(i % 5);
    mesh.vertices[3 * i + 2] = 0;
  }
  mesh.noTriangles = 1;
  mesh.triangles = new int32_t[4]{0, 1, n, -1};

  typedef std::vector<std::pair<uint32_t, uint32_t>> Reports;
  Reports reports[2];
  LumoEncoder encoder;
  encoder.progressContext = reports;
  encoder.progressHook = [](void* context, int work, uint32_t done, uint32_t total) {
    static_cast<Reports*>(context)[work].push_back({done, total});
  };
  encoder.setBrep(mesh);
  deleteBitstream(encoder.getBitstream(1024));

  const uint32_t all = n * n - 1;   // every vertex but the root's merges, and as many splits
  const uint32_t step = LumoEncoder::progressInterval;
  EXPECT_EQ(reports[lumoMergeWork], (Reports{{step, all}, {all, all}}));
  EXPECT_EQ(reports[lumoWriteWork], (Reports{{step, all}, {all, all}}));
  mesh.deleteLists();
}

}  // namespace
