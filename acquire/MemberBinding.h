// Binding of a device-model object's member wrappers by driver name, in a
// fixed order, through one locator.
#ifndef VARNHOLT_ACQUIRE_MEMBER_BINDING_H
#define VARNHOLT_ACQUIRE_MEMBER_BINDING_H

#include <initializer_list>

#include "acquire/Component.h"
#include "acquire/ComponentLocator.h"

namespace zqPALVIX {
namespace acquire {

// One member and the driver name it is bound to. Some devices know a feature
// under a second name only; that one is tried when the first yields nothing.
struct MemberBinding {
  ComponentAccess& member;
  const char* name;
  const char* alternative = nullptr;
};

// Binds every member in list order below the locator's search base; a name the
// driver lacks leaves its member at -1. Throws PalvixAcquireException when a
// lookup fails in the driver. Called on the thread that builds the object.
void bindMembers(const ComponentLocatorBase& locator, std::initializer_list<MemberBinding> members);

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_MEMBER_BINDING_H
