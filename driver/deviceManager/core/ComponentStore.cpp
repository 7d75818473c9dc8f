/*
 * Keeps a tree of lists, properties and methods in one table of nodes and hands out integer
 * handles that name a slot and its generation. One mutex guards the table, and a pointer to a node
 * is good only while it is held. The building calls throw on misuse, while the public queries,
 * reads and writes return a code. A read or write checks handle, kind, flags and index, then runs
 * the property's handler if it has one, with the mutex released so that the handler can call the
 * store again.
 */
#include "core/ComponentStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/LastError.h"

namespace zq {
namespace {

// Handle layout: generation (11 bits, 1..2047) above the slot (20 bits), so
// handles stay positive and a reused slot gets a different handle until its
// generations are used up.
constexpr uint32_t kSlotBits = 20;
// 20 one bits, so slots run from 0 to 1048575.
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// 31 - 20 leaves 11 bits: 2047. With the largest slot that makes 0x7FFFFFFF, the largest positive
// 32-bit number.
constexpr uint32_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;

// Slot 5 in generation 3 gives 3 * 1048576 + 5 = 3145733; live() takes it apart again.
ZQHandle makeHandle(uint32_t slot, uint32_t generation) {
  return static_cast<ZQHandle>((generation << kSlotBits) | slot);
}

// Must not be called for kMaxGeneration: 2048 would reach the sign bit. free() retires the slot
// before that.
uint32_t nextGeneration(uint32_t generation) { return generation + 1; }

bool isProperty(int32_t type) { return (type & TypePropertyBit) != 0; }

std::string quoted(const std::string& name) { return "'" + name + "'"; }

ZQResult invalidHandle(ZQHandle handle) {
  return fail(ZQ_ERR_INVALID_HANDLE,
              "Handle " + std::to_string(handle) + " does not refer to a live component");
}

ZQResult nullArgument() {
  return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "A required pointer argument is null");
}

std::invalid_argument notLive(ZQHandle handle) {
  return std::invalid_argument("handle " + std::to_string(handle) + " is not a live component");
}

// Fixes which alternative a property holds. Later values are converted to it, so a property does
// not change its type.
PropertyValue initialValue(int32_t type) {
  switch (type) {
    case TypePropertyInt:
      return int32_t{0};
    case TypePropertyInt64:
      return int64_t{0};
    case TypePropertyDouble:
      return 0.0;
    case TypePropertyString:
      return std::string();
    case TypePropertyPointer:
      return static_cast<void*>(nullptr);
    default:
      throw std::invalid_argument("unknown property type " + std::to_string(type));
  }
}

// Converts between number types only when nothing is lost. 3.0 becomes the integer 3; 2.5 becomes
// 2, which differs from the source, and is refused. Numbers and text are not converted into each
// other.
template <typename Target>
std::optional<Target> exactly(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<Target> {
        using Source = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Source, Target>) {
          return v;
        } else if constexpr (std::is_arithmetic_v<Source> && std::is_arithmetic_v<Target>) {
          const auto converted = static_cast<Target>(v);
          // 5000000000 as int32_t comes out as 705032704; comparing in the wider type shows the
          // loss.
          if (static_cast<long double>(converted) != static_cast<long double>(v)) {
            return std::nullopt;
          }
          return converted;
        } else {
          return std::nullopt;
        }
      },
      value);
}

// The value in the property type's own alternative; throws when it does not fit.
PropertyValue converted(int32_t type, const PropertyValue& value) {
  std::optional<PropertyValue> result;
  switch (type) {
    case TypePropertyInt:
      result = exactly<int32_t>(value);
      break;
    case TypePropertyInt64:
      result = exactly<int64_t>(value);
      break;
    case TypePropertyDouble:
      result = exactly<double>(value);
      break;
    case TypePropertyString:
      result = exactly<std::string>(value);
      break;
    case TypePropertyPointer:
      result = exactly<void*>(value);
      break;
  }
  // Also reached for a type the switch does not know, as result is then empty.
  if (!result) throw std::invalid_argument("value does not fit the property type");
  return *result;
}

template <typename T>
bool extract(const PropertyValue& value, T* out) {
  if (const T* v = std::get_if<T>(&value)) {
    *out = *v;
    return true;
  }
  return false;
}

