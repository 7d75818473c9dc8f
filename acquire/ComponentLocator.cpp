/*
 * Finds components by name and writes their handles into wrappers. A locator keeps two handles:
 * the inherited one records where it is anchored, and searchBase_ is where findComponent starts.
 * bindSearchBase moves both, after which bindByName can fill any number of wrappers from the same
 * base.
 */
#include "acquire/ComponentLocator.h"

#include <zqDeviceManager.h>

#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {

ComponentLocatorBase::ComponentLocatorBase(int32_t handle)
    : ComponentAccess(handle), searchBase_(handle) {}

void ComponentLocatorBase::anchor(int32_t handle, int32_t searchBase) noexcept {
  setHandle(handle);
  searchBase_ = searchBase;
}

// The path is resolved from the handle argument, not from the current search base. anchor runs
// only after a successful search, so a driver failure leaves both old handles in place.
int32_t ComponentLocatorBase::bindSearchBase(int32_t handle, const std::string& path) {
  if (path.empty()) {
    anchor(handle, handle);
    return searchBase_;
  }
  int32_t found = -1;
  const int32_t result =
      compFind(handle, path.c_str(), &found, toUnderlying(TComponentSearchMode::ByPath), 0);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::ComponentLocatorBase::bindSearchBase", 2405, result, handle);
  }
  anchor(handle, found);
  return searchBase_;
}

int32_t ComponentLocatorBase::findComponent(const std::string& name,
                                            TComponentSearchMode searchMode,
                                            int32_t maxDepth) const {
  int32_t found = -1;
  const int32_t result =
      compFind(searchBase_, name.c_str(), &found, toUnderlying(searchMode), maxDepth);
  if (result != 0) {
    raiseError("zqPALVIX::acquire::ComponentLocatorBase::findComponent", 2436, result, searchBase_);
  }
  return found;
}

// findComponent throws before setHandle is reached, so a driver failure leaves the wrapper's
// previous handle untouched. A name that is not found does overwrite it, with -1.
bool ComponentLocatorBase::bindByName(ComponentAccess& component, const std::string& name,
                                      TComponentSearchMode searchMode, int32_t maxDepth) const {
  component.setHandle(findComponent(name, searchMode, maxDepth));
  return component.isValid();
}

}  // namespace acquire
}  // namespace zqPALVIX
