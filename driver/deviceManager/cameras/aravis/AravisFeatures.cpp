/*
 * Publishes a camera's GenICam features as properties in the component store and connects reads
 * and writes of them to the camera. buildAravisFeatures() walks the category tree once inside a
 * session call, and FeatureTable records an entry for each property. The handlers given to the
 * store keep the table alive and find their entry by index. A read fetches the value from the
 * camera and puts it into the store. A write is checked, sent to the camera and stored, after
 * which limits that depend on other features are refreshed.
 */
#include "cameras/aravis/AravisFeatures.h"

#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"
#include "core/LastError.h"

namespace zq {
namespace {

ComponentStore& store() { return ComponentStore::instance(); }

// Selects the Aravis interface for a feature and the alternative its PropertyValue holds: int64_t
// for Integer and Enumeration, int32_t for Boolean, double for Float, std::string for String and
// Register.
enum class Kind { Integer, Float, Boolean, Enumeration, String, Register };

// The longest register read or written, in bytes; longer ones (a whole LUT or
// file buffer) fail on access rather than take that much memory each read.
constexpr guint64 kLongestRegister = 65536;

// Keeps the feature's name rather than its node; nodeOf() looks the node up again at each access.
struct Entry {
  std::string name;
  std::string subject;  // for error texts
  Kind kind;
  ZQHandle property;
  bool limits;         // the property carries the feature's limits
  bool followsOthers;  // and they follow other features' values
};

using Limits = std::pair<PropertyValue, PropertyValue>;

// Integer and float bounds; none when Aravis cannot evaluate them (a
// SwissKnife such as PayloadSize has none).
std::optional<Limits> limitsOf(ArvGcNode* node, Kind kind) {
  GError* error = nullptr;
  std::optional<Limits> limits;
  if (kind == Kind::Integer) {
    const gint64 low = arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
    // The maximum is asked for only when the minimum came without error, as GLib expects a GError
    // pointer to be null on entry. A pair is thus returned whole or not at all.
    const gint64 high = error == nullptr ? arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error) : 0;
    if (error == nullptr) limits = Limits{int64_t{low}, int64_t{high}};
  } else if (kind == Kind::Float) {
    const double low = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
    const double high = error == nullptr ? arv_gc_float_get_max(ARV_GC_FLOAT(node), &error) : 0.0;
    if (error == nullptr) limits = Limits{low, high};
  }
  // A failed evaluation is no error to the caller, only a lack of limits, so the details are
  // dropped.
  g_clear_error(&error);
  return limits;
}

// Whether the limits are computed from other nodes and may change when
// those are written.
bool limitsFollowOthers(ArvGcNode* node) {
  // A converter's range comes from a formula over other nodes, so its children need no look.
  if (ARV_IS_GC_CONVERTER(node)) return true;
  bool fixedMin = false, fixedMax = false, valueElsewhere = false;
  for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
       child = arv_dom_node_get_next_sibling(child)) {
    if (!ARV_IS_GC_PROPERTY_NODE(child)) continue;
    switch (arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child))) {
      case ARV_GC_PROPERTY_NODE_TYPE_P_MINIMUM:
      case ARV_GC_PROPERTY_NODE_TYPE_P_MAXIMUM:
        // One linked bound is enough, whatever the other one is.
        return true;
      case ARV_GC_PROPERTY_NODE_TYPE_MINIMUM:
        fixedMin = true;
        break;
      case ARV_GC_PROPERTY_NODE_TYPE_MAXIMUM:
        fixedMax = true;
        break;
      case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE:
        valueElsewhere = true;
        break;
      default:
        break;
    }
  }
  // With its value in another node, a feature also takes from there the bounds it does not fix. A
  // linked value with only a fixed minimum therefore follows others; with both bounds fixed it
  // does not.
  return valueElsewhere && !(fixedMin && fixedMax);
}