// Lets 32-bit properties be read through the 64-bit call; the other way round stays refused. Being
// no template, it is preferred for int64_t.
bool extract(const PropertyValue& value, int64_t* out) {
  if (const int32_t* v = std::get_if<int32_t>(&value)) {
    *out = *v;
    return true;
  }
  // The explicit template argument picks the template; a plain call would come back to this
  // function for ever.
  return extract<int64_t>(value, out);
}

// -1, 0 or 1 for numbers of the same alternative; 0 for anything else.
int compare(const PropertyValue& a, const PropertyValue& b) {
  // Text and pointers compare as 0, so limits do not reject them. Values and limits are both
  // converted to the property's type, so a mixed pair does not come up in validate().
  return std::visit(
      [](const auto& x, const auto& y) {
        using X = std::decay_t<decltype(x)>;
        using Y = std::decay_t<decltype(y)>;
        if constexpr (std::is_same_v<X, Y> && std::is_arithmetic_v<X>) {
          return x < y ? -1 : (y < x ? 1 : 0);
        } else {
          return 0;
        }
      },
      a, b);
}

bool isNan(const PropertyValue& value) {
  const double* v = std::get_if<double>(&value);
  return v != nullptr && std::isnan(*v);
}

}  // namespace

ComponentStore& ComponentStore::instance() {
  // Never deleted, so that handles still work in calls made while static objects are being
  // destroyed.
  static ComponentStore* store = new ComponentStore;
  return *store;
}

// ---- building ----------------------------------------------------------

ZQHandle ComponentStore::createList(ZQHandle parent, const std::string& name) {
  // ZQ_INVALID_HANDLE as parent makes a list of its own at the top.
  std::lock_guard lock(mutex_);
  return create(parent, name, TypeList, FlagReadable);
}

ZQHandle ComponentStore::createProperty(ZQHandle parent, const std::string& name, int32_t type,
                                        int32_t flags, uint32_t valueCount) {
  // Made before anything else, so that an unknown type throws while no node has been created yet.
  const PropertyValue initial = initialValue(type);
  std::lock_guard lock(mutex_);
  const ZQHandle handle = create(parent, name, type, flags);
  // The values start equal; with a count of 0 the property exists but has no index that can be
  // read or written.
  live(handle)->values.assign(valueCount, initial);
  return handle;
}

ZQHandle ComponentStore::createMethod(ZQHandle parent, const std::string& name) {
  std::lock_guard lock(mutex_);
  return create(parent, name, TypeMethod, FlagReadable);
}

