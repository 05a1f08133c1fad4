// Round trip of whole meshes (the sample, generated meshes and the optional real ones) through the
// stream writer and the decoder: the full decoded mesh holds
// exactly the source's triangles with three different vertex indices, up to vertex numbering, rotation of
// corners and the 24-bit truncation of floats, attributes included; and the writer's stream fed in every
// way (one buffer, 1024-byte buffers, one-byte buffers, bit budgets) decodes alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "LumoDecoder.h"
#include "LumoDecoderStreams.h"
#include "LumoEncoder.h"
#include "TestMeshes.h"
#include "TriangleKeys.h"

using namespace streams;
using namespace trianglekeys;

namespace {

std::vector<uint8_t> bytesOf(const LumoBitstream* chain) {
  std::vector<uint8_t> bytes;
  for (; chain; chain = chain->next) bytes.insert(bytes.end(), chain->data, chain->data + chain->length);
  return bytes;
}

class LumoDecoderRoundTrip : public ::testing::TestWithParam<std::string> {
 protected:
  // The stream of each mesh is written once and kept for the other tests of the same mesh.
  void SetUp() override {
    if (testmeshes::absent(GetParam())) GTEST_SKIP() << realMeshSkipReason(GetParam());
    ASSERT_TRUE(testmeshes::read(GetParam(), source));
    static std::map<std::string, std::vector<uint8_t>> written;
    std::vector<uint8_t>& stream = written[GetParam()];
    if (stream.empty()) {
      LumoEncoder encoder;
      encoder.setBrep(source);
      LumoBitstream* chain = encoder.getBitstream(1024);
      stream = bytesOf(chain);
      deleteBitstream(chain);
    }
    bytes = stream;
  }
  void TearDown() override { source.deleteLists(); }

  LumoBrep source;
  std::vector<uint8_t> bytes;
};

INSTANTIATE_TEST_SUITE_P(Meshes, LumoDecoderRoundTrip, ::testing::ValuesIn(testmeshes::wholeMeshes()),
                         testmeshes::CaseName());

TEST_P(LumoDecoderRoundTrip, FullMeshIsTheSourceMesh) {
  LumoDecoder d;
  feedPieces(d, bytes, 1024);
  ASSERT_FALSE(d.isDamaged());
  ASSERT_EQ(nullptr, d.firstBitstream);
  const LumoBrep& mesh = *d.getBrep();
  EXPECT_EQ(source.noVertices, mesh.noVertices);
  EXPECT_EQ(source.noTriangles, d.getMaxNoTriangles());
  EXPECT_EQ(source.colorBinding, mesh.colorBinding);
  EXPECT_EQ(source.hasNormals, mesh.hasNormals);
  EXPECT_EQ(source.hasTexture, mesh.hasTexture);
  if (source.colorBinding == 1) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(truncated(source.colors[i]), mesh.colors[i]);
  }
  if (source.hasTexture) {
    ASSERT_EQ(source.imageWidth, mesh.imageWidth);
    ASSERT_EQ(source.imageHeight, mesh.imageHeight);
    EXPECT_TRUE(std::equal(source.image, source.image + size_t(source.imageWidth) * source.imageHeight * 3,
                           mesh.image));
  }
  EXPECT_EQ(d.noDecodedTriangles, d.getAvailableNoTriangles());
  d.setAvailableNoTriangles();
  ASSERT_EQ(d.getAvailableNoTriangles(), mesh.noTriangles);
  for (uint32_t t = 0; t < mesh.noTriangles; t++) {
    const int32_t* s = mesh.triangles + 4 * t;
    ASSERT_TRUE(s[0] != s[1] && s[1] != s[2] && s[0] != s[2]) << "triangle " << t;
  }
  std::vector<TriangleKey> expected = triangleKeys(source, source.noTriangles, true);
  std::vector<TriangleKey> decoded = triangleKeys(mesh, mesh.noTriangles, false);
  EXPECT_EQ(expected.size(), decoded.size());
  EXPECT_TRUE(expected == decoded);

  // Full mesh, level 0, full mesh: the table is restored exactly.
  std::vector<int32_t> full(mesh.triangles, mesh.triangles + 4 * size_t(mesh.noTriangles));
  d.setNoTriangles(0);
  EXPECT_EQ(0u, mesh.noTriangles);
  d.setAvailableNoTriangles();
  for (size_t t = 0; t < full.size() / 4; t++)
    for (int c = 0; c < 3; c++) ASSERT_EQ(full[4 * t + c], mesh.triangles[4 * t + c]);
}

TEST_P(LumoDecoderRoundTrip, EveryWayOfFeedingDecodesAlike) {
  LumoDecoder whole;
  feedWhole(whole, bytes);
  whole.setAvailableNoTriangles();

  LumoDecoder kilobytes;
  for (LumoBitstream* b : pieces(bytes, 1024)) kilobytes.addBitstream(b);
  kilobytes.decodeBitstream();
  kilobytes.setAvailableNoTriangles();
  expectSameDecoding(whole, kilobytes);

  LumoDecoder bytewise;
  EXPECT_EQ(bytes.size(), feedBytewise(bytewise, bytes));
  bytewise.setAvailableNoTriangles();
  expectSameDecoding(whole, bytewise);

  // Small budgets, with a large one now and then for the textured header.
  LumoDecoder budgeted;
  for (LumoBitstream* b : pieces(bytes, 4096)) budgeted.addBitstream(b);
  const unsigned budgets[] = {0, 1, 13, 64, 100, 300, 1000, 200000};
  for (int call = 0; budgeted.firstBitstream; call++) {
    ASSERT_LT(call, 100000000);
    budgeted.decodeBitstream(budgets[call % 8]);
  }
  budgeted.setAvailableNoTriangles();
  expectSameDecoding(whole, budgeted);
}

}  // namespace