std::optional<Kind> kindOf(ArvGcNode* node) {
  // Enumerations and booleans implement ArvGcInteger too: asked first.
  if (ARV_IS_GC_ENUMERATION(node)) return Kind::Enumeration;
  if (ARV_IS_GC_BOOLEAN(node)) return Kind::Boolean;
  if (ARV_IS_GC_INTEGER(node)) return Kind::Integer;
  if (ARV_IS_GC_FLOAT(node)) return Kind::Float;
  if (ARV_IS_GC_STRING(node)) return Kind::String;
  // IntReg, StringReg and the like are registers too: asked last.
  if (ARV_IS_GC_REGISTER(node)) return Kind::Register;
  // Not an error: addProperty() leaves such a node out.
  return std::nullopt;
}

int32_t flagsOf(ArvGcFeatureNode* feature) {
  switch (arv_gc_feature_node_get_actual_access_mode(feature)) {
    case ARV_GC_ACCESS_MODE_RW:
      return FlagReadable | FlagWritable;
    case ARV_GC_ACCESS_MODE_WO:
      return FlagWritable;
    // Anything but RW and WO counts as readable only, so it gets no write handler.
    default:
      return FlagReadable;
  }
}

// Entries in the order of the description (Aravis hands them out reversed);
// only implemented ones whose value the dictionary can hold.
Dictionary enumerationEntries(ArvGcEnumeration* enumeration) {
  Dictionary dictionary;
  for (const GSList* item = arv_gc_enumeration_get_entries(enumeration); item != nullptr;
       item = item->next) {
    auto* entry = static_cast<ArvGcFeatureNode*>(item->data);
    GError* error = nullptr;
    const gboolean implemented = arv_gc_feature_node_is_implemented(entry, &error);
    // After a failed query the value is not asked for; the 0 put in its place is never used,
    // because the test below requires a null error.
    const gint64 value =
        error == nullptr ? arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(entry), &error) : 0;
    const char* name = arv_gc_feature_node_get_name(entry);
    // Keys are int32_t while the camera's values have 64 bits: 2,147,483,648 is one too large, and
    // its entry is dropped rather than stored as a negative number.
    const bool fits = value >= std::numeric_limits<int32_t>::min() &&
                      value <= std::numeric_limits<int32_t>::max();
    if (error == nullptr && implemented && fits && name != nullptr) {
      // Inserting at the front undoes the reversal: C, B, A arrive and the dictionary grows from C
      // to B, C to A, B, C.
      dictionary.insert(dictionary.begin(), {static_cast<int32_t>(value), name});
    }
    // The error belongs to this entry alone; cleared, it does not stop the entries after it.
    g_clear_error(&error);
  }
  return dictionary;
}

// The nodes of the description in document order, through its groups.
void collectNodes(ArvDomNode* parent, std::vector<ArvDomNode*>& nodes) {
  for (ArvDomNode* child = arv_dom_node_get_first_child(parent); child != nullptr;
       child = arv_dom_node_get_next_sibling(child)) {
    // Groups are only passed through and do not appear in the result themselves. Children of other
    // nodes are not collected; unfiledFeatures() goes over those itself.
    if (ARV_IS_GC_REGISTER_DESCRIPTION_NODE(child) || ARV_IS_GC_GROUP_NODE(child)) {
      collectNodes(child, nodes);
    } else {
      nodes.push_back(child);
    }
  }
}

