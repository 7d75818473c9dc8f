/*
 * Finds components by name below a root and changes or removes them in the component store, one
 * override after another in list order.
 */
#include "testcontrol/Overrides.h"

#include <string>

#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"

namespace zq {
namespace {

ComponentStore& store() { return ComponentStore::instance(); }

// Handles of every component below root.
std::vector<ZQHandle> descendants(ZQHandle root) {
  std::vector<ZQHandle> found;
  // Handles still to be expanded; root starts here but is not added to found, so no override
  // reaches it.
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
  // Removal wins over the other changes of the same override.
  if (change.remove) {
    store().remove(component);
    return;
  }
  if (change.flags) store().setFlags(component, *change.flags);
  if (change.dictionary) store().setDictionary(component, *change.dictionary);
  // Index -2 addresses the minimum and -1 the maximum instead of a value.
  if (change.minimum) store().setValue(component, *change.minimum, -2);
  if (change.maximum) store().setValue(component, *change.maximum, -1);
}

}  // namespace

void applyOverrides(ZQHandle root, const std::vector<zqtest::FeatureOverride>& overrides) {
  if (overrides.empty()) return;
  for (const zqtest::FeatureOverride& change : overrides) {
    // Collected anew for each override, so it reflects what earlier ones removed.
    for (ZQHandle component : descendants(root)) {
      std::string name;
      // A handle whose name cannot be read is skipped without an error.
      if (store().name(component, &name) != ZQ_OK || name != change.name) continue;
      applyOverride(component, change);
    }
  }
}

}  // namespace zq
