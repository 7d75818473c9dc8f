// The public C operations: each runs through publicCall (faults, call log,
// exception guard) and forwards to the component store or the device registry.
#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "core/CallGate.h"
#include "core/ComponentStore.h"
#include "core/DeviceRegistry.h"
#include "core/ImageBufferDesc.h"
#include "core/LastError.h"
#include "zqDeviceManager.h"

namespace {

using std::tie;
using zq::publicCall;

zq::ComponentStore& store() { return zq::ComponentStore::instance(); }
zq::DeviceRegistry& registry() { return zq::DeviceRegistry::instance(); }

// Finds the backend of a device handle and runs `call` on it. The local shared_ptr keeps the
// backend alive through the call even if another thread unregisters the device, and byDevice has
// released the registry's lock by then, so a slow call holds up no other lookup. When nothing is
// found, byDevice has already recorded the error text, so only the code is returned here.
template <typename Call>
ZQResult onDevice(ZQHandle device, Call call) {
  std::shared_ptr<zq::DeviceBackend> backend = registry().byDevice(device);
  return backend ? call(*backend) : ZQ_ERR_INVALID_DEVICE_HANDLE;
}

// The same for the handle of an open driver. A closed device reports -1 as its driver handle, so a
// handle kept from before the closing no longer finds it.
template <typename Call>
ZQResult onDriver(ZQHandle driver, Call call) {
  std::shared_ptr<zq::DeviceBackend> backend = registry().byDriver(driver);
  return backend ? call(*backend) : ZQ_ERR_INVALID_DRIVER_HANDLE;
}

// `what` opens the message, so callers pass the parameter's name as the public signature spells
// it.
ZQResult nullArgument(const char* what) {
  return zq::fail(ZQ_ERR_INVALID_INPUT_PARAMETER, std::string(what) + " must not be null");
}

// Serves the two-call size protocol: with a null or too small buffer nothing is copied and *size
// receives the bytes needed, terminator included. "abc" needs 4, so a call with *size 3 fails and
// leaves 4 there for the next attempt. On success *size is the number of bytes written. `size`
// itself must not be null.
ZQResult textResult(const std::string& text, char* buffer, uint64_t* size) {
  const uint64_t needed = text.size() + 1;
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return zq::fail(ZQ_ERR_BUFFER_TOO_SMALL,
                    "The value text needs a buffer of " + std::to_string(needed) + " bytes");
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return ZQ_OK;
}

// The mode is judged before the pointers, which findBySerial checks, so an unsupported mode is
// what gets reported when both are wrong.
ZQResult findDevice(ZQHandle* device, int32_t searchMode, const char* pattern,
                    uint32_t deviceNumber, char wildcard) {
  if (searchMode != ZQ_DEVICE_BY_SERIAL) {
    return zq::fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                    "Device search mode " + std::to_string(searchMode) + " is not supported");
  }
  return registry().findBySerial(pattern, deviceNumber, wildcard, device);
}

// The caller owns the new descriptor and gives it back through releaseDesc. *desc is written only
// on success; a failing `new` throws and is left to the exception guard of publicCall.
ZQResult allocateDesc(ZQImageBufferDesc** desc, int32_t bufferCount) {
  if (desc == nullptr) return nullArgument("desc");
  if (bufferCount < 1) {
    return zq::fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "bufferCount must be at least 1");
  }
  *desc = new ZQImageBufferDesc{bufferCount};
  return ZQ_OK;
}

ZQResult releaseDesc(ZQImageBufferDesc** desc) {
  if (desc == nullptr) return nullArgument("desc");
  // Deleting null does nothing and the caller's pointer is cleared next, so releasing the same
  // variable twice succeeds. Other copies of the pointer are not cleared.
  delete *desc;
  *desc = nullptr;
  return ZQ_OK;
}

