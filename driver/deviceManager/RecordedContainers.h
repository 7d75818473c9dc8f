// The device source of recorded GenDC containers: when ZQ_RECORDED_CONTAINERS
// names a container file or a folder of them, managerInit offers one more
// device (QR000001) that sends those containers in turn, looping.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H
#define ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zqDeviceManagerTestControl.h"

namespace zq {

using RecordedContainers = std::vector<std::vector<uint8_t>>;

// Splits a file's bytes into the containers it holds back to back, each
// DescriptorSize + DataSize long. Bytes that do not start a container, and a
// container cut short, stay together as one last piece. Throws std::bad_alloc.
RecordedContainers splitContainers(const std::vector<uint8_t>& bytes);

// Every container of a file or of the regular files of a folder, in name
// order. Throws std::runtime_error naming what cannot be read, std::bad_alloc.
RecordedContainers loadRecordedContainers(const std::string& path);

// The recorded device when ZQ_RECORDED_CONTAINERS is set and readable; when
// it cannot be read, none and a line on standard error. Any thread.
std::optional<zqtest::DeviceDescription> recordedCameraFromEnvironment();

}  // namespace zq

#endif
