/*
 * Passes the held handle to the driver for one query at a time and turns a non-zero result code
 * into an exception through raiseError; isValid() instead reports the code as a bool. Navigation
 * ends in a wrapper holding -1, which skips the construction test a real handle goes through. Text
 * takes a longer way: the driver calls allocStringCopy for the copy, and compGetStringParam owns
 * and frees that buffer.
 */
#include "acquire/Component.h"

#include <zqDeviceManager.h>

#include <cstring>
#include <memory>
#include <new>

#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {

namespace {

using StringBuffer = std::unique_ptr<char[]>;

// Navigation result: -1 stays unbound, anything else passes the construction test.
Component componentAt(int32_t handle) {
  if (handle == -1) return Component();
  return Component(handle);
}

}  // namespace

// Runs inside the driver's string query, so a failed allocation comes back as null instead of an
// exception. Size 0 has to leave first because size - 1 would wrap around. With source "abcdef"
// and size 4, strnlen stops at 3, and the buffer holds "abc" plus the zero.
char* allocStringCopy(const char* source, size_t size) {
  if (size == 0) return nullptr;
  char* buffer = new (std::nothrow) char[size];
  if (buffer == nullptr) return nullptr;
  const size_t length = source != nullptr ? strnlen(source, size - 1) : 0;
  if (length > 0) std::memcpy(buffer, source, length);
  buffer[length] = '\0';
  return buffer;
}

ComponentAccess::ComponentAccess(int32_t handle) : handle_(handle) {
  const int32_t result = compCheckHandle(handle, ZQ_CHECK_CONSTRUCTION);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::ComponentAccess::ComponentAccess", 1024, result, handle);
  }
}

bool ComponentAccess::isValid() const noexcept {
  return compCheckHandle(handle_, ZQ_CHECK_VALIDITY) == 0;
}

uint32_t ComponentAccess::changedCounter() const {
  uint32_t counter = 0;
  const int32_t result = compGetChangedCounter(handle_, &counter);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::ComponentAccess::changedCounter", 1164, result, handle_);
  }
  return counter;
}

std::string ComponentAccess::compGetStringParam(TComponentStringParam kind, int32_t first,
                                                int32_t second) const {
  char* text = nullptr;
  // The leading :: selects the library function; without it the name would find this member.
  const int32_t result =
      ::compGetStringParam(handle_, toUnderlying(kind), &text, allocStringCopy, first, second);
  // Takes the buffer over before the result is tested, so text allocated by a query that then
  // fails is still released when raiseError throws.
  const StringBuffer buffer(text);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::ComponentAccess::compGetStringParam", 1012, result, handle_);
  }
  return buffer ? std::string(buffer.get()) : std::string();
}

std::string Component::name() const { return compGetStringParam(TComponentStringParam::Name); }

int32_t Component::type() const {
  int32_t type = 0;
  const int32_t result = compGetType(handle(), &type);
  if (result != 0) raiseError("zqPALVIX::acquire::Component::type", 1791, result, handle());
  return type;
}

int32_t Component::flags() const {
  int32_t flags = 0;
  const int32_t result = compGetFlags(handle(), &flags);
  if (result != 0) raiseError("zqPALVIX::acquire::Component::flags", 1637, result, handle());
  return flags;
}

bool Component::isWritable() const {
  return (flags() & toUnderlying(TComponentFlag::Writable)) != 0;
}

Component Component::parent() const {
  int32_t parent = -1;
  const int32_t result = compGetParent(handle(), &parent);
  if (result != 0) raiseError("zqPALVIX::acquire::Component::parent", 1615, result, handle());
  return componentAt(parent);
}

Component Component::firstChild() const {
  int32_t child = -1;
  const int32_t result = compGetFirstChild(handle(), &child);
  if (result != 0) raiseError("zqPALVIX::acquire::Component::firstChild", 1601, result, handle());
  return componentAt(child);
}

// Rebinds through setHandle, because -1 past the last sibling must not meet the construction test.
// A failing call raises before the rebind and leaves the wrapper where it was.
Component& Component::operator++() {
  int32_t sibling = -1;
  const int32_t result = compGetNextSibling(handle(), &sibling);
  if (result != 0) raiseError("zqPALVIX::acquire::Component::operator ++", 1528, result, handle());
  setHandle(sibling);
  return *this;
}

// The base constructor has already tested the handle when type() asks for it. List is a bit in the
// type value, hence the mask instead of a comparison.
ComponentList::ComponentList(int32_t handle) : Component(handle) {
  if ((type() & toUnderlying(TComponentKind::List)) == 0) {
    raiseError("zqPALVIX::acquire::ComponentList::ComponentList", 2728, ZQ_ERR_NOT_A_LIST, handle);
  }
}

uint32_t ComponentList::size() const {
  uint32_t count = 0;
  const int32_t result = compGetElementCount(handle(), &count);
  if (result != 0) raiseError("zqPALVIX::acquire::ComponentList::size", 2753, result, handle());
  return count;
}

}  // namespace acquire
}  // namespace zqPALVIX
