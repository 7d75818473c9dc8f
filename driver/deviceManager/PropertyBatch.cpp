#include "PropertyBatch.h"

#include <stdexcept>

#include "ComponentStore.h"

namespace zq {

void PropertyBatch::flush() {
  ComponentStore& store = ComponentStore::instance();
  for (const auto& [property, value] : values_) {
    try {
      store.setValue(property, value);
    } catch (const std::logic_error&) {
      // Gone or reshaped by a rebuild; the next frame writes the new entry.
    }
  }
  values_.clear();
}

}  // namespace zq
