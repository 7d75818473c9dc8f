/*
 * Gives each watched property a write handler that stores the value and then runs the callback
 * under the link's mutex. The handlers share ownership of the link, so they can outlive the watch.
 * Ending the watch empties the callback under the same mutex, and later writes find nothing to
 * run.
 */
#include "core/PropertyWatch.h"

#include <stdexcept>
#include <string>

#include "core/ComponentStore.h"
#include "core/LastError.h"

namespace zq {

PropertyWatch::PropertyWatch(std::function<void()> changed) : link_(std::make_shared<Link>()) {
  link_->changed = std::move(changed);
}

void PropertyWatch::watch(ZQHandle property) {
  if (property == ZQ_INVALID_HANDLE) return;
  ComponentStore::instance().setWriteHandler(
      property, [link = link_, property](int32_t index, const PropertyValue& value) -> ZQResult {
        try {
          // Stored before the callback runs, so the callback can read the new value; a refused
          // value does not trigger it.
          ComponentStore::instance().setValue(property, value, index);
        } catch (const std::logic_error& error) {
          return fail(ZQ_ERR_INVALID_VALUE,
                      std::string("The value cannot be stored: ") + error.what());
        }
        std::lock_guard lock(link->mutex);
        if (link->changed) link->changed();
        return ZQ_OK;
      });
}

void PropertyWatch::end() {
  std::lock_guard lock(link_->mutex);
  link_->changed = nullptr;
}

}  // namespace zq