// Both modes lead to the same check in the store; the mode is only tested for being one of the
// two.
ZQResult checkHandle(ZQHandle component, int32_t mode) {
  if (mode != ZQ_CHECK_CONSTRUCTION && mode != ZQ_CHECK_VALIDITY) {
    return zq::fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                    "Handle check mode " + std::to_string(mode) + " is not supported");
  }
  return store().check(component);
}

// Fetches the name or the value's text into a local string and passes it to the caller's allocator
// together with its size, terminator included. The local string ends with this function, so the
// allocator has to return a copy and not the pointer it was given. *text is set only on success.
ZQResult stringParam(ZQHandle component, int32_t kind, char** text, ZQStringAllocator allocator) {
  if (text == nullptr || allocator == nullptr) return nullArgument("text or allocator");
  std::string value;
  ZQResult result = ZQ_OK;
  if (kind == ZQ_STRING_NAME) {
    result = store().name(component, &value);
  } else if (kind == ZQ_STRING_VALUE_TEXT) {
    // Only value 0 can be read this way; propReadString takes an index.
    result = store().valueText(component, 0, std::string(), &value);
  } else {
    result = zq::fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                      "String parameter kind " + std::to_string(kind) + " is not supported");
  }
  if (result != ZQ_OK) return result;
  // The allocator is the caller's code: it runs with no driver lock held.
  char* copy = allocator(value.c_str(), value.size() + 1);
  if (copy == nullptr) return zq::fail(ZQ_ERR_OUT_OF_MEMORY, "The string allocator returned null");
  *text = copy;
  return ZQ_OK;
}

// The text is made anew on each call. A value that grew between the size query and the read
// therefore gives ZQ_ERR_BUFFER_TOO_SMALL again with the new size, and callers should be ready to
// repeat.
ZQResult readString(ZQHandle property, char* buffer, uint64_t* size, const char* format,
                    int32_t index) {
  // Must come first, as textResult uses `size` without a test. `buffer` may be null, which asks
  // for the size.
  if (size == nullptr) return nullArgument("size");
  std::string text;
  // A std::string must not be constructed from null, so a missing format goes on as an empty one.
  const std::string formatText = format != nullptr ? format : "";
  if (ZQResult result = store().valueText(property, index, formatText, &text); result != ZQ_OK) {
    return result;
  }
  return textResult(text, buffer, size);
}

// The number is a snapshot: if the dictionary shrinks before propGetIntDict is called with it,
// that call fails with ZQ_ERR_SIZE_MISMATCH.
ZQResult dictSize(ZQHandle property, uint32_t* size) {
  if (size == nullptr) return nullArgument("size");
  zq::Dictionary dictionary;
  if (ZQResult result = store().dictionary(property, &dictionary); result != ZQ_OK) return result;
  *size = static_cast<uint32_t>(dictionary.size());
  return ZQ_OK;
}

// Copies the first `count` entries; texts are truncated to maxTextLength - 1.
ZQResult intDict(ZQHandle property, char** texts, int32_t maxTextLength, int32_t* values,
                 uint32_t count) {
  // Either array may be left out to fetch only the other, but not both.
  if (texts == nullptr && values == nullptr) return nullArgument("texts and values");
  // The length includes the terminator. With 0, `maxTextLength - 1` below would be -1, turn into a
  // huge size_t and no longer limit the copy.
  if (texts != nullptr && maxTextLength < 1) {
    return zq::fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "maxTextLength must be at least 1");
  }
  zq::Dictionary dictionary;
  if (ZQResult result = store().dictionary(property, &dictionary); result != ZQ_OK) return result;
  // Asking for fewer entries than there are is allowed, for more is not. This is the last check
  // before the loop, so a failing call leaves the caller's arrays untouched.
  if (count > dictionary.size()) {
    return zq::fail(ZQ_ERR_SIZE_MISMATCH, "The dictionary holds " +
                                              std::to_string(dictionary.size()) + " entries, not " +
                                              std::to_string(count));
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (values != nullptr) values[i] = dictionary[i].first;
    // A null slot skips just this text; the entry's value has already been delivered above.
    if (texts == nullptr || texts[i] == nullptr) continue;
    // Leaves room for the terminator: with maxTextLength 4, "Mono8" becomes "Mon". The limit
    // counts bytes, not characters.
    const size_t length = std::min<size_t>(dictionary[i].second.size(), maxTextLength - 1);
    std::memcpy(texts[i], dictionary[i].second.data(), length);
    texts[i][length] = '\0';
  }
  return ZQ_OK;
}

}  // namespace

