/*
 * Turns plain Feature records into components of the one ComponentStore and patches a finished
 * tree with a description's overrides. The factory and chaining methods only fill in a record;
 * nothing exists in the store until addFeature creates the property or method below a list.
 * Overrides come after building: applyOverrides walks the tree through descendants and children,
 * and changes the components whose names match.
 */
#include "FeatureBuilder.h"

#include <algorithm>

#include "ComponentStore.h"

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

// Handles of every component below root.
std::vector<ZQHandle> descendants(ZQHandle root) {
  // The root itself is not in the result. The handles are collected before the caller acts on
  // them, so removing a component does not disturb the walk.
  std::vector<ZQHandle> found;
  std::vector<ZQHandle> pending{root};
  while (!pending.empty()) {
    const std::vector<ZQHandle> next = children(pending.back());
    pending.pop_back();
    found.insert(found.end(), next.begin(), next.end());
    pending.insert(pending.end(), next.begin(), next.end());
  }
  return found;
}

void applyOverride(ZQHandle component, const zqtest::FeatureOverride& change) {
  // Removal wins: flags, dictionary and limits in the same override are ignored. Otherwise only
  // the fields that are set are changed, and the rest keep what the builder gave them.
  if (change.remove) {
    store().remove(component);
    return;
  }
  if (change.flags) store().setFlags(component, *change.flags);
  if (change.dictionary) store().setDictionary(component, *change.dictionary);
  if (change.minimum) store().setValue(component, *change.minimum, -2);
  if (change.maximum) store().setValue(component, *change.maximum, -1);
}

}  // namespace

const Dictionary& booleanDictionary() {
  // Allocated once and never freed, so the returned reference stays valid even while static
  // objects are destroyed at exit.
  static const Dictionary* dictionary = new Dictionary{{0, "false"}, {1, "true"}};
  return *dictionary;
}

Feature Feature::int32(std::string name, int32_t value) {
  return make(std::move(name), zqtest::PropertyInt, value);
}

Feature Feature::int64(std::string name, int64_t value) {
  return make(std::move(name), zqtest::PropertyInt64, value);
}

Feature Feature::real(std::string name, double value) {
  return make(std::move(name), zqtest::PropertyDouble, value);
}

Feature Feature::text(std::string name, std::string value) {
  return make(std::move(name), zqtest::PropertyString, std::move(value));
}

Feature Feature::pointer(std::string name) {
  return make(std::move(name), zqtest::PropertyPointer, static_cast<void*>(nullptr));
}

Feature Feature::boolean(std::string name, bool value) {
  // A boolean is an integer property holding 0 or 1 with names attached, not a type of its own.
  // The chained reference points to a temporary, which is copied into the return value before it
  // dies.
  return int32(std::move(name), value ? 1 : 0).withDictionary(booleanDictionary());
}

Feature Feature::method(std::string name) {
  return make(std::move(name), zqtest::Method, int32_t{0});
}

Feature& Feature::writable() {
  flags |= zqtest::FlagWritable;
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
  // A method takes only its name from the feature; value, flags, dictionary and limits are not
  // looked at.
  if (feature.type == zqtest::Method) return store().createMethod(list, feature.name);
  const ZQHandle property =
      store().createProperty(list, feature.name, feature.type, feature.flags, 1);
  store().setValue(property, feature.value);
  if (!feature.dictionary.empty()) store().setDictionary(property, feature.dictionary);
  // Limits travel through the same setValue call as the value, told apart by the index: -2 is the
  // minimum and -1 the maximum. applyOverride relies on the same two numbers.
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
  ZQHandle child = ZQ_INVALID_HANDLE;
  // The loop ends when the store leaves ZQ_INVALID_HANDLE in child, which is also its starting
  // value, so an empty list gives an empty vector.
  for (store().firstChild(list, &child); child != ZQ_INVALID_HANDLE;
       store().nextSibling(child, &child)) {
    found.push_back(child);
  }
  return found;
}

void applyOverrides(ZQHandle root, const std::vector<zqtest::FeatureOverride>& overrides) {
  if (overrides.empty()) return;
  for (const zqtest::FeatureOverride& change : overrides) {
    // The tree is listed anew for each override, so changes apply in order and a later one sees
    // the result of earlier ones. Every component with the name is changed, at any depth, not just
    // the first.
    for (ZQHandle component : descendants(root)) {
      std::string name;
      // A handle whose name cannot be read is skipped, so the pass goes on if removing one match
      // took others from this list with it.
      if (store().name(component, &name) != ZQ_OK || name != change.name) continue;
      applyOverride(component, change);
    }
  }
}

}  // namespace zq
