/*
 * Turns Feature descriptions into components of the process-wide ComponentStore. The static
 * factories fill in name, type and start value, the chained modifiers add write access, a
 * dictionary or limits, and addFeature then replays the description as a series of store calls.
 * Each of those calls locks the store separately, so other threads can see a list or property that
 * is only partly set up.
 */
#include "core/FeatureBuilder.h"

#include <algorithm>

#include "core/ComponentStore.h"

namespace zq {
namespace {

ComponentStore& store() { return ComponentStore::instance(); }

Feature make(std::string name, int32_t type, PropertyValue value) {
  Feature feature;
  feature.name = std::move(name);
  feature.type = type;
  feature.value = std::move(value);
  return feature;
}

}  // namespace

const Dictionary& booleanDictionary() {
  static const Dictionary* dictionary = new Dictionary{{0, "false"}, {1, "true"}};
  return *dictionary;
}

Feature Feature::int32(std::string name, int32_t value) {
  return make(std::move(name), TypePropertyInt, value);
}

Feature Feature::int64(std::string name, int64_t value) {
  return make(std::move(name), TypePropertyInt64, value);
}

Feature Feature::real(std::string name, double value) {
  return make(std::move(name), TypePropertyDouble, value);
}

Feature Feature::text(std::string name, std::string value) {
  return make(std::move(name), TypePropertyString, std::move(value));
}

Feature Feature::pointer(std::string name) {
  // The cast gives the null the type void* instead of nullptr_t.
  return make(std::move(name), TypePropertyPointer, static_cast<void*>(nullptr));
}

Feature Feature::boolean(std::string name, bool value) {
  // withDictionary returns a reference to the temporary, and the return copies it before the
  // temporary ends.
  return int32(std::move(name), value ? 1 : 0).withDictionary(booleanDictionary());
}

// The zero is only a filler, as addFeature ignores value, flags, dictionary and limits for
// methods.
Feature Feature::method(std::string name) { return make(std::move(name), TypeMethod, int32_t{0}); }

Feature& Feature::writable() {
  // Adds to the default flags, so the feature stays readable.
  flags |= FlagWritable;
  return *this;
}

Feature& Feature::withDictionary(Dictionary entries) {
  dictionary = std::move(entries);
  return *this;
}

Feature& Feature::withLimits(PropertyValue low, PropertyValue high) {
  minimum = std::move(low);
  maximum = std::move(high);
  return *this;
}

ZQHandle addFeature(ZQHandle list, const Feature& feature) {
  if (feature.type == TypeMethod) return store().createMethod(list, feature.name);
  const ZQHandle property =
      store().createProperty(list, feature.name, feature.type, feature.flags, 1);
  // setValue bypasses flags and limits, so read-only features get their start value too, and a
  // value outside the limits is not rejected.
  store().setValue(property, feature.value);
  if (!feature.dictionary.empty()) store().setDictionary(property, feature.dictionary);
  // Index -2 addresses the minimum and -1 the maximum: withLimits(1, 100) stores 1 at -2 and 100
  // at -1.
  if (feature.minimum) store().setValue(property, *feature.minimum, -2);
  if (feature.maximum) store().setValue(property, *feature.maximum, -1);
  return property;
}

void addFeatures(ZQHandle list, const std::vector<Feature>& features) {
  for (const Feature& feature : features) addFeature(list, feature);
}

ZQHandle addList(ZQHandle parent, const std::string& name, const std::vector<Feature>& features) {
  const ZQHandle list = store().createList(parent, name);
  addFeatures(list, features);
  return list;
}

std::vector<ZQHandle> children(ZQHandle list) {
  std::vector<ZQHandle> found;
  // Starts invalid, so the result is empty if firstChild fails without writing a handle.
  ZQHandle child = ZQ_INVALID_HANDLE;
  for (store().firstChild(list, &child); child != ZQ_INVALID_HANDLE;
       store().nextSibling(child, &child)) {
    found.push_back(child);
  }
  return found;
}

}  // namespace zq
