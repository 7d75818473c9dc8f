// Discovery of real cameras through Aravis: every GigE Vision and USB3
// Vision device it finds, without opening any. ZQ_SKIP_REAL_CAMERAS (not
// empty and not "0") skips the discovery, which costs about a second.
#ifndef ZQ_DEVICE_MANAGER_ARAVIS_CAMERAS_H
#define ZQ_DEVICE_MANAGER_ARAVIS_CAMERAS_H

#include <memory>
#include <vector>

#include "device/Camera.h"

namespace zq {

// The cameras Aravis finds now, in its order. Any thread.
std::vector<std::unique_ptr<Camera>> aravisCameras();

}  // namespace zq

#endif
