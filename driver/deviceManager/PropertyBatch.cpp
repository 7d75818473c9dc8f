/*
 * Hands everything collected so far to the store in one call, then empties the batch.
 */
#include "PropertyBatch.h"

#include "ComponentStore.h"

namespace zq {

void PropertyBatch::flush() {
  ComponentStore::instance().setValues(values_);
  values_.clear();
}

}  // namespace zq
