// The consumers' one helper: an encoder's stream into a file, buffer after buffer.
#pragma once

#include <LumoEncoder.h>

#include <cstdio>

inline bool writeStream(LumoEncoder& encoder, const char* name) {
  FILE* file = std::fopen(name, "wb");
  if (!file) return false;
  LumoBitstream* chain = encoder.getBitstream(1024);
  for (LumoBitstream* buffer = chain; buffer; buffer = buffer->next)
    std::fwrite(buffer->data, 1, buffer->length, file);
  deleteBitstream(chain);
  return std::fclose(file) == 0;
}
