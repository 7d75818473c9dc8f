// File names made from serial numbers, which come from devices and may hold
// any byte and be of any length: each serial number gets a name of its own
// that stays inside its folder.
#ifndef ZQ_DEVICE_MANAGER_SERIAL_FILE_NAME_H
#define ZQ_DEVICE_MANAGER_SERIAL_FILE_NAME_H

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace zq {

// prefix + the serial number + suffix, bytes other than letters, digits, '-'
// and '_' written as %XX. When that would be longer than `longest`, the
// serial number is given as "sha256=" and its SHA-256 digest in hex instead,
// a form the %XX names never take. Throws std::bad_alloc. Any thread.
std::string serialFileName(std::string_view prefix, const std::string& serial,
                           std::string_view suffix, size_t longest = NAME_MAX);

}  // namespace zq

#endif
