// Lookups the driver's modules make in their own trees: a component by name
// and a property's value as a number, with a fallback when either is gone.
#ifndef ZQ_DEVICE_MANAGER_PROPERTY_LOOKUP_H
#define ZQ_DEVICE_MANAGER_PROPERTY_LOOKUP_H

#include <climits>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "core/ComponentStore.h"

namespace zq {

// The first component named `name` below `base` (depth-first, down to
// `depth` levels), or -1. Throws nothing but std::bad_alloc.
inline ZQHandle findBelow(ZQHandle base, const char* name, int32_t depth = INT32_MAX) {
  ZQHandle found = ZQ_INVALID_HANDLE;
  if (base != ZQ_INVALID_HANDLE)
    ComponentStore::instance().find(base, name, ZQ_SEARCH_BY_NAME, depth, &found);
  return found;
}

// Value 0 of a numeric property, or `fallback` for -1, a removed property
// or one holding no number.
template <typename T>
T numberOf(ZQHandle property, T fallback) {
  if (property == ZQ_INVALID_HANDLE) return fallback;
  try {
    return std::visit(
        [&](const auto& value) -> T {
          if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
            return static_cast<T>(value);
          } else {
            return fallback;
          }
        },
        ComponentStore::instance().value(property));
  } catch (const std::logic_error&) {
    return fallback;
  }
}

}  // namespace zq

#endif
