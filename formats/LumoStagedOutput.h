// Mesh files written whole or not at all. A format may write several files: the model, and beside it
// the OBJ's material file, the PNG image or the glTF's buffer, each named after the model and referred
// to from it by its base name. They are all written into a staging folder beside the output under their
// final names, and only when the writer has succeeded are they moved into place, one rename each within
// one file system. A failed write removes the staging folder and leaves what the output's folder held as
// it was; a killed writer may leave the folder behind.
#pragma once

#include <functional>
#include <string>

// Calls `write` with the path to write the model to and returns whether it succeeded. An output that
// exists and is not a regular file (a device, a pipe) is written in place, since it cannot be replaced;
// a symbolic link is followed, and the file it names is replaced, keeping its permissions.
bool writeStaged(const std::string& fileName, const std::function<bool(const std::string&)>& write);
