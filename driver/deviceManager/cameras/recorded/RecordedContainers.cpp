#include "cameras/recorded/RecordedContainers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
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
  if (errno == ENOENT) return std::runtime_error(quoted(path) + " does not exist");
  return std::runtime_error(quoted(path) + ": " + std::strerror(errno));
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

// The file's pieces, each read on its own: the file is never held whole.
RecordedContainers readContainers(const std::string& path) {
  const ReadOnlyFile file(path);
  RecordedContainers containers;
  for (uint64_t offset = 0; offset < file.size();) {
    const uint64_t left = file.size() - offset;
    uint8_t head[container::kFixedSize];
    file.read(head, std::min<uint64_t>(left, sizeof head), offset);
    const uint64_t length = pieceLength(head, left);
    if (length > kLargestRecordedFrame) {
      throw std::runtime_error(
          quoted(path) + " holds a frame of " + std::to_string(length) + " bytes, more than the " +
          std::to_string(kLargestRecordedFrame >> 20) + " MiB a recorded frame may have");
    }
    file.read(containers.emplace_back(length).data(), length, offset);
    offset += length;
  }
  if (containers.empty()) containers.emplace_back();  // an empty file is one empty frame
  return containers;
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
      RecordedContainers containers = readContainers(file);
      std::move(containers.begin(), containers.end(), std::back_inserter(all));
    } catch (const std::runtime_error& error) {
      leftOut(error.what());
    }
  }
  if (all.empty()) throw std::runtime_error(quoted(folder) + " holds no file that can be read");
  return all;
}

}  // namespace

RecordedContainers splitContainers(const uint8_t* bytes, std::size_t size) {
  RecordedContainers containers;
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t length = pieceLength(bytes + offset, size - offset);
    containers.emplace_back(bytes + offset, bytes + offset + length);
    offset += length;
  }
  if (containers.empty()) containers.emplace_back();  // an empty file is one empty frame
  return containers;
}

RecordedContainers loadRecordedContainers(const std::string& path, const LeftOutFile& leftOut) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) throw systemError(path);
  return S_ISDIR(status.st_mode) ? readFolder(path, leftOut) : readContainers(path);
}

}  // namespace zq
