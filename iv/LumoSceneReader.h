// Reading an Inventor scene file as the converter and the round-trip viewer do, safe against hostile
// scenes. `File` nodes read the file they name, which may name further files or itself: inclusion is
// bounded in depth and in the number of files read for one scene, and only regular files are included
// (a device or a pipe may never end). Inputs known to crash Inventor's own reader are refused before it
// reads them: text with words longer than its buffers, images of sizes it cannot allocate, an input that
// ends after USE, and the binary format, whose lengths Inventor trusts. A refused scene is a read error, like any scene that cannot be
// read.
#pragma once

class SoInput;
class SoSeparator;

// The bounds: files included inside included files, and files included in all for one scene.
const int lumoMaxIncludeDepth = 16;
const int lumoMaxIncludedFiles = 1024;

// Reads the whole input as SoDB::readAll does, under the bounds: the nodes of the input under one
// separator, or the input's one separator itself. Returns the root (not referenced), or null when the
// input cannot be read as a scene. Needs an initialised SoDB.
SoSeparator* readBoundedScene(SoInput& input);