// Features outside the category tree that nothing else uses either, e.g. a
// frame rate the description forgot to file, or the transport features
// Aravis adds itself (GevSCPSPacketSize). Nodes named Arv... are Aravis'
// own helpers; register nodes behind features are used by them.
std::vector<std::string> unfiledFeatures(ArvGc* genicam) {
  std::vector<ArvDomNode*> nodes;
  collectNodes(ARV_DOM_NODE(genicam), nodes);
  // No category names the root, so without this it would count as unfiled.
  std::set<std::string> used = {"Root"};
  for (ArvDomNode* node : nodes) {
    if (ARV_IS_GC_CATEGORY(node)) {
      // Being named by a category is enough to count as filed, whether or not a node of that name
      // exists.
      for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node));
           item != nullptr; item = item->next) {
        used.insert(static_cast<const char*>(item->data));
      }
    }
    for (ArvDomNode* child = arv_dom_node_get_first_child(node); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
      if (!ARV_IS_GC_PROPERTY_NODE(child)) continue;
      // Null for a property that holds a plain value instead of naming another node.
      ArvGcNode* linked = arv_gc_property_node_get_linked_node(ARV_GC_PROPERTY_NODE(child));
      if (linked == nullptr || !ARV_IS_GC_FEATURE_NODE(linked)) continue;
      if (const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(linked))) {
        used.insert(name);
      }
    }
  }
  std::vector<std::string> unfiled;
  // A second pass, since a node may be used by one that comes later in the document.
  for (ArvDomNode* node : nodes) {
    if (!ARV_IS_GC_FEATURE_NODE(node)) continue;
    const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
    // rfind() from position 0 tests the prefix only: ArvTest is skipped, TestArv is not.
    if (name == nullptr || std::string(name).rfind("Arv", 0) == 0 || used.count(name) != 0) {
      continue;
    }
    unfiled.emplace_back(name);
  }
  return unfiled;
}

// Each handler holds a shared pointer to the table, which is all that keeps it once
// buildAravisFeatures() has returned. It must be created as a shared object, because addProperty()
// calls shared_from_this().
class FeatureTable : public std::enable_shared_from_this<FeatureTable> {
 public:
  explicit FeatureTable(std::shared_ptr<AravisSession> session) : session_(std::move(session)) {}

  // Runs once, inside a session call. A camera without a usable Root is refused with an exception
  // before anything is added to the list.
  void build(ArvGc* genicam, ZQHandle list) {
    genicam_ = genicam;
    ArvGcNode* root = arv_gc_get_node(genicam, "Root");
    if (root == nullptr || !ARV_IS_GC_CATEGORY(root)) {
      throw std::runtime_error("the camera " + session_->serial() +
                               " describes no Root category of features");
    }
    addCategory(list, ARV_GC_CATEGORY(root));
    // After the tree and at the top level, so a feature that the tree names keeps its place there.
    for (const std::string& name : unfiledFeatures(genicam)) add(list, name.c_str());
  }

  // The answer goes into the store, and the return value tells only whether that worked. An index
  // below 0 asks for a limit, others for the value.
  ZQResult read(size_t index, int32_t valueIndex) {
    const Entry& entry = entries_[index];
    if (valueIndex < 0 && !entry.followsOthers) return ZQ_OK;  // fixed limits, stored at open
    return session_->run(entry.subject, [&](ArvCamera* camera) -> ZQResult {
      ArvGcNode* node = nodeOf(camera, entry);
      if (node == nullptr) return gone(entry);
      // Both limits are refreshed, whichever was asked for, so that the pair in the store comes
      // from one moment.
      if (valueIndex < 0) return applyLimits(entry, node);
      PropertyValue value;
      if (ZQResult result = valueOf(entry, node, &value); result != ZQ_OK) return result;
      return stored(entry, value);
    });
  }

  // The order matters: the value is checked before the camera sees it, and stored only after the
  // camera has taken it, so a refused write leaves the stored value as it was.
  ZQResult write(size_t index, const PropertyValue& value) {
    const Entry& entry = entries_[index];
    const ZQResult result = session_->run(entry.subject, [&](ArvCamera* camera) -> ZQResult {
      ArvGcNode* node = nodeOf(camera, entry);
      if (node == nullptr) return gone(entry);
      if (ZQResult refused = checkStep(entry, node, value); refused != ZQ_OK) return refused;
      GError* error = nullptr;
      setValueOf(node, entry.kind, value, &error);
      if (error != nullptr) return refusedWrite(entry, node, value, &error);
      if (ZQResult result = stored(entry, value); result != ZQ_OK) return result;
      // One write can move the limits of several features: a smaller Width often allows a larger
      // OffsetX. Failures here are ignored, since the write itself has succeeded.
      for (const Entry& other : entries_) {
        if (!other.followsOthers) continue;
        if (ArvGcNode* follower = nodeOf(camera, other)) applyLimits(other, follower);
      }
      return ZQ_OK;
    });
    // Sent on success only and after run() has returned, when the store already holds the new
    // value and limits.
    if (result == ZQ_OK) session_->notify(AravisSession::Event::FeatureWritten);
    return result;
  }

