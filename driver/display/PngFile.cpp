#include "display/PngFile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zqdisplay {
namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

std::string errorText(int error) { return std::strerror(error); }

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What `mode` is when it is no regular file, for the user to see why it was left alone.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// The file a write to `path` lands in, its links followed, so that the links stay. False with
// `error` set when a link cannot be read.
bool followLinks(std::string& path, std::string& error) {
  for (int link = 0; link <= kMaxLinks; ++link) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return true;
      error = errorText(errno);
      return false;
    }
    if (!S_ISLNK(status.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0 || length == sizeof target) {
      error = errorText(length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string pointed(target, static_cast<size_t>(length));
    path = pointed.front() == '/' ? pointed : folderOf(path) + "/" + pointed;
  }
  error = errorText(ELOOP);
  return false;
}

std::vector<uint8_t> encodePng(const Frame& frame, std::string& error) {
  const std::vector<uint8_t> rgb = toRgb24(frame);
  if (rgb.empty()) {
    error = "the image cannot be converted";
    return {};
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Cells made whole for the conversion are left out.
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGB;
  const auto rowStride = static_cast<png_int_32>(frame.storedWidth * 3);
  std::vector<uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = png.size();
  if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), rowStride, nullptr) ==
      0) {
    error = image.message;
    png_image_free(&image);
    return {};
  }
  png.resize(size);
  return png;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

// A new file beside `target` that nobody else opened; -1 with errno set when none can be made.
int createBeside(const std::string& target, std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    name = target + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

// The file that replaces `old` gets its owner and permissions; its set-id bits only with its owner.
void keepOwnerAndMode(int fd, const struct stat& old) {
  const bool ownerKept = fchown(fd, old.st_uid, old.st_gid) == 0;
  fchmod(fd, old.st_mode & (ownerKept ? 07777 : 0777));
}

}  // namespace

std::string writePng(const Frame& frame, const std::string& path) {
  // Asked before the links are followed: /dev/stdout's link names no file but a pipe.
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return std::string("it is ") + kindOf(status.st_mode) + " and was left as it is";
  }
  std::string error;
  std::string target = path;
  if (!followLinks(target, error)) return error;
  const bool exists = stat(target.c_str(), &status) == 0;
  const std::vector<uint8_t> png = encodePng(frame, error);
  if (png.empty()) return error;
  std::string temporary;
  const int fd = createBeside(target, temporary);
  if (fd < 0) {
    const int failure = errno;
    return "no file can be made in " + folderOf(target) + ": " + errorText(failure);
  }
  if (exists) keepOwnerAndMode(fd, status);
  const bool written = writeAll(fd, png);
  int failure = errno;
  const bool closed = close(fd) == 0;
  if (written && !closed) failure = errno;
  if (written && closed) {
    if (rename(temporary.c_str(), target.c_str()) == 0) return {};
    failure = errno;
  }
  unlink(temporary.c_str());
  return errorText(failure);
}

}  // namespace zqdisplay