// Expects mutex_ to be held. The parent is checked before a slot is taken, so a bad parent leaves
// the table unchanged.
ZQHandle ComponentStore::create(ZQHandle parent, const std::string& name, int32_t type,
                                int32_t flags) {
  if (parent != ZQ_INVALID_HANDLE) {
    const Node* list = live(parent);
    if (list == nullptr || (list->type & TypeList) == 0) {
      throw std::invalid_argument("parent " + std::to_string(parent) + " is not a live list");
    }
  }
  uint32_t slot;
  if (!freeSlots_.empty()) {
    // The slot that has been free for longest goes first, which spreads reuse over the slots and
    // makes their generations last longer.
    slot = freeSlots_.front();
    freeSlots_.pop_front();
  } else {
    // Slot numbers must fit in 20 bits: at 1048576 nodes the next slot would run into the
    // generation bits.
    if (nodes_.size() > kSlotMask) throw std::length_error("component table is full");
    slot = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& node = nodes_[slot];
  node.live = true;
  node.name = name;
  node.type = type;
  node.flags = flags;
  const ZQHandle handle = makeHandle(slot, node.generation);
  if (parent != ZQ_INVALID_HANDLE) append(parent, handle);
  return handle;
}

// Adds at the end, so children are listed in the order of creation. The list's counter moves with
// it, which lets a caller notice the new child.
void ComponentStore::append(ZQHandle parent, ZQHandle child) {
  Node& list = *live(parent);
  Node& node = *live(child);
  node.parent = parent;
  node.previous = list.lastChild;
  if (list.lastChild != ZQ_INVALID_HANDLE) {
    live(list.lastChild)->next = child;
  } else {
    list.firstChild = child;
  }
  list.lastChild = child;
  ++list.childCount;
  ++list.changedCounter;
}

// Joins the neighbours or, at an end, moves the list's own first or last link. The node keeps its
// own links, so release() must follow.
void ComponentStore::unlink(Node& node) {
  if (node.parent == ZQ_INVALID_HANDLE) return;
  Node& list = *live(node.parent);
  if (node.previous != ZQ_INVALID_HANDLE) {
    live(node.previous)->next = node.next;
  } else {
    list.firstChild = node.next;
  }
  if (node.next != ZQ_INVALID_HANDLE) {
    live(node.next)->previous = node.previous;
  } else {
    list.lastChild = node.previous;
  }
  --list.childCount;
  ++list.changedCounter;
}

// Frees children before their parent. The node must be unlinked already or be the child of one
// being released.
void ComponentStore::release(ZQHandle component) {
  Node& node = *live(component);
  for (ZQHandle child = node.firstChild; child != ZQ_INVALID_HANDLE;) {
    // Read first, because release() resets the child and its links.
    const ZQHandle next = live(child)->next;
    release(child);
    child = next;
  }
  free(static_cast<uint32_t>(component) & kSlotMask);
}

void ComponentStore::free(uint32_t slot) {
  Node& node = nodes_[slot];
  const uint32_t generation = node.generation;
  // Drops name, values, handlers and links at once; only the generation is carried over.
  node = Node();
  node.generation = generation;
  // A slot whose generations are used up is retired, so that no handle it
  // gave out ever names another component.
  if (generation == kMaxGeneration) return;
  // From here on handles of the old generation fail the check in live().
  node.generation = nextGeneration(generation);
  freeSlots_.push_back(slot);
}

void ComponentStore::remove(ZQHandle component) {
  std::lock_guard lock(mutex_);
  // Checked and unlinked first: release() assumes a live node and leaves the parent's list as it
  // is.
  unlink(liveOrThrow(component));
  release(component);
}

// Every live node goes, so links need no repair, and generations carry on so that old handles stay
// dead.
void ComponentStore::removeAll() {
  std::lock_guard lock(mutex_);
  for (uint32_t slot = 0; slot < nodes_.size(); ++slot) {
    if (nodes_[slot].live) free(slot);
  }
}

void ComponentStore::setFlags(ZQHandle component, int32_t flags) {
  std::lock_guard lock(mutex_);
  Node& node = liveOrThrow(component);
  // The counter moves only on a real change, so setting the same flags again is not seen as news.
  if (node.flags == flags) return;
  node.flags = flags;
  ++node.changedCounter;
}

// The driver's own way to set a value: flags, dictionary, limits and write handler are passed
// over. A limit is converted like a value but does not move changedCounter.
void ComponentStore::setValue(ZQHandle property, const PropertyValue& value, int32_t index) {
  std::lock_guard lock(mutex_);
  Node& node = propertyOrThrow(property);
  PropertyValue typed = converted(node.type, value);
  if (index == ZQ_LIMIT_MAX) {
    node.maximum = std::move(typed);
  } else if (index == ZQ_LIMIT_MIN) {
    node.minimum = std::move(typed);
  } else if (index >= 0 && static_cast<size_t>(index) < node.values.size()) {
    store(node, index, std::move(typed));
  } else {
    throw std::out_of_range("value index " + std::to_string(index) + " out of range");
  }
}

// Sets value 0 of many properties under one lock, so no read falls between them. Entries that are
// dead, no property or without values are skipped, and the rest go on.
void ComponentStore::setValues(const std::vector<std::pair<ZQHandle, PropertyValue>>& values) {
  std::lock_guard lock(mutex_);
  for (const auto& [property, value] : values) {
    Node* node = live(property);
    if (node == nullptr || !isProperty(node->type) || node->values.empty()) continue;
    // Per-frame values mostly come in the property's own type: no conversion needed.
    const bool ownType = node->values[0].index() == value.index();
    try {
      store(*node, 0, ownType ? value : converted(node->type, value));
    } catch (const std::invalid_argument&) {
      // Does not fit the property: skipped.
    }
  }
}

void ComponentStore::clearLimit(ZQHandle property, int32_t index) {
  std::lock_guard lock(mutex_);
  Node& node = propertyOrThrow(property);
  if (index == ZQ_LIMIT_MAX) {
    node.maximum.reset();
  } else if (index == ZQ_LIMIT_MIN) {
    node.minimum.reset();
  } else {
    throw std::out_of_range("limit index must be -1 or -2");
  }
}

void ComponentStore::setDictionary(ZQHandle property, const Dictionary& dictionary) {
  std::lock_guard lock(mutex_);
  propertyOrThrow(property).dictionary = dictionary;
}

// Gives a copy without a flags check or read handler. A limit that is not set throws like an index
// out of range; so does a list, as it has no values.
PropertyValue ComponentStore::value(ZQHandle property, int32_t index) const {
  std::lock_guard lock(mutex_);
  const Node& node = liveOrThrow(property);
  if (index == ZQ_LIMIT_MAX && node.maximum) return *node.maximum;
  if (index == ZQ_LIMIT_MIN && node.minimum) return *node.minimum;
  if (index >= 0 && static_cast<size_t>(index) < node.values.size()) return node.values[index];
  throw std::out_of_range("value index " + std::to_string(index) + " out of range");
}

// From then on commit() hands public writes to the handler instead of storing them; setValue()
// still stores directly.
void ComponentStore::setWriteHandler(ZQHandle property, WriteHandler handler) {
  std::lock_guard lock(mutex_);
  propertyOrThrow(property).writeHandler = std::move(handler);
}

void ComponentStore::setReadHandler(ZQHandle property, ReadHandler handler) {
  std::lock_guard lock(mutex_);
  propertyOrThrow(property).readHandler = std::move(handler);
}

void ComponentStore::setFlagsFilter(ZQHandle component, FlagsFilter filter) {
  std::lock_guard lock(mutex_);
  liveOrThrow(component).flagsFilter = std::move(filter);
}

// The filter runs with mutex_ held, so it must not call the store: the mutex is not recursive and
// the thread could block itself.
int32_t ComponentStore::effectiveFlags(const Node& node) {
  return node.flagsFilter ? node.flagsFilter(node.flags) : node.flags;
}

void ComponentStore::bumpChangedCounter(ZQHandle component) {
  std::lock_guard lock(mutex_);
  ++liveOrThrow(component).changedCounter;
}

// ---- lookup ------------------------------------------------------------

const ComponentStore::Node* ComponentStore::live(ZQHandle handle) const {
  if (handle <= 0) return nullptr;
  const uint32_t slot = static_cast<uint32_t>(handle) & kSlotMask;
  const uint32_t generation = static_cast<uint32_t>(handle) >> kSlotBits;
  if (slot >= nodes_.size()) return nullptr;
  const Node& node = nodes_[slot];
  // The generation tells a handle of an earlier component in the same slot from the current one:
  // generation 3 no longer matches once the slot is in 4.
  return node.live && node.generation == generation ? &node : nullptr;
}

ComponentStore::Node* ComponentStore::live(ZQHandle handle) {
  return const_cast<Node*>(std::as_const(*this).live(handle));
}

ComponentStore::Node& ComponentStore::liveOrThrow(ZQHandle handle) {
  Node* node = live(handle);
  if (node == nullptr) throw notLive(handle);
  return *node;
}

const ComponentStore::Node& ComponentStore::liveOrThrow(ZQHandle handle) const {
  const Node* node = live(handle);
  if (node == nullptr) throw notLive(handle);
  return *node;
}

ComponentStore::Node& ComponentStore::propertyOrThrow(ZQHandle handle) {
  Node& node = liveOrThrow(handle);
  if (!isProperty(node.type)) throw std::invalid_argument(quoted(node.name) + " is no property");
  return node;
}

// Null means failure, with the code in *result; on success *result is left as it was, so callers
// start it at ZQ_OK.
const ComponentStore::Node* ComponentStore::property(ZQHandle handle, ZQResult* result) const {
  const Node* node = live(handle);
  if (node == nullptr) {
    *result = invalidHandle(handle);
    return nullptr;
  }
  if (!isProperty(node->type)) {
    *result = fail(ZQ_ERR_NOT_A_PROPERTY, "Component " + quoted(node->name) + " is not a property");
    return nullptr;
  }
  return node;
}

// ---- queries -----------------------------------------------------------

template <typename Out, typename Read>
ZQResult ComponentStore::query(ZQHandle handle, Out* out, Read read) const {
  // Checks the pointer before locking, and copies the answer out under the lock. On failure *out
  // is untouched.
  if (out == nullptr) return nullArgument();
  std::lock_guard lock(mutex_);
  const Node* node = live(handle);
  if (node == nullptr) return invalidHandle(handle);
  *out = read(*node);
  return ZQ_OK;
}

ZQResult ComponentStore::check(ZQHandle component) const {
  std::lock_guard lock(mutex_);
  return live(component) != nullptr ? ZQ_OK : invalidHandle(component);
}

ZQResult ComponentStore::changedCounter(ZQHandle component, uint32_t* counter) const {
  return query(component, counter, [](const Node& n) { return n.changedCounter; });
}

ZQResult ComponentStore::elementCount(ZQHandle component, uint32_t* count) const {
  return query(component, count, [](const Node& n) {
    return isProperty(n.type) ? static_cast<uint32_t>(n.values.size()) : n.childCount;
  });
}

// The caller sees the stored flags after the filter, the same ones the read and write checks use.
ZQResult ComponentStore::flags(ZQHandle component, int32_t* flags) const {
  return query(component, flags, [](const Node& n) { return effectiveFlags(n); });
}

ZQResult ComponentStore::type(ZQHandle component, int32_t* type) const {
  return query(component, type, [](const Node& n) { return n.type; });
}

ZQResult ComponentStore::parent(ZQHandle component, ZQHandle* parent) const {
  return query(component, parent, [](const Node& n) { return n.parent; });
}

ZQResult ComponentStore::firstChild(ZQHandle component, ZQHandle* child) const {
  return query(component, child, [](const Node& n) { return n.firstChild; });
}

ZQResult ComponentStore::nextSibling(ZQHandle component, ZQHandle* sibling) const {
  return query(component, sibling, [](const Node& n) { return n.next; });
}

ZQResult ComponentStore::name(ZQHandle component, std::string* name) const {
  return query(component, name, [](const Node& n) { return n.name; });
}

// *value points into the node, so it holds only while mutex_ stays locked.
ZQResult ComponentStore::readable(ZQHandle handle, int32_t index,
                                  const PropertyValue** value) const {
  ZQResult result = ZQ_OK;
  const Node* node = property(handle, &result);
  if (node == nullptr) return result;
  if ((effectiveFlags(*node) & FlagReadable) == 0) {
    return fail(ZQ_ERR_NO_READ_RIGHTS, "Component " + quoted(node->name) + " is not readable");
  }
  const std::optional<PropertyValue>* limit =
      index == ZQ_LIMIT_MAX ? &node->maximum : (index == ZQ_LIMIT_MIN ? &node->minimum : nullptr);
  // A limit that is not set falls through to the index check, where -1 and -2 fail as out of
  // bounds.
  if (limit != nullptr && limit->has_value()) {
    *value = &**limit;
    return ZQ_OK;
  }
  if (index >= 0 && static_cast<size_t>(index) < node->values.size()) {
    *value = &node->values[index];
    return ZQ_OK;
  }
  return fail(ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS, "Value index " + std::to_string(index) +
                                                    " is not defined for property " +
                                                    quoted(node->name));
}

// Runs the read handler, if there is one, so that it can store a current value before the read.
// Checking first means the handler does not run for a component that cannot be read. Each return
// leaves the lock held, a failed one as well.
ZQResult ComponentStore::readFresh(std::unique_lock<std::mutex>& lock, ZQHandle handle,
                                   int32_t index, const PropertyValue** value) const {
  if (ZQResult result = readable(handle, index, value); result != ZQ_OK) return result;
  const ReadHandler& handler = live(handle)->readHandler;
  if (!handler) return ZQ_OK;
  // A copy, since the property may be removed or given another handler while the lock is open.
  const ReadHandler refresh = handler;
  lock.unlock();
  // Called unlocked so that it can use setValue(), which takes mutex_ itself.
  const ZQResult refreshed = refresh(index);
  lock.lock();
  if (refreshed != ZQ_OK) return refreshed;
  // Looked up again: the old pointer may be stale, and the component may have been removed or its
  // flags changed in between.
  return readable(handle, index, value);
}

template <typename T>
ZQResult ComponentStore::readAs(ZQHandle property, int32_t index, T* value) const {
  if (value == nullptr) return nullArgument();
  std::unique_lock lock(mutex_);
  const PropertyValue* stored = nullptr;
  if (ZQResult result = readFresh(lock, property, index, &stored); result != ZQ_OK) return result;
  // No rounding here: a double property is not readable as an integer, nor a 64-bit one as 32-bit.
  if (extract(*stored, value)) return ZQ_OK;
  return fail(ZQ_ERR_INVALID_VALUE_TYPE,
              "Property " + quoted(live(property)->name) + " does not support this value type");
}

ZQResult ComponentStore::readInt(ZQHandle property, int32_t index, int32_t* value) const {
  return readAs(property, index, value);
}

ZQResult ComponentStore::readInt64(ZQHandle property, int32_t index, int64_t* value) const {
  return readAs(property, index, value);
}

ZQResult ComponentStore::readDouble(ZQHandle property, int32_t index, double* value) const {
  return readAs(property, index, value);
}

ZQResult ComponentStore::readPointer(ZQHandle property, int32_t index, void** value) const {
  return readAs(property, index, value);
}

// An empty format selects defaultText(); otherwise formattedText() may refuse the format, and
// *text is then left unchanged.
ZQResult ComponentStore::valueText(ZQHandle property, int32_t index, const std::string& format,
                                   std::string* text) const {
  if (text == nullptr) return nullArgument();
  std::unique_lock lock(mutex_);
  const PropertyValue* stored = nullptr;
  if (ZQResult result = readFresh(lock, property, index, &stored); result != ZQ_OK) return result;
  const Node& node = *live(property);
  if (format.empty()) {
    *text = defaultText(*stored, node.dictionary);
    return ZQ_OK;
  }
  std::optional<std::string> formatted = formattedText(*stored, node.dictionary, format);
  if (!formatted) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER,
                "Format \"" + format + "\" cannot be applied to property " + quoted(node.name));
  }
  *text = std::move(*formatted);
  return ZQ_OK;
}

