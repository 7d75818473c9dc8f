// GenDC containers recorded into files: a file holds containers back to
// back; a folder holds such files. Only the files' names are kept: each
// frame is read from its file when its turn comes, so that a recording of
// any size replays in memory for a few frames.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H
#define ZQ_DEVICE_MANAGER_RECORDED_CONTAINERS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq {

// The largest recorded frame taken: the largest frame becomes the payload
// size of every request.
constexpr uint64_t kLargestRecordedFrame = uint64_t{64} << 20;

struct RecordedContainers {
  std::vector<std::string> files;  // in sending order, at least one
  uint64_t largest = 0;            // the largest frame found in them
  std::vector<uint8_t> first;      // the first frame, whose layout stands for all
};

// The lengths of the containers `size` bytes of a file hold back to back,
// each DescriptorSize + DataSize long. Bytes that do not start a container,
// and a container cut short, stay together as one last piece; an empty file
// is one empty piece. Throws std::bad_alloc.
std::vector<uint64_t> splitContainers(const uint8_t* bytes, std::size_t size);

// Told about a file that is left out or skipped: "\"<file>\" <why>".
using LeftOutFile = std::function<void(const std::string& line)>;

// The containers of a regular file, or of the files of a folder in name
// order, split as splitContainers does. Sub-folders of a folder are ignored;
// any other entry that is no regular file, cannot be read or holds a frame
// larger than kLargestRecordedFrame is left out and told to `leftOut`. Never
// waits on a FIFO or device; reads the containers' headers and the first
// frame only. Throws std::runtime_error naming the path and why when nothing
// can be taken, std::bad_alloc.
RecordedContainers loadRecordedContainers(const std::string& path, const LeftOutFile& leftOut);

class ReadOnlyFile;

// Reads the frames of the recorded files in turn, looping, each file as it
// is when its turn comes. Not thread-safe.
class RecordedReader {
 public:
  // `skipped` is told, the first time only for each file, of a file that has
  // vanished or cannot be read, and of a frame larger than the largest found
  // at load time: they are skipped and the others go on.
  RecordedReader(std::shared_ptr<const RecordedContainers> containers, LeftOutFile skipped);
  ~RecordedReader();
  RecordedReader(const RecordedReader&) = delete;
  RecordedReader& operator=(const RecordedReader&) = delete;

  // Reads the next frame into the memory `reserve(length)` returns and
  // returns its length. Throws std::runtime_error when a whole round of the
  // files gave no frame, std::bad_alloc.
  uint64_t next(const std::function<uint8_t*(uint64_t length)>& reserve);

 private:
  void skip(const std::string& why);
  void nextFile();

  const std::shared_ptr<const RecordedContainers> containers_;
  const LeftOutFile skipped_;
  std::vector<bool> told_;
  size_t index_ = 0;  // the file whose turn it is
  std::unique_ptr<ReadOnlyFile> file_;
  uint64_t offset_ = 0;
  bool sentFromFile_ = false;
  size_t filesWithoutFrame_ = 0;  // files in a row that gave none
};

}  // namespace zq

#endif
