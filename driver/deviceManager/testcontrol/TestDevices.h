// The devices test control describes: zqtest descriptions turned into the
// driver's cameras, and the device functions of the test-control interface.
#ifndef ZQ_DEVICE_MANAGER_TEST_DEVICES_H
#define ZQ_DEVICE_MANAGER_TEST_DEVICES_H

namespace zq {

// Back to the built-in set, shapeable from now on, without camera kinds
// added at run time and with device locks in a directory private to this
// process; part of zqtest::reset(). Any thread.
void resetTestDevices();

}  // namespace zq

#endif