extern "C" {

// ---- manager ------------------------------------------------------------

ZQResult managerInit(ZQHandle* manager) {
  // The pattern of the operations below: publicCall receives the operation's name, the handle it
  // acts on (-1 where there is none), the arguments as a tuple of references, and the work as a
  // lambda. __func__ has to stand outside the lambda, since inside it would name the lambda's own
  // call operator.
  return publicCall(__func__, -1, tie(manager), [&] { return registry().init(manager); });
}

ZQResult managerClose(void) {
  // close() returns nothing and does no harm without a manager, so closing twice also yields ZQ_OK
  // here.
  return publicCall(__func__, -1, tie(), [] {
    registry().close();
    return ZQ_OK;
  });
}

ZQResult managerGetDeviceCount(uint32_t* count) {
  return publicCall(__func__, -1, tie(count), [&] { return registry().deviceCount(count); });
}

ZQResult managerGetDevice(ZQHandle* device, int32_t searchMode, const char* pattern,
                          uint32_t deviceNumber, char wildcard) {
  return publicCall(__func__, -1, tie(device, searchMode, pattern, deviceNumber, wildcard), [&] {
    return findDevice(device, searchMode, pattern, deviceNumber, wildcard);
  });
}

// ---- devices ------------------------------------------------------------

ZQResult deviceOpen(ZQHandle device, ZQHandle* driver) {
  return publicCall(__func__, device, tie(device, driver), [&] {
    // Tested before the lookup, so a null `driver` is reported even when the device handle is
    // wrong as well.
    if (driver == nullptr) return nullArgument("driver");
    return onDevice(device, [&](zq::DeviceBackend& d) { return d.open(driver); });
  });
}

// Succeeds for a closed device too and then delivers -1; an unknown device handle is the error
// case, not a closed one.
ZQResult deviceGetDriverHandle(ZQHandle device, ZQHandle* driver) {
  return publicCall(__func__, device, tie(device, driver), [&] {
    if (driver == nullptr) return nullArgument("driver");
    return onDevice(device, [&](zq::DeviceBackend& d) {
      *driver = d.driverHandle();
      return ZQ_OK;
    });
  });
}

ZQResult deviceGetInfo(ZQHandle device, int32_t selector, void* value, uint64_t* size) {
  return publicCall(__func__, device, tie(device, selector, value, size), [&] {
    // `value` and `size` go on untested, so each getInfo implementation has to handle null itself.
    return onDevice(device, [&](zq::DeviceBackend& d) { return d.getInfo(selector, value, size); });
  });
}

ZQResult driverFindList(ZQHandle driver, const char* name, int32_t listType, int32_t reserved,
                        ZQHandle* list) {
  // `reserved` is handed to publicCall with the other arguments but never reaches the backend.
  // `name` is passed on without a null check.
  return publicCall(__func__, driver, tie(driver, name, listType, reserved, list), [&] {
    if (list == nullptr) return nullArgument("list");
    return onDriver(driver, [&](zq::DeviceBackend& d) { return d.findList(name, listType, list); });
  });
}

ZQResult driverAcquisitionStart(ZQHandle driver) {
  return publicCall(__func__, driver, tie(driver), [&] {
    return onDriver(driver, [](zq::DeviceBackend& d) { return d.acquisitionStart(); });
  });
}

ZQResult driverAcquisitionStop(ZQHandle driver) {
  return publicCall(__func__, driver, tie(driver), [&] {
    return onDriver(driver, [](zq::DeviceBackend& d) { return d.acquisitionStop(); });
  });
}

// ---- requests -----------------------------------------------------------

ZQResult requestSingle(ZQHandle driver, int32_t reserved1, int32_t reserved2) {
  // The two reserved numbers go to publicCall alone; the backend's requestSingle has no
  // parameters. requestReset treats them the same way.
  return publicCall(__func__, driver, tie(driver, reserved1, reserved2), [&] {
    return onDriver(driver, [](zq::DeviceBackend& d) { return d.requestSingle(); });
  });
}

ZQResult requestReset(ZQHandle driver, int32_t reserved1, int32_t reserved2) {
  return publicCall(__func__, driver, tie(driver, reserved1, reserved2), [&] {
    return onDriver(driver, [](zq::DeviceBackend& d) { return d.requestReset(); });
  });
}

// The backend alone interprets `timeoutMs` and `queue`. While it waits, this thread holds a
// reference to the backend but not the registry's lock, so other threads can still unlock requests
// or close the manager, whose shutdown() call is there to wake waiters.
ZQResult requestWaitFor(ZQHandle driver, int32_t timeoutMs, int32_t queue, int32_t* requestNr) {
  return publicCall(__func__, driver, tie(driver, timeoutMs, queue, requestNr), [&] {
    if (requestNr == nullptr) return nullArgument("requestNr");
    return onDriver(driver, [&](zq::DeviceBackend& d) {
      return d.requestWaitFor(timeoutMs, queue, requestNr);
    });
  });
}

ZQResult requestUnlock(ZQHandle driver, int32_t requestNr) {
  // `requestNr` is not compared with earlier results of requestWaitFor here; judging it is up to
  // the backend.
  return publicCall(__func__, driver, tie(driver, requestNr), [&] {
    return onDriver(driver, [&](zq::DeviceBackend& d) { return d.requestUnlock(requestNr); });
  });
}

// A descriptor is a plain heap object tied to no device, so the work itself needs no initialised
// manager.
ZQResult bufferDescAlloc(ZQImageBufferDesc** desc, int32_t bufferCount) {
  return publicCall(__func__, -1, tie(desc, bufferCount),
                    [&] { return allocateDesc(desc, bufferCount); });
}

ZQResult bufferDescRelease(ZQImageBufferDesc** desc) {
  return publicCall(__func__, -1, tie(desc), [&] { return releaseDesc(desc); });
}

// ---- errors -------------------------------------------------------------

ZQResult errorGetLast(int32_t* code, char* buffer, uint64_t* size) {
  return publicCall(__func__, -1, tie(code, buffer, size),
                    [&] { return zq::readLastError(code, buffer, size); });
}

const char* errorCodeToText(int32_t code) {
  publicCall(__func__, -1, tie(code), [] { return ZQ_OK; });  // logged; faults do not apply
  // Called outside publicCall, whose result is a code and not a text. The text is constant and
  // must not be freed by the caller.
  return zq::codeText(code);
}

// ---- components ---------------------------------------------------------

ZQResult compCheckHandle(ZQHandle component, int32_t mode) {
  return publicCall(__func__, component, tie(component, mode),
                    [&] { return checkHandle(component, mode); });
}

// From here to compGetNextSibling the operations forward the handle and the result pointer
// unchecked, so validating them belongs in the ComponentStore method behind each.
ZQResult compGetChangedCounter(ZQHandle component, uint32_t* counter) {
  return publicCall(__func__, component, tie(component, counter),
                    [&] { return store().changedCounter(component, counter); });
}

ZQResult compGetElementCount(ZQHandle component, uint32_t* count) {
  return publicCall(__func__, component, tie(component, count),
                    [&] { return store().elementCount(component, count); });
}

ZQResult compGetFlags(ZQHandle component, int32_t* flags) {
  return publicCall(__func__, component, tie(component, flags),
                    [&] { return store().flags(component, flags); });
}

ZQResult compGetType(ZQHandle component, int32_t* type) {
  return publicCall(__func__, component, tie(component, type),
                    [&] { return store().type(component, type); });
}

ZQResult compGetParent(ZQHandle component, ZQHandle* parent) {
  return publicCall(__func__, component, tie(component, parent),
                    [&] { return store().parent(component, parent); });
}

// Walking a list takes this call and then compGetNextSibling for each further component. No lock
// spans the calls, so the list may change during a walk.
ZQResult compGetFirstChild(ZQHandle component, ZQHandle* child) {
  return publicCall(__func__, component, tie(component, child),
                    [&] { return store().firstChild(component, child); });
}

ZQResult compGetNextSibling(ZQHandle component, ZQHandle* sibling) {
  return publicCall(__func__, component, tie(component, sibling),
                    [&] { return store().nextSibling(component, sibling); });
}

ZQResult compGetStringParam(ZQHandle component, int32_t kind, char** text,
                            ZQStringAllocator allocator, int32_t reserved1, int32_t reserved2) {
  return publicCall(__func__, component,
                    tie(component, kind, text, allocator, reserved1, reserved2),
                    [&] { return stringParam(component, kind, text, allocator); });
}

ZQResult compFind(ZQHandle base, const char* nameOrPath, ZQHandle* found, int32_t mode,
                  int32_t maxDepth) {
  // The store takes `found` last, unlike the public signature, so the arguments change places
  // here.
  return publicCall(__func__, base, tie(base, nameOrPath, found, mode, maxDepth),
                    [&] { return store().find(base, nameOrPath, mode, maxDepth, found); });
}

// ---- properties ---------------------------------------------------------

ZQResult propReadInt(ZQHandle property, int32_t* value, int32_t index) {
  // The store wants the index before the value, the reverse of the public order. In the read
  // operations one of the two is a pointer, so a mix-up does not compile.
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().readInt(property, index, value); });
}