ZQResult ComponentStore::dictionary(ZQHandle property, Dictionary* dictionary) const {
  if (dictionary == nullptr) return nullArgument();
  std::lock_guard lock(mutex_);
  ZQResult result = ZQ_OK;
  const Node* node = this->property(property, &result);
  if (node == nullptr) return result;
  *dictionary = node->dictionary;
  return ZQ_OK;
}

// Asks about a limit without reading it, as reading one that is not set is an error.
ZQResult ComponentStore::isConstDefined(ZQHandle property, int32_t constant,
                                        int32_t* defined) const {
  if (defined == nullptr) return nullArgument();
  std::lock_guard lock(mutex_);
  ZQResult result = ZQ_OK;
  const Node* node = this->property(property, &result);
  if (node == nullptr) return result;
  if (constant != ZQ_LIMIT_MAX && constant != ZQ_LIMIT_MIN) {
    return fail(ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS,
                "Constant " + std::to_string(constant) + " is neither -1 (max) nor -2 (min)");
  }
  *defined = (constant == ZQ_LIMIT_MAX ? node->maximum : node->minimum).has_value() ? 1 : 0;
  return ZQ_OK;
}

// ---- search ------------------------------------------------------------

ZQResult ComponentStore::find(ZQHandle base, const char* nameOrPath, int32_t mode, int32_t maxDepth,
                              ZQHandle* found) const {
  // Finding nothing is no error: the result is ZQ_OK with ZQ_INVALID_HANDLE in *found.
  if (nameOrPath == nullptr || found == nullptr) return nullArgument();
  std::lock_guard lock(mutex_);
  const Node* node = live(base);
  if (node == nullptr) return invalidHandle(base);
  if (mode == ZQ_SEARCH_BY_NAME) {
    *found = findByName(*node, nameOrPath, maxDepth);
  } else if (mode == ZQ_SEARCH_BY_PATH) {
    *found = findByPath(base, nameOrPath);
  } else {
    return fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                "Search mode " + std::to_string(mode) + " is not supported");
  }
  return ZQ_OK;
}

