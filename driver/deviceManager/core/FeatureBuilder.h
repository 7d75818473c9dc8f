// Table-driven building of device trees: a Feature describes one property,
// addFeatures appends a table of them to a list. Device modules use it for
// device properties, GenICam features and driver lists alike.
#ifndef ZQ_DEVICE_MANAGER_FEATURE_BUILDER_H
#define ZQ_DEVICE_MANAGER_FEATURE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ComponentTypes.h"
#include "core/PropertyValue.h"
#include "zqDeviceManager.h"

namespace zq {

// The dictionary of boolean properties (TBoolean).
const Dictionary& booleanDictionary();

struct Feature {
  std::string name;
  int32_t type = TypePropertyInt;
  PropertyValue value;
  int32_t flags = FlagReadable;
  Dictionary dictionary;
  std::optional<PropertyValue> minimum;
  std::optional<PropertyValue> maximum;

  static Feature int32(std::string name, int32_t value);
  static Feature int64(std::string name, int64_t value);
  static Feature real(std::string name, double value);
  static Feature text(std::string name, std::string value);
  static Feature pointer(std::string name);
  // An int32 property with the boolean dictionary.
  static Feature boolean(std::string name, bool value);
  // `name` includes the signature, e.g. "ResetStatistics@i".
  static Feature method(std::string name);

  Feature& writable();
  Feature& withDictionary(Dictionary entries);
  Feature& withLimits(PropertyValue low, PropertyValue high);
};

// Appends the property or method to `list` and returns its handle. Throws
// like ComponentStore's building calls. Any thread.
ZQHandle addFeature(ZQHandle list, const Feature& feature);
void addFeatures(ZQHandle list, const std::vector<Feature>& features);
// Appends a list named `name` holding `features` to `parent`; returns it.
ZQHandle addList(ZQHandle parent, const std::string& name, const std::vector<Feature>& features);
// The components directly in `list`, in order. Never throws except std::bad_alloc.
std::vector<ZQHandle> children(ZQHandle list);

}  // namespace zq

#endif