 private:
  // Calls add(), which comes back here for a nested category, so the lists in the store mirror the
  // tree.
  void addCategory(ZQHandle list, ArvGcCategory* category) {
    for (const GSList* item = arv_gc_category_get_features(category); item != nullptr;
         item = item->next) {
      add(list, static_cast<const char*>(item->data));
    }
  }

  // Each feature once, where the tree first names it.
  void add(ZQHandle list, const char* name) {
    ArvGcNode* node = arv_gc_get_node(genicam_, name);
    // The insertion is tested last, so a name is marked only once its node proves to be a feature.
    // Marking it before descending also keeps a category that contains itself from recursing
    // without end.
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node) || !placed_.insert(name).second) return;
    GError* error = nullptr;
    const gboolean implemented =
        arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), &error);
    // Only a clear no leaves the feature out. When the question itself fails, the feature is kept.
    if (error == nullptr && !implemented) return;
    g_clear_error(&error);
    if (ARV_IS_GC_CATEGORY(node)) {
      addCategory(store().createList(list, name), ARV_GC_CATEGORY(node));
    } else if (ARV_IS_GC_COMMAND(node)) {
      store().createMethod(list, std::string(name) + "@i");
    } else {
      addProperty(list, name, node);
    }
  }

  void addProperty(ZQHandle list, const std::string& name, ArvGcNode* node) {
    const std::optional<Kind> found = kindOf(node);
    if (!found) return;  // ports: nothing a property can show
    const Kind kind = *found;
    // Must agree with the alternative that numberOrTextOf() returns and setValueOf() takes.
    // Integer and Enumeration share the last case.
    const int32_t type = kind == Kind::Float                              ? TypePropertyDouble
                         : kind == Kind::String || kind == Kind::Register ? TypePropertyString
                         : kind == Kind::Boolean                          ? TypePropertyInt
                                                                          : TypePropertyInt64;
    const int32_t flags = flagsOf(ARV_GC_FEATURE_NODE(node));
    const ZQHandle property = store().createProperty(list, name, type, flags, 1);
    if (kind == Kind::Enumeration) {
      store().setDictionary(property, enumerationEntries(ARV_GC_ENUMERATION(node)));
    } else if (kind == Kind::Boolean) {
      store().setDictionary(property, booleanDictionary());
    }
    const std::optional<Limits> limits = limitsOf(node, kind);
    // Taken before the entry is appended, so it is the entry's own position. Handlers keep this
    // number because a reference would dangle when entries_ grows.
    const size_t index = entries_.size();
    entries_.push_back({name, "Feature '" + name + "' of " + session_->serial(), kind, property,
                        limits.has_value(), limits.has_value() && limitsFollowOthers(node)});
    // For fixed limits read() relies on this first write, as it does not ask the camera for them
    // again.
    if (limits) applyLimits(entries_.back(), node);
    // Capturing the bare this pointer would leave the handlers with a destroyed table once the
    // caller's pointer is gone.
    const std::shared_ptr<FeatureTable> self = shared_from_this();
    // A handler is set only for the access the camera allows; a feature with both flags gets both.
    if (flags & FlagReadable) {
      store().setReadHandler(
          property, [self, index](int32_t valueIndex) { return self->read(index, valueIndex); });
    }
    if (flags & FlagWritable) {
      store().setWriteHandler(property, [self, index](int32_t, const PropertyValue& value) {
        return self->write(index, value);
      });
    }
  }

  // May return null when the description has no such feature, so callers test the result.
  static ArvGcNode* nodeOf(ArvCamera* camera, const Entry& entry) {
    return arv_device_get_feature(arv_camera_get_device(camera), entry.name.c_str());
  }

  static ZQResult gone(const Entry& entry) {
    return fail(ZQ_ERR_COMPONENT_NOT_FOUND, entry.subject + ": the camera no longer describes it");
  }

  static ZQResult valueOf(const Entry& entry, ArvGcNode* node, PropertyValue* value) {
    // Registers go their own way, because their length has to be read and checked before their
    // bytes.
    if (entry.kind == Kind::Register) return registerText(entry, ARV_GC_REGISTER(node), value);
    GError* error = nullptr;
    *value = numberOrTextOf(node, entry.kind, &error);
    return error != nullptr ? failFromAravis(&error, entry.subject) : ZQ_OK;
  }

  static PropertyValue numberOrTextOf(ArvGcNode* node, Kind kind, GError** error) {
    switch (kind) {
      case Kind::Integer:
        return int64_t{arv_gc_integer_get_value(ARV_GC_INTEGER(node), error)};
      case Kind::Enumeration:
        return int64_t{arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), error)};
      case Kind::Boolean:
        // gboolean is an int, so any non-zero value is brought to 1.
        return int32_t{arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), error) ? 1 : 0};
      case Kind::Float:
        return arv_gc_float_get_value(ARV_GC_FLOAT(node), error);
      case Kind::String: {
        // The node reuses its text on the next read: copied at once.
        const char* text = arv_gc_string_get_value(ARV_GC_STRING(node), error);
        return std::string(text != nullptr ? text : "");
      }
      case Kind::Register:
        break;  // valueOf reads them
    }
    // Reached for Register only, which valueOf() has branched off before.
    return int32_t{0};
  }

  // The register's length, when it is at most kLongestRegister.
  static ZQResult registerLength(const Entry& entry, ArvGcRegister* reg, guint64* length) {
    GError* error = nullptr;
    *length = arv_gc_register_get_length(reg, &error);
    if (error != nullptr) return failFromAravis(&error, entry.subject);
    // Checked before memory is taken: registerText() needs the length in bytes and twice that in
    // text, so at most 65,536 and 131,072.
    if (*length > kLongestRegister) {
      return fail(ZQ_ERR_VALUE_TOO_LARGE, entry.subject + ": the register holds " +
                                              std::to_string(*length) + " bytes, more than the " +
                                              std::to_string(kLongestRegister) +
                                              " the driver reads or writes");
    }
    return ZQ_OK;
  }

  // Two lower-case hexadecimal digits a byte: a string property ends at the
  // first NUL, which raw bytes may hold.
  static ZQResult registerText(const Entry& entry, ArvGcRegister* reg, PropertyValue* value) {
    guint64 length = 0;
    if (ZQResult result = registerLength(entry, reg, &length); result != ZQ_OK) return result;
    std::vector<guint8> bytes(length);
    GError* error = nullptr;
    // An empty register is not read and gives an empty text.
    if (length != 0) arv_gc_register_get(reg, bytes.data(), length, &error);
    if (error != nullptr) return failFromAravis(&error, entry.subject);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    // The high half comes first: 0x3F gives 3, then f.
    for (const guint8 byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0xF]};
    *value = std::move(text);
    return ZQ_OK;
  }

  // The bytes of a text registerText would give; checkStep found it sound.
  static std::vector<guint8> registerBytes(const std::string& text) {
    // Relies on an even number of hexadecimal digits: g_ascii_xdigit_value() returns -1 for any
    // other character, which would set all bits of the byte. For 3f the result is 3 * 16 + 15 =
    // 63.
    std::vector<guint8> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<guint8>((g_ascii_xdigit_value(text[2 * i]) << 4) |
                                     g_ascii_xdigit_value(text[2 * i + 1]));
    }
    return bytes;
  }

  static void setValueOf(ArvGcNode* node, Kind kind, const PropertyValue& value, GError** error) {
    // std::get throws when the value holds another alternative, so these types must match the
    // property type chosen in addProperty().
    switch (kind) {
      case Kind::Integer:
        arv_gc_integer_set_value(ARV_GC_INTEGER(node), std::get<int64_t>(value), error);
        break;
      case Kind::Enumeration:
        arv_gc_enumeration_set_int_value(ARV_GC_ENUMERATION(node), std::get<int64_t>(value), error);
        break;
      case Kind::Boolean:
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), std::get<int32_t>(value) != 0, error);
        break;
      case Kind::Float:
        arv_gc_float_set_value(ARV_GC_FLOAT(node), std::get<double>(value), error);
        break;
      case Kind::String:
        arv_gc_string_set_value(ARV_GC_STRING(node), std::get<std::string>(value).c_str(), error);
        break;
      case Kind::Register: {
        const std::vector<guint8> bytes = registerBytes(std::get<std::string>(value));
        // An empty vector may have a null data pointer, and there is nothing to send.
        if (!bytes.empty())
          arv_gc_register_set(ARV_GC_REGISTER(node), bytes.data(), bytes.size(), error);
        break;
      }
    }
  }

  // What the store cannot check: an integer's increment, a text's length and
  // a register's bytes.
  static ZQResult checkStep(const Entry& entry, ArvGcNode* node, const PropertyValue& value) {
    GError* error = nullptr;
    if (entry.kind == Kind::Integer) {
      const gint64 step = arv_gc_integer_get_inc(ARV_GC_INTEGER(node), &error);
      const gint64 low =
          error == nullptr ? arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error) : 0;
      const int64_t written = std::get<int64_t>(value);
      // The increment is checked only when both queries succeeded, it exceeds 1 and the value is
      // not below the minimum. A value out of range passes here and is dealt with when it is set.
      const bool known = error == nullptr && step > 1 && written >= low;
      g_clear_error(&error);
      // Unsigned, because the signed difference can overflow between a very low minimum and a high
      // value. When written is at least low, the wrapped result is the exact distance.
      const uint64_t offset = static_cast<uint64_t>(written) - static_cast<uint64_t>(low);
      // With a minimum of 16 and a step of 8, 40 lies 24 above and passes, while 42 lies 26 above,
      // leaves 2 and is refused.
      if (known && offset % static_cast<uint64_t>(step) != 0) {
        return fail(ZQ_ERR_INVALID_VALUE, entry.subject + ": " + std::to_string(written) +
                                              " is not " + std::to_string(low) +
                                              " plus a multiple of " + std::to_string(step));
      }
    } else if (entry.kind == Kind::String) {
      const gint64 longest = arv_gc_string_get_max_length(ARV_GC_STRING(node), &error);
      const size_t length = std::get<std::string>(value).size();
      // A maximum length that cannot be read, or is 0 or negative, sets no bound.
      const bool tooLong =
          error == nullptr && longest > 0 && length > static_cast<uint64_t>(longest);
      g_clear_error(&error);
      if (tooLong) {
        return fail(ZQ_ERR_VALUE_TOO_LARGE,
                    entry.subject + ": a text of " + std::to_string(length) +
                        " characters is longer than " + std::to_string(longest));
      }
    } else if (entry.kind == Kind::Register) {
      return checkRegisterText(entry, ARV_GC_REGISTER(node), std::get<std::string>(value));
    }
    return ZQ_OK;
  }

  static ZQResult checkRegisterText(const Entry& entry, ArvGcRegister* reg,
                                    const std::string& text) {
    // The text is examined first, so malformed input is refused before the register's length is
    // queried.
    if (text.size() % 2 != 0) {
      return fail(ZQ_ERR_INVALID_VALUE,
                  entry.subject + ": " + std::to_string(text.size()) +
                      " hexadecimal digits are no whole bytes (two digits a byte)");
    }
    const size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
    if (bad != std::string::npos) {
      // char may be signed; without the cast, byte 0xE9 would be reported as code -23 instead of
      // 233.
      const auto shown = static_cast<unsigned char>(text[bad]);
      return fail(ZQ_ERR_INVALID_VALUE,
                  entry.subject + ": the character " +
                      (g_ascii_isprint(shown) ? "'" + std::string(1, text[bad]) + "'"
                                              : "of code " + std::to_string(shown)) +
                      " at position " + std::to_string(bad) + " is no hexadecimal digit");
    }
    guint64 length = 0;
    if (ZQResult result = registerLength(entry, reg, &length); result != ZQ_OK) return result;
    // The text must fill the register exactly, as nothing is padded or cut: a register of 4 bytes
    // takes 8 digits.
    if (text.size() / 2 != length) {
      return fail(ZQ_ERR_SIZE_MISMATCH, entry.subject + ": " + std::to_string(text.size() / 2) +
                                            " bytes written, the register holds " +
                                            std::to_string(length));
    }
    return ZQ_OK;
  }

  // A value out of range tells which side it left, after the limits that
  // changed on the camera are taken over.
  ZQResult refusedWrite(const Entry& entry, ArvGcNode* node, const PropertyValue& value,
                        GError** error) {
    ZQResult code = ZQ_OK;
    if ((*error)->domain == ARV_GC_ERROR && (*error)->code == ARV_GC_ERROR_OUT_OF_RANGE) {
      // Refreshes the store, so the caller finds the limits that led to the refusal; the query
      // after it fetches them for the comparison.
      applyLimits(entry, node);
      const std::optional<Limits> limits = limitsOf(node, entry.kind);
      // Stays when the limits cannot be read or the value lies within them by now.
      code = ZQ_ERR_INVALID_VALUE;
      // Variants compare by alternative before value, so this works because limits and value share
      // a type: int64_t for integers, double for floats.
      if (limits && value > limits->second) code = ZQ_ERR_VALUE_TOO_LARGE;
      if (limits && value < limits->first) code = ZQ_ERR_VALUE_TOO_SMALL;
    }
    return failFromAravis(error, entry.subject, code);
  }

  static ZQResult applyLimits(const Entry& entry, ArvGcNode* node) {
    if (!entry.limits) return ZQ_OK;
    // When the limits cannot be evaluated at present, the store keeps the former ones and the call
    // still succeeds.
    if (const std::optional<Limits> limits = limitsOf(node, entry.kind)) {
      try {
        // Index -2 addresses a property's minimum and -1 its maximum.
        store().setValue(entry.property, limits->first, -2);
        store().setValue(entry.property, limits->second, -1);
      } catch (const std::exception&) {
        return closedDevice(entry);
      }
    }
    return ZQ_OK;
  }

  // Turns an exception from the store into an error code, so the session callbacks of read() and
  // write() can simply return it.
  static ZQResult stored(const Entry& entry, const PropertyValue& value) {
    try {
      store().setValue(entry.property, value);
    } catch (const std::exception&) {
      return closedDevice(entry);
    }
    return ZQ_OK;
  }

  static ZQResult closedDevice(const Entry& entry) {
    return fail(ZQ_ERR_INVALID_HANDLE, entry.subject + ": the device closed meanwhile");
  }

  const std::shared_ptr<AravisSession> session_;
  ArvGc* genicam_ = nullptr;  // while building
  std::set<std::string> placed_;
  std::vector<Entry> entries_;  // fixed once built
};

}  // namespace

void buildAravisFeatures(ZQHandle setting, const std::shared_ptr<AravisSession>& session) {
  const ZQHandle genICam = store().createList(store().createList(setting, "Camera"), "GenICam");
  auto table = std::make_shared<FeatureTable>(session);
  // Set only by the callback. If the call fails and this is still empty, the failure came from the
  // session itself, and the text below is used instead.
  std::string problem;
  const ZQResult result = session->run("Reading the features", [&](ArvCamera* camera) -> ZQResult {
    ArvGc* genicam = arv_device_get_genicam(arv_camera_get_device(camera));
    if (genicam == nullptr) {
      problem = "the camera " + session->serial() + " offers no GenICam description";
      // Returned without recording a last error, as the exception thrown at the end carries the
      // text.
      return ZQ_ERR_CANT_ACCESS_DATA;
    }
    table->build(genicam, genICam);
    return ZQ_OK;
  });
  if (result != ZQ_OK && problem.empty())
    problem = "the camera " + session->serial() + " is closed";
  if (result != ZQ_OK) throw std::runtime_error(problem);
}

}  // namespace zq
