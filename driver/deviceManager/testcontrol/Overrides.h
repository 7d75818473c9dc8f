// Test-control overrides applied to a device's trees.
#ifndef ZQ_DEVICE_MANAGER_OVERRIDES_H
#define ZQ_DEVICE_MANAGER_OVERRIDES_H

#include <vector>

#include "zqDeviceManagerTestControl.h"

namespace zq {

// Applies each override to every component below `root` bearing its name.
// Throws std::invalid_argument for a limit or flags change that does not
// fit the component. Any thread.
void applyOverrides(ZQHandle root, const std::vector<zqtest::FeatureOverride>& overrides);

}  // namespace zq

#endif
