/*
 * Fills component members by name through one locator, trying a second name only after the first
 * fails and passing over double misses.
 */
#include "acquire/MemberBinding.h"

namespace zqPALVIX {
namespace acquire {

void bindMembers(const ComponentLocatorBase& locator,
                 std::initializer_list<MemberBinding> members) {
  for (const MemberBinding& binding : members) {
    if (locator.bindByName(binding.member, binding.name)) continue;
    if (binding.alternative != nullptr) locator.bindByName(binding.member, binding.alternative);
  }
}

}  // namespace acquire
}  // namespace zqPALVIX
