// Text from outside (serial numbers, file names) fit for a line of a message:
// a newline or an escape sequence in it must not break the line or act on
// the terminal.
#ifndef ZQ_DEVICE_MANAGER_PRINTABLE_TEXT_H
#define ZQ_DEVICE_MANAGER_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace zq {

// `text` with control characters (C0, DEL and C1, raw or as UTF-8) and bytes
// that are no part of well-formed UTF-8 written as C escapes (\n, \t, \r,
// \xNN), and a backslash as \\; other UTF-8 stays as it is. Throws
// std::bad_alloc. Any thread.
std::string printable(std::string_view text);

}  // namespace zq

#endif
