// ComponentStore: the driver's component tree (lists, properties, methods)
// behind a table of generation-checked handles. Everything the public
// interface reads or writes lives here; one mutex guards it all.
#ifndef ZQ_DEVICE_MANAGER_COMPONENT_STORE_H
#define ZQ_DEVICE_MANAGER_COMPONENT_STORE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ComponentTypes.h"
#include "core/PropertyValue.h"
#include "zqDeviceManager.h"

namespace zq {

class ComponentStore {
 public:
  // The process-wide store; never destroyed so late calls stay safe. Any thread.
  static ComponentStore& instance();

  // ---- building, for device modules and test control -------------------
  // Every building call is thread-safe and throws std::invalid_argument for
  // a handle that is not live (or a parent that is not a list) and
  // std::length_error when the handle table is full.
  // parent -1 creates a detached root; children are appended.
  ZQHandle createList(ZQHandle parent, const std::string& name);
  // Values start at 0 / 0.0 / "" / null.
  ZQHandle createProperty(ZQHandle parent, const std::string& name, int32_t type, int32_t flags,
                          uint32_t valueCount);
  // `name` is the full name including the signature, e.g. "ResetStatistics@i".
  ZQHandle createMethod(ZQHandle parent, const std::string& name);
  // Removes the component and its subtree; their handles go stale.
  void remove(ZQHandle component);
  void setFlags(ZQHandle component, int32_t flags);
  // Bypasses flags, dictionary and limits. Numbers convert to the property's
  // type; index -1 / -2 set the limit constants. Also throws
  // std::out_of_range for a value index beyond the value count.
  void setValue(ZQHandle property, const PropertyValue& value, int32_t index = 0);
  // Sets value 0 of many properties under one lock (per-frame updates); a
  // value whose property is gone or that does not fit it is skipped.
  void setValues(const std::vector<std::pair<ZQHandle, PropertyValue>>& values);
  void clearLimit(ZQHandle property, int32_t index);
  void setDictionary(ZQHandle property, const Dictionary& dictionary);
  // Reads a value (or limit) without the readable flag; throws like setValue.
  PropertyValue value(ZQHandle property, int32_t index = 0) const;
  void bumpChangedCounter(ZQHandle component);
  // Device-module hooks; both throw like setValue. A write handler takes over
  // storing what the public interface writes to the property, after flags,
  // dictionary and limits passed: it runs without the store's lock (so it may
  // call the store), stores the value itself (setValue) or refuses with a
  // code and last error. A flags filter maps the stored flags to those in
  // effect whenever they are read or checked; it runs under the store's lock
  // and must not call the store. Empty functions remove the hook.
  using WriteHandler = std::function<ZQResult(int32_t index, const PropertyValue& value)>;
  using FlagsFilter = std::function<int32_t(int32_t flags)>;
  void setWriteHandler(ZQHandle property, WriteHandler handler);
  // A read handler runs before the public interface reads a value or limit
  // (index as there) of a readable property, without the store's lock: it
  // brings the stored value up to date (setValue), e.g. from a camera, or
  // refuses with a code and last error. Throws like setValue.
  using ReadHandler = std::function<ZQResult(int32_t index)>;
  void setReadHandler(ZQHandle property, ReadHandler handler);
  void setFlagsFilter(ZQHandle component, FlagsFilter filter);
  // Removes every component (all handles go stale).
  void removeAll();

  // ---- queries of the public interface ----------------------------------
  // Each is thread-safe, never throws (except std::bad_alloc), returns 0 or
  // an error code and records the last-error text on failure.
  ZQResult check(ZQHandle component) const;
  ZQResult changedCounter(ZQHandle component, uint32_t* counter) const;
  ZQResult elementCount(ZQHandle component, uint32_t* count) const;
  ZQResult flags(ZQHandle component, int32_t* flags) const;
  ZQResult type(ZQHandle component, int32_t* type) const;
  ZQResult parent(ZQHandle component, ZQHandle* parent) const;
  ZQResult firstChild(ZQHandle component, ZQHandle* child) const;
  ZQResult nextSibling(ZQHandle component, ZQHandle* sibling) const;
  ZQResult name(ZQHandle component, std::string* name) const;
  // Empty format: the default text (dictionary text, decimal, shortest double).
  ZQResult valueText(ZQHandle property, int32_t index, const std::string& format,
                     std::string* text) const;
  // mode 0: by name, depth-first up to maxDepth levels; 12: path below base.
  ZQResult find(ZQHandle base, const char* nameOrPath, int32_t mode, int32_t maxDepth,
                ZQHandle* found) const;

