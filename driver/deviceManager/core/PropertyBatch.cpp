/*
 * Passes the batch to the store and clears it only on return.
 */
#include "core/PropertyBatch.h"

#include "core/ComponentStore.h"

namespace zq {

void PropertyBatch::flush() {
  ComponentStore::instance().setValues(values_);
  values_.clear();
}

}  // namespace zq
