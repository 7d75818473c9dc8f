#pragma once

#include <string>

#include "display/ImageConversion.h"

namespace zqdisplay {

// Writes `frame` at its own size as an 8-bit RGB PNG file at `path`, replacing it. Returns an
// empty text on success, else what went wrong. Throws std::bad_alloc; any thread.
std::string writePng(const Frame& frame, const std::string& path);

}  // namespace zqdisplay
