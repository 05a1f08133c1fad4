// PLY files are checked before the importer reads them: assimp's PLY reader loops for ever on a header
// that does not end, and reads past the end of a body cut short or aborts on it. A file passes when its
// header is complete and its body holds every element the header announces.
#pragma once

#include <string>

// True when the PLY file's header ends and its body, ASCII or binary, holds all announced elements.
bool isWholePlyFile(const std::string& path);
