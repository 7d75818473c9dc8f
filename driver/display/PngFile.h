#pragma once

#include <string>

#include "display/ImageConversion.h"

namespace zqdisplay {

// Writes `frame` at its own size as an 8-bit RGB PNG file at `path`. The file is written beside
// its place (beside the file a link names, so that the link stays) and renamed into it once whole:
// whatever fails, what was there before stays, and what is there but no regular file is never
// opened. Returns an empty text on success, else why not. Throws std::bad_alloc; any thread.
std::string writePng(const Frame& frame, const std::string& path);

}  // namespace zqdisplay