ZQResult propReadInt64(ZQHandle property, int64_t* value, int32_t index) {
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().readInt64(property, index, value); });
}

ZQResult propReadDouble(ZQHandle property, double* value, int32_t index) {
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().readDouble(property, index, value); });
}

// Hands out the stored address only; nothing here keeps its target alive.
ZQResult propReadPointer(ZQHandle property, void** value, int32_t index) {
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().readPointer(property, index, value); });
}

ZQResult propWriteInt(ZQHandle property, int32_t value, int32_t index) {
  // Index and value are both int32_t here, so swapping them would compile without complaint and
  // write the wrong number to the wrong place.
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().writeInt(property, index, value); });
}

ZQResult propWriteString(ZQHandle property, const char* value, int32_t index) {
  return publicCall(__func__, property, tie(property, value, index),
                    [&] { return store().writeText(property, index, value); });
}

ZQResult propReadString(ZQHandle property, char* buffer, uint64_t* size, const char* format,
                        int32_t index) {
  return publicCall(__func__, property, tie(property, buffer, size, format, index),
                    [&] { return readString(property, buffer, size, format, index); });
}

ZQResult propGetDictSize(ZQHandle property, uint32_t* size) {
  return publicCall(__func__, property, tie(property, size),
                    [&] { return dictSize(property, size); });
}

// `count` applies to both arrays, and each non-null slot of `texts` must have room for
// maxTextLength bytes.
ZQResult propGetIntDict(ZQHandle property, char** texts, int32_t maxTextLength, int32_t* values,
                        uint32_t count) {
  return publicCall(__func__, property, tie(property, texts, maxTextLength, values, count),
                    [&] { return intDict(property, texts, maxTextLength, values, count); });
}

ZQResult propIsConstDefined(ZQHandle property, int32_t constant, int32_t* defined) {
  return publicCall(__func__, property, tie(property, constant, defined),
                    [&] { return store().isConstDefined(property, constant, defined); });
}

}  // extern "C"
