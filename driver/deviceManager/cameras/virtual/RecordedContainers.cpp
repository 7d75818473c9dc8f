#include "cameras/virtual/RecordedContainers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "gendc/GenDCLayout.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
namespace container = gendc::container;

// Length of the whole container at `data`, or 0 when the bytes there do not
// begin one that fits into `size`. Reads no more than the fixed header.
uint64_t containerLength(const uint8_t* data, uint64_t size) {
  if (size < container::kFixedSize) return 0;
  if (gendc::loadField(data, container::Signature) != gendc::kSignature) return 0;
  const uint64_t descriptor = gendc::loadField(data, container::DescriptorSize);
  const uint64_t payload = gendc::loadField(data, container::DataSize);
  if (descriptor < container::kFixedSize || descriptor > size) return 0;
  return payload <= size - descriptor ? descriptor + payload : 0;
}

// Length of the piece that begins at `head`, `left` bytes before the end:
// a whole container, else all that is left. `head` holds the first
// min(left, container::kFixedSize) bytes of it.
uint64_t pieceLength(const uint8_t* head, uint64_t left) {
  const uint64_t length = containerLength(head, left);
  return length == 0 ? left : length;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::runtime_error systemError(const std::string& path) {
  const int error = errno;
  struct stat status {};
  if (error == ENOENT && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    std::error_code ignored;
    return std::runtime_error(quoted(path) + " is a broken symbolic link: " +
                              quoted(fs::read_symlink(path, ignored).string()) + " does not exist");
  }
  if (error == ENOENT) return std::runtime_error(quoted(path) + " does not exist");
  return std::runtime_error(quoted(path) + ": " + std::strerror(error));
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

std::runtime_error notRegular(const std::string& path, mode_t mode) {
  return std::runtime_error(quoted(path) + " is " + kindOf(mode) + ", not a regular file");
}

}  // namespace

class ReadOnlyFile {
 public:
  // Opens `path` when it is a regular file; a FIFO or a device is not even
  // opened, and the check after opening covers one swapped in meanwhile.
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    struct stat status {};
    if (stat(path_.c_str(), &status) != 0) throw systemError(path_);
    if (!S_ISREG(status.st_mode)) throw notRegular(path_, status.st_mode);
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw systemError(path_);
    try {
      size_ = regularSize();
    } catch (...) {
      close(fd_);
      throw;
    }
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Its size when it was opened; what was added later is not read.
  uint64_t size() const { return size_; }

  // Length of the piece at `offset`, before the end, as pieceLength tells.
  uint64_t pieceAt(uint64_t offset) const {
    const uint64_t left = size_ - offset;
    uint8_t head[container::kFixedSize];
    read(head, std::min<uint64_t>(left, sizeof head), offset);
    return pieceLength(head, left);
  }

  // Reads `size` bytes at `offset` into `into`.
  void read(uint8_t* into, uint64_t size, uint64_t offset) const {
    while (size > 0) {
      const ssize_t got = pread(fd_, into, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw systemError(path_);
      if (got == 0) throw std::runtime_error(quoted(path_) + " became shorter while it was read");
      into += got;
      size -= static_cast<uint64_t>(got);
      offset += static_cast<uint64_t>(got);
    }
  }

 private:
  uint64_t regularSize() const {
    struct stat status {};
    if (fstat(fd_, &status) != 0) throw systemError(path_);
    if (!S_ISREG(status.st_mode)) throw notRegular(path_, status.st_mode);
    return static_cast<uint64_t>(status.st_size);
  }

  const std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

namespace {

std::runtime_error tooLarge(const std::string& path, uint64_t length, uint64_t largest,
                            const std::string& what) {
  return std::runtime_error(quoted(path) + " holds a frame of " + std::to_string(length) +
                            " bytes, more than the " + what + " (" + std::to_string(largest) +
                            " bytes)");
}

// The file's largest frame and, when `first` is given, its first frame.
// Only the containers' headers are read besides.
uint64_t scanFile(const std::string& path, std::vector<uint8_t>* first) {
  const ReadOnlyFile file(path);
  uint64_t largest = 0;
  std::vector<uint8_t> firstFrame;
  for (uint64_t offset = 0; offset < file.size();) {
    const uint64_t length = file.pieceAt(offset);
    if (length > kLargestRecordedFrame) {
      throw tooLarge(
          path, length, kLargestRecordedFrame,
          std::to_string(kLargestRecordedFrame >> 20) + " MiB a recorded frame may have");
    }
    if (first != nullptr && offset == 0) {
      firstFrame.resize(length);
      file.read(firstFrame.data(), length, 0);
    }
    largest = std::max(largest, length);
    offset += length;
  }
  if (first != nullptr) *first = std::move(firstFrame);  // an empty file: one empty frame
  return largest;
}

// The folder's entries in name order, sub-folders left out.
std::vector<std::string> filesOf(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;  // a broken entry is named when it is read
    if (!it->is_directory(ignored)) files.push_back(it->path().string());
  }
  if (error) throw std::runtime_error("cannot list " + quoted(folder) + ": " + error.message());
  if (files.empty()) throw std::runtime_error(quoted(folder) + " holds no files");
  std::sort(files.begin(), files.end());
  return files;
}

RecordedContainers readFolder(const std::string& folder, const LeftOutFile& leftOut) {
  RecordedContainers all;
  for (const std::string& file : filesOf(folder)) {
    try {
      const uint64_t largest = scanFile(file, all.files.empty() ? &all.first : nullptr);
      all.largest = std::max(all.largest, largest);
      all.files.push_back(file);
    } catch (const std::runtime_error& error) {
      leftOut(error.what());
    }
  }
  if (all.files.empty()) {
    throw std::runtime_error(quoted(folder) + " holds no file that can be read");
  }
  return all;
}

}  // namespace

std::vector<uint64_t> splitContainers(const uint8_t* bytes, std::size_t size) {
  std::vector<uint64_t> lengths;
  for (uint64_t offset = 0; offset < size; offset += lengths.back()) {
    lengths.push_back(pieceLength(bytes + offset, size - offset));
  }
  if (lengths.empty()) lengths.push_back(0);
  return lengths;
}

RecordedContainers loadRecordedContainers(const std::string& path, const LeftOutFile& leftOut) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) throw systemError(path);
  if (S_ISDIR(status.st_mode)) return readFolder(path, leftOut);
  RecordedContainers one;
  one.largest = scanFile(path, &one.first);
  one.files.push_back(path);
  return one;
}