ZQHandle ComponentStore::findByName(const Node& base, const std::string& name,
                                    int32_t maxDepth) const {
  // Depth-first, pre-order: a child's subtree is searched before its siblings.
  std::vector<std::pair<ZQHandle, int32_t>> pending;
  // The base itself is not compared, and depth 1 is its direct children.
  if (base.firstChild != ZQ_INVALID_HANDLE && maxDepth >= 1)
    pending.push_back({base.firstChild, 1});
  while (!pending.empty()) {
    const auto [handle, depth] = pending.back();
    pending.pop_back();
    const Node& node = *live(handle);
    if (node.name == name) return handle;
    // The sibling is pushed before the child, so the child comes off first. With A holding A1 and
    // followed by B, the order is A, A1, B.
    if (node.next != ZQ_INVALID_HANDLE) pending.push_back({node.next, depth});
    if (node.firstChild != ZQ_INVALID_HANDLE && depth < maxDepth) {
      pending.push_back({node.firstChild, depth + 1});
    }
  }
  return ZQ_INVALID_HANDLE;
}

// Empty segments are passed over, so "/Camera//GenICam/" finds the same as "Camera/GenICam", and
// an empty path gives the base.
ZQHandle ComponentStore::findByPath(ZQHandle base, const std::string& path) const {
  ZQHandle current = base;
  size_t start = 0;
  while (start <= path.size() && current != ZQ_INVALID_HANDLE) {
    // find() gives npos after the last slash; min() turns that into the path's end, and start then
    // passes size() and ends the loop.
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) current = childNamed(*live(current), path.substr(start, end - start));
    start = end + 1;
  }
  return current;
}

