// Locators bind wrappers to driver components found by name below a search
// base. They are short-lived tools used on the thread that builds an object;
// a name the driver does not know leaves the wrapper at -1, which is no error.
#ifndef VARNHOLT_ACQUIRE_COMPONENT_LOCATOR_H
#define VARNHOLT_ACQUIRE_COMPONENT_LOCATOR_H

#include <zqDeviceManager.h>

#include <cstdint>
#include <limits>
#include <string>

#include "acquire/Component.h"

namespace zqPALVIX {
namespace acquire {

// Search modes of the driver's component search.
enum class TComponentSearchMode : int32_t {
  ByName = ZQ_SEARCH_BY_NAME,  // plain name anywhere below the search base
  ByPath = ZQ_SEARCH_BY_PATH   // name or slash-separated path directly below the search base
};

// Driver lists of a device, as the driver's list lookup selects them.
enum class TDriverListType : int32_t {
  Setting = ZQ_LIST_SETTING,
  Request = ZQ_LIST_REQUEST,
  Auxiliary = ZQ_LIST_AUXILIARY,
  Info = ZQ_LIST_INFO,
  Statistics = ZQ_LIST_STATISTICS,
  SystemSettings = ZQ_LIST_SYSTEM_SETTINGS,
};

// Deepest search: every level below the search base.
inline constexpr int32_t kUnlimitedSearchDepth = std::numeric_limits<int32_t>::max();

// The locator's handle is the object it was last anchored at; searches start
// at its search base.
class ComponentLocatorBase : public ComponentAccess {
 public:
  // Both handles -1; no driver call.
  ComponentLocatorBase() = default;

  int32_t searchBase() const noexcept { return searchBase_; }

  // Anchors at handle; with a path the search base becomes the component at
  // that path below handle, otherwise handle itself (no driver call). Returns
  // the new search base. Throws PalvixAcquireException on driver failure.
  int32_t bindSearchBase(int32_t handle, const std::string& path = std::string());

  // Handle of name below the search base, -1 when there is none. Throws
  // PalvixAcquireException on driver failure.
  int32_t findComponent(const std::string& name,
                        TComponentSearchMode searchMode = TComponentSearchMode::ByName,
                        int32_t maxDepth = kUnlimitedSearchDepth) const;

  // Binds component (any wrapper, no type test) to findComponent(name) and
  // returns whether it is valid now. Throws like findComponent.
  bool bindByName(ComponentAccess& component, const std::string& name,
                  TComponentSearchMode searchMode = TComponentSearchMode::ByName,
                  int32_t maxDepth = kUnlimitedSearchDepth) const;

 protected:
  // Construction test of handle (throws on failure); both handles become it.
  explicit ComponentLocatorBase(int32_t handle);

  // Sets the anchor and the search base without a driver call.
  void anchor(int32_t handle, int32_t searchBase) noexcept;

 private:
  int32_t searchBase_ = -1;
};

// A locator that starts from a handle the caller already has.
class ComponentLocator : public ComponentLocatorBase {
 public:
  ComponentLocator() = default;
  // Throws PalvixAcquireException when handle fails the construction test.
  explicit ComponentLocator(int32_t handle) : ComponentLocatorBase(handle) {}
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_COMPONENT_LOCATOR_H
