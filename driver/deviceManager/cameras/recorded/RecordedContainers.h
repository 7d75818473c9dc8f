// GenDC containers recorded into files: a file holds containers back to
// back; a folder holds such files.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H
#define ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace zq {

using RecordedContainers = std::vector<std::vector<uint8_t>>;

// Splits `size` bytes of a file into the containers it holds back to back, each
// DescriptorSize + DataSize long. Bytes that do not start a container, and a
// container cut short, stay together as one last piece. Throws std::bad_alloc.
RecordedContainers splitContainers(const uint8_t* bytes, std::size_t size);

// Every container of a file or of the regular files of a folder, in name
// order. Throws std::runtime_error naming what cannot be read, std::bad_alloc.
RecordedContainers loadRecordedContainers(const std::string& path);

}  // namespace zq

#endif