// With equal names the child added first wins, as names are not checked for being unique.
ZQHandle ComponentStore::childNamed(const Node& parent, const std::string& name) const {
  for (ZQHandle child = parent.firstChild; child != ZQ_INVALID_HANDLE; child = live(child)->next) {
    if (live(child)->name == name) return child;
  }
  return ZQ_INVALID_HANDLE;
}

// ---- writes ------------------------------------------------------------

ZQResult ComponentStore::writable(ZQHandle handle, int32_t index, Node** node) {
  ZQResult result = ZQ_OK;
  const Node* found = property(handle, &result);
  if (found == nullptr) return result;
  if ((effectiveFlags(*found) & FlagWritable) == 0) {
    return fail(ZQ_ERR_NO_WRITE_RIGHTS, "Component " + quoted(found->name) + " is not writable");
  }
  // Limits have negative indices and so cannot be written here; setValue() sets them.
  if (index < 0 || static_cast<size_t>(index) >= found->values.size()) {
    return fail(ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS, "Value index " + std::to_string(index) +
                                                      " cannot be written for property " +
                                                      quoted(found->name));
  }
  *node = const_cast<Node*>(found);
  return ZQ_OK;
}

ZQResult ComponentStore::validate(const Node& node, const PropertyValue& value) const {
  const std::string text = defaultText(value, {});
  // NaN is neither above nor below a limit and would pass both checks further down.
  if (isNan(value)) {
    return fail(ZQ_ERR_INVALID_VALUE, "NaN is not a valid value for property " + quoted(node.name));
  }
  if (!node.dictionary.empty()) {
    // A dictionary lists whole numbers: 1.0 can match entry 1, but 1.5 or text has no int64 form
    // and counts as not listed.
    const std::optional<int64_t> number = exactly<int64_t>(value);
    const bool listed = number && std::any_of(node.dictionary.begin(), node.dictionary.end(),
                                              [&](const auto& e) { return e.first == *number; });
    if (!listed) {
      return fail(ZQ_ERR_INVALID_VALUE, "Value " + text +
                                            " is not in the translation dictionary of property " +
                                            quoted(node.name));
    }
  }
  if (node.maximum && compare(value, *node.maximum) > 0) {
    return fail(ZQ_ERR_VALUE_TOO_LARGE, "Value " + text + " is above the maximum " +
                                            defaultText(*node.maximum, {}) + " of property " +
                                            quoted(node.name));
  }
  if (node.minimum && compare(value, *node.minimum) < 0) {
    return fail(ZQ_ERR_VALUE_TOO_SMALL, "Value " + text + " is below the minimum " +
                                            defaultText(*node.minimum, {}) + " of property " +
                                            quoted(node.name));
  }
  return ZQ_OK;
}

