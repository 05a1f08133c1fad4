// Golden stream digests: the encoder's stream of every real mesh (the sample always, the others where
// the folder of real meshes has them), of the generated spheres of 2k and 4k vertices and 100k
// triangles and of the generated meshes that stand in for the real ones must stay byte for byte what it
// was when the digests were recorded, whatever is done to make the encoder faster. Meshes of up to 8192
// vertices are searched literally, larger ones pruned; the small meshes' streams forced into the other
// search are pinned too. The 8k-vertex, 1M- and 4M-triangle spheres take too long for a unit test;
// lumobench checks their digests (testmeshes/StreamDigest.h). Grids with flat stretches pin the quadric
// order's ties. The quadric order's streams are pinned in both versions of its arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LumoEncoder.h"
#include "TestMeshes.h"

namespace {

struct Golden {
  const char* mesh;
  LumoMergeOrder order;
  uint64_t digest;
};

uint64_t digestOf(LumoBrep& mesh, unsigned int bufferSize,
                  LumoPairSearch search = lumoPairSearchBySize,
                  LumoMergeOrder order = lumoNearestPairOrder,
                  LumoQuadricArithmetic arithmetic = lumoArithmeticByProcessor) {
  LumoEncoder encoder;
  encoder.setBrep(mesh);
  encoder.pairSearch = search;
  encoder.mergeOrder = order;
  encoder.quadricArithmetic = arithmetic;
  LumoBitstream* chain = encoder.getBitstream(bufferSize);
  uint64_t digest = streamdigest::fnv1a(chain);
  deleteBitstream(chain);
  return digest;
}

// The quadric order's arithmetic in the version this processor runs and in the generic one, which
// processors without AVX2 run: both must give the pinned stream.
const LumoQuadricArithmetic arithmetics[] = {lumoArithmeticByProcessor, lumoArithmeticGeneric};

// The real meshes in both merge orders, and in the quadric order also the sample and generated meshes:
// its pins show that work on its speed keeps every collapse it takes. A change to that order itself
// (its costs, checks or tie-breaks) records its digests anew, with the error table that shows what it
// did.
class MeshDigest : public ::testing::TestWithParam<Golden> {};

TEST_P(MeshDigest, StreamIsUnchanged) {
  if (testmeshes::absent(GetParam().mesh)) GTEST_SKIP() << realMeshSkipReason(GetParam().mesh);
  LumoBrep mesh;
  ASSERT_TRUE(testmeshes::read(GetParam().mesh, mesh));
  EXPECT_EQ(digestOf(mesh, 1024, lumoPairSearchBySize, GetParam().order), GetParam().digest)
      << GetParam().mesh << " in order " << int(GetParam().order);
  if (GetParam().order == lumoQuadricOrder) {
    EXPECT_EQ(digestOf(mesh, 1024, lumoPairSearchBySize, lumoQuadricOrder, lumoArithmeticGeneric),
              GetParam().digest)
        << GetParam().mesh << " in the generic arithmetic";
  }
  mesh.deleteLists();
}

const LumoMergeOrder nearest = lumoNearestPairOrder, quadric = lumoQuadricOrder;

INSTANTIATE_TEST_SUITE_P(Meshes, MeshDigest,
                         ::testing::Values(Golden{"spot.iv", nearest, 0xad8f69b0283b0228ull},
                                           Golden{"cow.iv", nearest, 0x8d4c3e650189e310ull},
                                           Golden{"fandisk.iv", nearest, 0x1036d5fb4b8b47b9ull},
                                           Golden{"bunny.iv", nearest, 0x71abfe12cd5f2adbull},
                                           Golden{"horse.iv", nearest, 0x9e67799df4c69516ull},
                                           Golden{"spot.iv", quadric, 0x7c1ec350714d25f2ull},
                                           Golden{"sphere-6k-colors", quadric, 0x9bdce25c7ada2cabull},
                                           Golden{"sphere-3k-full", quadric, 0x9e9fffda9380d3dfull},
                                           Golden{"sphere-100k", quadric, 0xf1d0f0ca9cfb6d19ull},
                                           Golden{"sphere-100k-full", quadric, 0x94fd98a4e36127dcull},
                                           Golden{"cow.iv", quadric, 0x9786216e3a283b65ull},
                                           Golden{"fandisk.iv", quadric, 0xb2d356d5195e488full},
                                           Golden{"bunny.iv", quadric, 0x0b351137433fb6a2ull},
                                           Golden{"horse.iv", quadric, 0x127820a955bf448cull}),
                         [](const ::testing::TestParamInfo<Golden>& info) {
                           return testmeshes::caseName(info.param.mesh) +
                                  (info.param.order == quadric ? "_quadric" : "");
                         });

// The small shared meshes forced into the pruned search give the streams they had before they were
// searched literally; the literal search forced gives the same stream as by size.
TEST(StreamDigest, SettingForcesTheSearch) {
  const struct {
    const char* mesh;
    LumoPairSearch search;
    uint64_t digest;
  } cases[] = {
      {"spot.iv", lumoPairSearchPruned, 0xf3c3ddd18b7d0490ull},
      {"cow.iv", lumoPairSearchPruned, 0x2ac2850997c89ac1ull},
      {"cow.iv", lumoPairSearchLiteral, 0x8d4c3e650189e310ull},
  };
  for (const auto& c : cases) {
    if (testmeshes::absent(c.mesh)) GTEST_SKIP() << realMeshSkipReason(c.mesh);
    LumoBrep mesh;
    ASSERT_TRUE(testmeshes::read(c.mesh, mesh));
    EXPECT_EQ(digestOf(mesh, 1024, c.search), c.digest) << c.mesh << " " << int(c.search);
    mesh.deleteLists();
  }
}

class GeneratedMeshDigest : public ::testing::TestWithParam<const char*> {};

TEST_P(GeneratedMeshDigest, StreamIsUnchanged) {
  const streamdigest::GeneratedMesh* generated = streamdigest::findGeneratedMesh(GetParam());
  ASSERT_NE(generated, nullptr);
  ASSERT_NE(generated->digest, 0u) << "no digest recorded for " << GetParam();
  LumoBrep mesh;
  meshgen::generate(generated->options, mesh);
  EXPECT_EQ(digestOf(mesh, 1024), generated->digest) << GetParam();
  mesh.deleteLists();
}

INSTANTIATE_TEST_SUITE_P(Spheres, GeneratedMeshDigest,
                         ::testing::Values("sphere-2k", "sphere-4k", "sphere-100k", "sphere-100k-full",
                                           "sphere-6k-colors", "sphere-3k-full", "sphere-20k"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Grids whose collapses tie in cost by the thousand (flat stretches, where every collapse costs 0) and
// whose collapses turn cheaper after they have waited (a fold and a field of plateaus, where a collapse
// that crossed a crease is computed anew along it): the quadric order's queue must still yield its
// collapses in the very order of their costs and tie-breaks. Only the sample of the real meshes comes
// with a bare clone, and none of the generated spheres has flat parts.
TEST(StreamDigest, QuadricGridsWithTiesAndFallingCosts) {
  const struct {
    const char* name;
    float (*height)(int x, int y);
    uint64_t digest;
  } cases[] = {
      {"bumps", [](int x, int y) { return float((x * y) % 3) / 4; }, 0xbed8624c97b29141ull},
      {"fold", [](int x, int) { return float(std::abs(x - 16)); }, 0x683e5ecce2dd6f30ull},
      {"plateaus", [](int x, int y) { return float((x / 4 + y / 4) % 2); }, 0xaa0389e6e67105f8ull},
  };
  const int n = 32;
  for (const auto& c : cases) {
    std::vector<float> positions;
    std::vector<int32_t> corners;
    for (int y = 0; y <= n; y++)
      for (int x = 0; x <= n; x++) positions.insert(positions.end(), {float(x), float(y), c.height(x, y)});
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const int32_t v = y * (n + 1) + x;
        corners.insert(corners.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
      }
    LumoBrep mesh = testmeshes::makeMesh(positions, corners);
    for (LumoQuadricArithmetic arithmetic : arithmetics)
      EXPECT_EQ(digestOf(mesh, 1024, lumoPairSearchBySize, lumoQuadricOrder, arithmetic), c.digest)
          << c.name << ", arithmetic " << int(arithmetic);
    mesh.deleteLists();
  }
}

// The digest covers the stream, not how it is cut into buffers.
TEST(StreamDigest, DoesNotDependOnTheBufferSize) {
  LumoBrep mesh;
  ASSERT_TRUE(testmeshes::read("sphere-6k-colors", mesh));
  uint64_t whole = digestOf(mesh, 1 << 20);
  EXPECT_EQ(digestOf(mesh, 1024), whole);
  EXPECT_EQ(digestOf(mesh, 7), whole);
  mesh.deleteLists();
}

// The build's records live in blocks, tables and arrays that one encoder keeps or releases between
// builds: a second build, after a build of another mesh in between, must start as clean as the first
// (no node number, flag or pool entry left over). Both meshes fill several blocks; the second is searched
// literally, the first pruned.
TEST(StreamDigest, EncoderBuildsAgainAsFresh) {
  const streamdigest::GeneratedMesh* large = streamdigest::findGeneratedMesh("sphere-20k");
  const streamdigest::GeneratedMesh* small = streamdigest::findGeneratedMesh("sphere-6k-colors");
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  LumoBrep first, second;
  meshgen::generate(large->options, first);
  meshgen::generate(small->options, second);
  LumoEncoder encoder;
  for (int round = 0; round < 2; round++) {
    for (LumoBrep* mesh : {&first, &second}) {
      encoder.setBrep(*mesh);
      LumoBitstream* chain = encoder.getBitstream(1024);
      EXPECT_EQ(streamdigest::fnv1a(chain), mesh == &first ? large->digest : small->digest)
          << "round " << round;
      deleteBitstream(chain);
    }
  }
  first.deleteLists();
  second.deleteLists();
}

TEST(StreamDigest, TellsStreamsApartByEveryByte) {
  unsigned char a[] = {1, 2, 3}, b[] = {1, 2, 4}, c[] = {1, 2};
  LumoBitstream sa{nullptr, 3, a}, sb{nullptr, 3, b}, sc{nullptr, 2, c};
  EXPECT_NE(streamdigest::fnv1a(&sa), streamdigest::fnv1a(&sb));
  EXPECT_NE(streamdigest::fnv1a(&sa), streamdigest::fnv1a(&sc));
  LumoBitstream tail{nullptr, 1, a + 2};
  LumoBitstream head{&tail, 2, a};
  EXPECT_EQ(streamdigest::fnv1a(&head), streamdigest::fnv1a(&sa));
}

}  // namespace