RecordedReader::RecordedReader(std::shared_ptr<const RecordedContainers> containers,
                               LeftOutFile skipped)
    : containers_(std::move(containers)),
      skipped_(std::move(skipped)),
      told_(containers_->files.size(), false) {}

RecordedReader::~RecordedReader() = default;

uint64_t RecordedReader::next(const std::function<uint8_t*(uint64_t length)>& reserve) {
  const std::vector<std::string>& files = containers_->files;
  while (filesWithoutFrame_ < files.size()) {
    try {
      if (!file_) file_ = std::make_unique<ReadOnlyFile>(files[index_]);
      if (offset_ >= file_->size()) {
        if (file_->size() == 0 && !sentFromFile_) {
          sentFromFile_ = true;  // an empty file is one empty frame
          filesWithoutFrame_ = 0;
          reserve(0);
          return 0;
        }
        nextFile();
        continue;
      }
      const uint64_t at = offset_;
      const uint64_t length = file_->pieceAt(at);
      offset_ += length;
      if (length > containers_->largest) {
        // It would not fit the requests' buffers.
        skip(tooLarge(files[index_], length, containers_->largest, "payload size").what());
        continue;
      }
      file_->read(reserve(length), length, at);
      sentFromFile_ = true;
      filesWithoutFrame_ = 0;
      return length;
    } catch (const std::runtime_error& error) {
      skip(error.what());
      nextFile();
    }
  }
  filesWithoutFrame_ = 0;  // the next call tries them all again
  throw std::runtime_error("none of the " + std::to_string(files.size()) +
                           " recorded files gives a frame any more");
}

void RecordedReader::skip(const std::string& why) {
  if (told_[index_]) return;
  told_[index_] = true;
  skipped_(why);
}

void RecordedReader::nextFile() {
  if (!sentFromFile_) ++filesWithoutFrame_;
  file_.reset();
  index_ = (index_ + 1) % containers_->files.size();
  offset_ = 0;
  sentFromFile_ = false;
}

}  // namespace zq