// The index must have been checked. An equal value leaves changedCounter alone, so the counter
// tells changes, not writes.
ZQResult ComponentStore::store(Node& node, int32_t index, PropertyValue value) {
  if (node.values[index] == value) return ZQ_OK;
  node.values[index] = std::move(value);
  ++node.changedCounter;
  return ZQ_OK;
}

// Ends a public write. With a handler the value is not stored here: the handler decides, and has
// to store it with setValue() if reads are to see it.
ZQResult ComponentStore::commit(std::unique_lock<std::mutex>& lock, Node& node, int32_t index,
                                PropertyValue value) {
  if (!node.writeHandler) return store(node, index, std::move(value));
  // Copied before unlocking, after which `node` must not be touched, as another thread may remove
  // it.
  const WriteHandler handler = node.writeHandler;
  lock.unlock();
  return handler(index, value);
}

ZQResult ComponentStore::writeInt(ZQHandle property, int32_t index, int32_t value) {
  std::unique_lock lock(mutex_);
  Node* node = nullptr;
  if (ZQResult result = writable(property, index, &node); result != ZQ_OK) return result;
  PropertyValue typed;
  if (node->type == TypePropertyInt) {
    typed = value;
  } else if (node->type == TypePropertyInt64) {
    typed = int64_t{value};
  } else {
    // A double property does not take integers through this call, although the value would fit.
    return fail(ZQ_ERR_INVALID_VALUE_TYPE,
                "Property " + quoted(node->name) + " does not support this value type");
  }
  if (ZQResult result = validate(*node, typed); result != ZQ_OK) return result;
  return commit(lock, *node, index, std::move(typed));
}

