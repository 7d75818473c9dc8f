// GenDC containers recorded into files: a file holds containers back to
// back; a folder holds such files.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H
#define ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq {

using RecordedContainers = std::vector<std::vector<uint8_t>>;

// The largest recorded frame taken: the largest frame becomes the payload
// size of every request.
constexpr uint64_t kLargestRecordedFrame = uint64_t{64} << 20;

// Splits `size` bytes of a file into the containers it holds back to back,
// each DescriptorSize + DataSize long. Bytes that do not start a container,
// and a container cut short, stay together as one last piece. Throws
// std::bad_alloc.
RecordedContainers splitContainers(const uint8_t* bytes, std::size_t size);

// Told about a file of a folder that is left out: "\"<file>\" <why>".
using LeftOutFile = std::function<void(const std::string& line)>;

// Every container of a regular file, or of the files of a folder in name
// order, split as splitContainers does. Sub-folders of a folder are ignored;
// any other entry that is no regular file, cannot be read or holds a frame
// larger than kLargestRecordedFrame is left out and told to `leftOut`. Never
// waits on a FIFO or device; reads one frame at a time. Throws
// std::runtime_error naming the path and why when nothing can be taken,
// std::bad_alloc.
RecordedContainers loadRecordedContainers(const std::string& path, const LeftOutFile& leftOut);

}  // namespace zq

#endif