  ZQResult readInt(ZQHandle property, int32_t index, int32_t* value) const;
  ZQResult readInt64(ZQHandle property, int32_t index, int64_t* value) const;
  ZQResult readDouble(ZQHandle property, int32_t index, double* value) const;
  ZQResult readPointer(ZQHandle property, int32_t index, void** value) const;
  ZQResult writeInt(ZQHandle property, int32_t index, int32_t value);
  ZQResult writeText(ZQHandle property, int32_t index, const char* text);
  ZQResult dictionary(ZQHandle property, Dictionary* dictionary) const;
  ZQResult isConstDefined(ZQHandle property, int32_t constant, int32_t* defined) const;

 private:
  struct Node {
    uint32_t generation = 1;
    bool live = false;
    std::string name;
    int32_t type = 0;
    int32_t flags = 0;
    ZQHandle parent = ZQ_INVALID_HANDLE;
    ZQHandle firstChild = ZQ_INVALID_HANDLE;
    ZQHandle lastChild = ZQ_INVALID_HANDLE;
    ZQHandle next = ZQ_INVALID_HANDLE;
    ZQHandle previous = ZQ_INVALID_HANDLE;
    uint32_t childCount = 0;
    uint32_t changedCounter = 0;
    std::vector<PropertyValue> values;
    std::optional<PropertyValue> maximum;
    std::optional<PropertyValue> minimum;
    Dictionary dictionary;
    WriteHandler writeHandler;
    ReadHandler readHandler;
    FlagsFilter flagsFilter;
  };

  ComponentStore() = default;

  ZQHandle create(ZQHandle parent, const std::string& name, int32_t type, int32_t flags);
  void append(ZQHandle parent, ZQHandle child);
  void unlink(Node& node);
  void release(ZQHandle component);
  void free(uint32_t slot);
  const Node* live(ZQHandle handle) const;
  Node* live(ZQHandle handle);
  Node& liveOrThrow(ZQHandle handle);
  const Node& liveOrThrow(ZQHandle handle) const;
  Node& propertyOrThrow(ZQHandle handle);
  // Looks up a live property or records why not; null on failure.
  const Node* property(ZQHandle handle, ZQResult* result) const;
  ZQResult readable(ZQHandle handle, int32_t index, const PropertyValue** value) const;
  // readable() after the property's read handler, if any, ran; may unlock
  // and lock `lock` on the way.
  ZQResult readFresh(std::unique_lock<std::mutex>& lock, ZQHandle handle, int32_t index,
                     const PropertyValue** value) const;
  ZQResult writable(ZQHandle handle, int32_t index, Node** node);
  template <typename Out, typename Read>
  ZQResult query(ZQHandle handle, Out* out, Read read) const;
  template <typename T>
  ZQResult readAs(ZQHandle property, int32_t index, T* value) const;
  ZQResult parsedValue(const Node& node, const char* text, PropertyValue* value) const;
  ZQResult validate(const Node& node, const PropertyValue& value) const;
  ZQResult store(Node& node, int32_t index, PropertyValue value);
  // Stores, or hands the value to the node's write handler after unlocking.
  ZQResult commit(std::unique_lock<std::mutex>& lock, Node& node, int32_t index,
                  PropertyValue value);
  static int32_t effectiveFlags(const Node& node);
  ZQHandle findByName(const Node& base, const std::string& name, int32_t maxDepth) const;
  ZQHandle findByPath(ZQHandle base, const std::string& path) const;
  ZQHandle childNamed(const Node& parent, const std::string& name) const;

  mutable std::mutex mutex_;
  std::vector<Node> nodes_;
  std::deque<uint32_t> freeSlots_;  // reused oldest first, so slots retire late
};

}  // namespace zq

#endif
