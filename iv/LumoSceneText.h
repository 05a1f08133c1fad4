// The look over an Inventor text file before Inventor's own reader sees it. That reader has faults a
// hostile file reaches: buffers without bounds for the header line and for each word, the binary
// format's trusted lengths, and images allocated at whatever size the file declares. The scene reader
// (LumoSceneReader) refuses a file, or an included one, that this look finds unsafe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The longest word (outside the text of string fields) Inventor's reader is given.
const size_t lumoMaxSceneWordLength = 32;

// The largest image, in bytes (width × height × components), a scene may declare.
const int64_t lumoMaxSceneImageBytes = int64_t(256) << 20;

// Whether the file is text whose header and words fit Inventor's buffers and whose images are of sizes
// it can allocate, at most `maxImageBytes` each. Looks over the whole file, then returns to where the
// reading stands; a file that cannot be read twice (a pipe) is passed as it is.
bool isSafeSceneText(FILE* file, int64_t maxImageBytes = lumoMaxSceneImageBytes);
