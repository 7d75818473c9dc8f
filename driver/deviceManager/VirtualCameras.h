// The device source of virtual GenDC cameras: at managerInit it registers a
// DeviceModel for each configured description (the built-in set unless a
// test configured others). The test-control device functions live here.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_CAMERAS_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_CAMERAS_H

namespace zq {

// Back to the built-in set, with device locks in a directory private to this
// process; part of zqtest::reset(). Any thread.
void resetVirtualCameras();

}  // namespace zq

#endif