// Turns text into the property's own type. *value may be set on failure too, so callers use it
// only after ZQ_OK.
ZQResult ComponentStore::parsedValue(const Node& node, const char* text,
                                     PropertyValue* value) const {
  const std::string_view view(text);
  ParseStatus status = ParseStatus::Ok;
  if (node.type == TypePropertyString) {
    *value = std::string(view);
  } else if (node.type == TypePropertyDouble) {
    double number = 0;
    status = parseDouble(view, &number);
    *value = number;
  } else if (node.type == TypePropertyInt || node.type == TypePropertyInt64) {
    int64_t number = 0;
    // Dictionary text goes before number parsing: "Continuous" gives 2 for AcquisitionMode, and an
    // entry whose text is a number beats that number.
    auto entry = std::find_if(node.dictionary.begin(), node.dictionary.end(),
                              [&](const auto& e) { return e.second == view; });
    status = entry != node.dictionary.end() ? (number = entry->first, ParseStatus::Ok)
                                            : parseInteger(view, &number);
    // The number is parsed in 64 bits, so a 32-bit property needs its own range check: 3000000000
    // is reported as too large.
    if (status == ParseStatus::Ok && node.type == TypePropertyInt) {
      if (number > std::numeric_limits<int32_t>::max()) status = ParseStatus::TooLarge;
      if (number < std::numeric_limits<int32_t>::min()) status = ParseStatus::TooSmall;
    }
    *value = node.type == TypePropertyInt ? PropertyValue(static_cast<int32_t>(number))
                                          : PropertyValue(number);
  } else {
    return fail(ZQ_ERR_INVALID_VALUE_TYPE,
                "Property " + quoted(node.name) + " cannot be written as text");
  }
  const std::string subject = "\"" + std::string(view) + "\" for property " + quoted(node.name);
  switch (status) {
    case ParseStatus::Ok:
      return ZQ_OK;
    case ParseStatus::TooLarge:
      return fail(ZQ_ERR_VALUE_TOO_LARGE, "Value too large: " + subject);
    case ParseStatus::TooSmall:
      return fail(ZQ_ERR_VALUE_TOO_SMALL, "Value too small: " + subject);
    case ParseStatus::Invalid:
      break;
  }
  return fail(ZQ_ERR_INVALID_VALUE, "Not a valid value: " + subject);
}

// Rights and index are checked first, then the text, then dictionary and limits; the first failure
// gives the code and nothing is stored.
ZQResult ComponentStore::writeText(ZQHandle property, int32_t index, const char* text) {
  if (text == nullptr) return nullArgument();
  std::unique_lock lock(mutex_);
  Node* node = nullptr;
  if (ZQResult result = writable(property, index, &node); result != ZQ_OK) return result;
  PropertyValue typed;
  if (ZQResult result = parsedValue(*node, text, &typed); result != ZQ_OK) return result;
  if (ZQResult result = validate(*node, typed); result != ZQ_OK) return result;
  return commit(lock, *node, index, std::move(typed));
}

}  // namespace zq
