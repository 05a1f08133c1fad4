// Writing a stream file so that its name never holds a partial stream: the buffers go to a temporary
// file beside the output, which replaces the output only once it is written and closed. A failure (or a
// kill while writing) leaves an existing output as it was; a killed writer may leave its temporary file.
#pragma once

#include "Lumo.h"

enum class LumoStreamFileResult {
  written,     // the output holds the whole stream
  notOpened,   // no file could be created for the stream; the output is untouched
  notWritten,  // writing or closing failed; the output is untouched
};

// Writes the first `length` bytes of every buffer of `chain`, in chain order, as the file `path`. An
// output that exists and is not a regular file (a device, a pipe) is written in place, since it cannot
// be replaced; a symbolic link is followed, and the file it names is replaced.
LumoStreamFileResult writeStreamFile(const LumoBitstream* chain, const char* path);
