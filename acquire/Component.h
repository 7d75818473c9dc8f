// Wrappers over the driver's component tree. A wrapper holds one handle (-1:
// no object), owns nothing in the driver and asks the driver on every call.
// Wrappers are cheap to copy; a copy holds the same handle. Any thread may use
// them; every failing driver call raises through raiseError (Exceptions.h).
#ifndef VARNHOLT_ACQUIRE_COMPONENT_H
#define VARNHOLT_ACQUIRE_COMPONENT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "acquire/Enums.h"

namespace zqPALVIX {
namespace acquire {

class ComponentLocatorBase;

// One handle and the queries every component answers.
class ComponentAccess {
 public:
  // Holds -1; no driver call.
  ComponentAccess() = default;
  // Holds handle after the driver's construction test; throws
  // PalvixAcquireException when the handle fails it.
  explicit ComponentAccess(int32_t handle);
  ComponentAccess(const ComponentAccess&) = default;
  ComponentAccess& operator=(const ComponentAccess&) = default;
  virtual ~ComponentAccess() = default;

  int32_t handle() const noexcept { return handle_; }
  // Whether the driver accepts the handle now. Never throws.
  bool isValid() const noexcept;
  // The driver's change counter of this component. Throws on driver failure.
  uint32_t changedCounter() const;
  // A string parameter of this component, empty when the driver hands back no
  // text. Throws on driver failure.
  std::string compGetStringParam(TComponentStringParam kind, int32_t first = 0,
                                 int32_t second = 0) const;

 protected:
  // Rebinds without a construction test (navigation and locators).
  void setHandle(int32_t handle) noexcept { handle_ = handle; }

 private:
  friend class ComponentLocatorBase;  // binds any wrapper by name

  int32_t handle_ = -1;
};

// A component with navigation, type and flags.
class Component : public ComponentAccess {
 public:
  using ComponentAccess::ComponentAccess;

  // Each throws PalvixAcquireException on driver failure.
  std::string name() const;
  int32_t type() const;
  int32_t flags() const;
  bool isWritable() const;
  // Parent or first child; handle -1 when there is none.
  Component parent() const;
  Component firstChild() const;
  // Moves to the next sibling (-1 past the last one).
  Component& operator++();
};

// A component verified to be a list.
class ComponentList : public Component {
 public:
  ComponentList() = default;
  // Throws ENotAList when handle is not a list, PalvixAcquireException on
  // driver failure.
  explicit ComponentList(int32_t handle);

  // Number of entries. Throws on driver failure.
  uint32_t size() const;
};

// A callable driver method; the system binds methods by name but never calls
// one.
class Method : public Component {
 public:
  using Component::Component;
};

// Allocator handed to the driver's string query: a new[] buffer of size bytes
// holding source truncated to size - 1 characters plus a zero; null for size
// 0. The caller releases it with delete[]. Never throws; any thread.
char* allocStringCopy(const char* source, size_t size);

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_COMPONENT_H
