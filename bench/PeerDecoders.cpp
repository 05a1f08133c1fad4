// Draco's side of the decoding comparison (PeerDecoders.h). The mesh goes to Draco as one position
// attribute with a point per vertex and the triangles that name three different vertices (the ones our
// streams restore); the time is Draco's DecodeMeshFromBuffer alone, from a buffer already in memory, as
// our whole-stream figure is one decodeBitstream() on a buffer already held.
#include "PeerDecoders.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/mesh.h>

#include <chrono>
#include <memory>
#include <vector>

#include "PeerSimplifiers.h"

namespace peers {

namespace {

const int quantisationBits = 11;
const int compressionLevel = 7;   // Draco's command-line level; its speed options are 10 minus it

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<draco::Mesh> dracoMesh(const LumoBrep& mesh, const Triangles& triangles) {
  auto out = std::make_unique<draco::Mesh>();
  out->set_num_points(mesh.noVertices);
  draco::GeometryAttribute position;
  position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, 3 * sizeof(float), 0);
  int id = out->AddAttribute(position, true, mesh.noVertices);
  for (uint32_t v = 0; v < mesh.noVertices; v++)
    out->attribute(id)->SetAttributeValue(draco::AttributeValueIndex(v), mesh.vertices + size_t(v) * 3);
  for (size_t t = 0; t + 2 < triangles.size(); t += 3)
    out->AddFace({draco::PointIndex(triangles[t]), draco::PointIndex(triangles[t + 1]),
                  draco::PointIndex(triangles[t + 2])});
  return out;
}

}  // namespace

DracoStream::DracoStream(const LumoBrep& mesh) {
  Triangles triangles = sourceTriangles(mesh);
  noTriangles = triangles.size() / 3;
  std::unique_ptr<draco::Mesh> source = dracoMesh(mesh, triangles);
  draco::Encoder encoder;
  encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, quantisationBits);
  encoder.SetSpeedOptions(10 - compressionLevel, 10 - compressionLevel);
  draco::EncoderBuffer buffer;
  if (!encoder.EncodeMeshToBuffer(*source, &buffer).ok()) return;
  stream.assign(buffer.data(), buffer.data() + buffer.size());
  encoded = true;
}

double DracoStream::decodeSeconds() const {
  if (!encoded) return -1;
  draco::DecoderBuffer input;
  input.Init(stream.data(), stream.size());
  draco::Decoder decoder;
  double t0 = now();
  auto decoded = decoder.DecodeMeshFromBuffer(&input);
  double seconds = now() - t0;
  return decoded.ok() && decoded.value()->num_faces() == noTriangles ? seconds : -1;
}

}  // namespace peers
