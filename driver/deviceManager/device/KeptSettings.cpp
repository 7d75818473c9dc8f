/*
 * Stores a device's kept settings in a small text file and reads them back. Loading goes from the
 * folder choice to the file name, the bounded read, the strict parse and at last the caller's
 * check of each value; a problem on the way yields a message and no values. Keeping a value
 * creates the folder, takes the writer lock, reads the file again, merges the value and replaces
 * the file if its text changes. Loading takes no lock and relies on the replacement being a
 * rename. The helpers report problems as text, where an empty string means success, and the folder
 * override is shared by the whole process.
 */
#include "device/KeptSettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/PrintableText.h"
#include "core/SerialFileName.h"

namespace zq {
namespace {

// Ends in a space because the serial number is appended directly. format writes this line and
// parse compares it exactly, so a change here makes existing files count as malformed.
constexpr const char* kHeader = "zqDeviceManager-settings 1 ";
constexpr size_t kLargestFile = 4096;

// Where tests put the files instead of the environment's folder.
struct FolderChoice {
  std::mutex mutex;
  std::string chosen;         // empty: the environment's
  std::string privateFolder;  // made at the first usePrivateDirectory
};

// The object is never deleted, so the exit handler and destructors of other static objects can
// still use it while the process ends.
FolderChoice& folderChoice() {
  static FolderChoice* choice = new FolderChoice;
  return *choice;
}

void removePrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folderChoice().privateFolder, ignored);
}

// ZQ_DEVICE_STATE_DIR is taken as it stands, even if relative, and without a subfolder, whereas
// the other two must be absolute. With only HOME=/home/u set, the result is
// /home/u/.local/state/zqDeviceManager.
std::string environmentDirectory() {
  const char* own = std::getenv("ZQ_DEVICE_STATE_DIR");
  if (own != nullptr && *own != '\0') return own;
  // Relative values of the XDG variables are invalid and ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/zqDeviceManager";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.local/state/zqDeviceManager";
  return std::string();
}

constexpr std::string_view kSuffix = ".settings";
// mkostemp's pattern: the temporary file beside the file must fit too.
constexpr std::string_view kTemporaryEnd = ".XXXXXX";

// The limit leaves seven bytes for the temporary ending: with a NAME_MAX of 255 the settings
// file's name may take 248.
std::string fileNameFor(const std::string& serial) {
  return serialFileName("", serial, kSuffix, NAME_MAX - kTemporaryEnd.size());
}

// A temporary file a writer made beside a settings file. Writers hold the
// folder's writer lock while theirs exists, so under the lock any such file
// was left by a writer that was killed.
bool isTemporaryName(std::string_view name) {
  // For "A1.settings.Ab12Cd", 18 characters long, end is 11: the dot stands there, ".settings"
  // fills positions 2 to 10 and "Ab12Cd" follows. Names shorter than seven characters give end 0
  // and fail the first test below. The name must not be empty, or substr(1) throws; directory
  // entries always have one.
  const size_t end = name.size() - std::min(name.size(), kTemporaryEnd.size());
  const std::string_view random = name.substr(end + 1);
  return end > kSuffix.size() && name[end] == '.' &&
         name.substr(end - kSuffix.size(), kSuffix.size()) == kSuffix &&
         std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Call it only under the writer lock, or it could delete the file another writer is about to
// rename. Errors just end the scan, since a leftover doesn't affect the settings themselves.
void removeLeftTemporaries(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isTemporaryName(name)) unlink(it->path().c_str());  // never a folder
  }
}

bool isKeptName(std::string_view name) {
  return std::find(KeptSettings::kNames.begin(), KeptSettings::kNames.end(), name) !=
         KeptSettings::kNames.end();
}

// Text from a file, fit for one line of a message.
std::string shown(std::string_view text) {
  constexpr size_t kLongest = 40;
  std::string result = "\"";
  for (char c : text.substr(0, kLongest)) {
    // The cast matters: isprint is undefined for negative values, which bytes above 127 become
    // where char is signed.
    result += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return result + (text.size() > kLongest ? "...\"" : "\"");
}

struct Parsed {
  KeptSettings::Values values;
  std::string problem;  // empty: a sound file of this serial number
};

Parsed parse(std::string_view text, const std::string& serial) {
  Parsed parsed;
  // Drops the values gathered so far as well. keep() relies on this, because it takes the values
  // of a parse without looking at the problem.
  auto bad = [&parsed](std::string problem) {
    parsed.values.clear();
    parsed.problem = std::move(problem);
    return parsed;
  };
  // With a line end guaranteed at the end of the text, the searches for '\n' below always find
  // one, so neither headerEnd nor end can be npos.
  if (text.empty() || text.back() != '\n') return bad("it does not end with a line end");
  const size_t headerEnd = text.find('\n');
  const std::string_view header = text.substr(0, headerEnd);
  if (header != kHeader + serial) {
    return bad("its first line is " + shown(header) + ", not \"" + kHeader + printable(serial) +
               "\"");
  }
  // A file with only the header is sound and holds no values. An empty line is refused, as it has
  // no '='.
  for (size_t start = headerEnd + 1; start < text.size();) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    const std::string_view name = line.substr(0, equals);
    if (equals == std::string_view::npos || !isKeptName(name)) {
      return bad("the line " + shown(line) + " sets no kept setting");
    }
    const std::string_view digits = line.substr(equals + 1);
    int32_t value = 0;
    // from_chars takes a minus sign but no plus sign or blanks. "12x" stops before the end and
    // "2147483648" is out of range, so both are refused below.
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) {
      return bad("the line " + shown(line) + " has no decimal 32-bit value");
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated name
    // shows.
    if (!parsed.values.emplace(name, value).second) {
      return bad(std::string(name) + " is set twice");
    }
  }
  return parsed;
}

// Writes the lines in the order of kNames, not of the map, so equal values always give equal text.
// keep() needs that for its comparison. Names outside kNames are left out.
std::string format(const std::string& serial, const KeptSettings::Values& values) {
  std::string text = kHeader + serial + "\n";
  for (const char* name : KeptSettings::kNames) {
    const auto value = values.find(name);
    if (value != values.end()) {
      text += std::string(name) + "=" + std::to_string(value->second) + "\n";
    }
  }
  return text;
}

// Reads errno, so call it straight after the failed call, before anything else can change it.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// The file's text, nothing for a missing file, or a problem.
struct FileText {
  std::optional<std::string> text;
  std::string problem;
};

FileText readFile(const std::string& file) {
  FileText result;
  // No symbolic links, and no waiting on a FIFO put in the file's place.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    struct stat status {};
    // ELOOP can also come from links in the folder part of the path, so lstat checks that the file
    // itself is the link.
    if (errno == ELOOP && lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      // Whoever planted it could point it at any file.
      result.problem = "it is a symbolic link, which is refused";
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // No file, or no folder yet: nothing kept.
      result.problem = failure("it cannot be opened");
    }
    return result;
  }
  struct stat status {};
  // Checks the opened descriptor, not the path, so the file tested is the one read. A FIFO, which
  // O_NONBLOCK lets open without waiting, is turned away here.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    result.problem = "it is no regular file";
  } else {
    // One byte more than allowed shows an oversized file without reading it whole: 4096 bytes
    // pass, while a longer file fills the buffer with 4097 and is refused.
    std::string text(kLargestFile + 1, '\0');
    size_t length = 0;
    ssize_t got = 0;
    while (length < text.size() &&
           (got = read(fd, text.data() + length, text.size() - length)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      length += static_cast<size_t>(got);
    }
    if (got < 0) {
      result.problem = failure("it cannot be read");
    } else if (length > kLargestFile) {
      result.problem = "it is larger than " + std::to_string(kLargestFile) + " bytes";
    } else {
      text.resize(length);
      result.text = std::move(text);
    }
  }
  close(fd);
  return result;
}

// Creates the folder and its missing parents, private to the user as state
// folders are.
std::string makeFolder(const std::string& folder) {
  // Starting at 1 skips the leading slash: "/a/b/c" makes "/a" and "/a/b" here and the full path
  // below.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0700);  // most exist; the last mkdir tells
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure("the folder cannot be created");
  }
  struct stat status {};
  // EEXIST also comes up when something other than a folder has the name. stat follows links, so a
  // link to a folder is accepted.
  if (stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    return "\"" + printable(folder) + "\" is " +
           (S_ISREG(status.st_mode) ? "a file" : "no folder") + ", not a folder";
  }
  return std::string();
}

bool writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = write(fd, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure too, or the loop might never end.
    if (done <= 0) return false;
    written += static_cast<size_t>(done);
  }
  return true;
}

// Puts `text` in place of `file` whole: readers see the old or the new file.
std::string replaceFile(const std::string& file, const std::string& text) {
  // Lying in the same folder, the temporary file is on the same file system, which rename needs.
  // mkostemp writes the real name over the X's, so this string is then the one to rename or
  // unlink.
  std::string temporary = file + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failure("no temporary file can be made");
  std::string problem;
  // fsync comes before the rename so that a crash can't leave the final name on data that never
  // reached the disk.
  if (!writeAll(fd, text) || fsync(fd) != 0) {
    problem = failure("the temporary file cannot be written");
  }
  if (close(fd) != 0 && problem.empty()) problem = failure("the temporary file cannot be written");
  if (problem.empty() && rename(temporary.c_str(), file.c_str()) != 0) {
    problem = failure("the file cannot be replaced");
  }
  if (!problem.empty()) unlink(temporary.c_str());
  return problem;
}

// Holds the folder's writer lock for its lifetime.
class WriterLock {
 public:
  explicit WriterLock(const std::string& folder) {
    const std::string file = folder + "/settings.lock";
    // The lock file stays in place after use: if it were deleted, two writers could hold locks on
    // different files of the same name. flock belongs to the open file, so two threads with their
    // own WriterLock exclude each other as well.
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      problem_ = failure("the lock file cannot be opened");
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      problem_ = failure("the lock file cannot be locked");
      return;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);  // drops the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

}  // namespace

KeptSettings::KeptSettings(std::string serial) : serial_(std::move(serial)) {}

std::string KeptSettings::directory() {
  FolderChoice& choice = folderChoice();
  std::lock_guard lock(choice.mutex);
  return choice.chosen.empty() ? environmentDirectory() : choice.chosen;
}

void KeptSettings::setDirectory(const std::string& directory) {
  FolderChoice& choice = folderChoice();
  std::lock_guard lock(choice.mutex);
  choice.chosen = directory;
}

void KeptSettings::usePrivateDirectory() {
  FolderChoice& choice = folderChoice();
  std::lock_guard lock(choice.mutex);
  // The folder is made once per process, so the exit handler is registered once too. Later calls
  // only empty it, and its path stays the same.
  if (choice.privateFolder.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zqDeviceManager-state-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(failure("no private state folder can be made in " + pattern));
    }
    choice.privateFolder = pattern;
    std::atexit(removePrivateFolder);
  }
  // Each use starts without kept settings.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(choice.privateFolder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  choice.chosen = choice.privateFolder;
}

std::string KeptSettings::path() const {
  const std::string folder = directory();
  return folder.empty() ? std::string() : folder + "/" + fileNameFor(serial_);
}

KeptSettings::Values KeptSettings::load(const Acceptor& accepts) const {
  const std::string file = path();
  if (file.empty()) return {};
  const FileText read = readFile(file);
  // A missing file has neither text nor problem, so it gives empty values and no message.
  Parsed parsed = read.text ? parse(*read.text, serial_) : Parsed{{}, read.problem};
  for (const auto& [name, value] : parsed.values) {
    // One refused value discards the others too: the loop stops at the first one and its problem
    // makes the function return nothing.
    if (accepts(name, value)) continue;
    parsed.problem = name + " " + std::to_string(value) + " does not fit this device";
    break;
  }
  if (parsed.problem.empty()) return parsed.values;
  std::fprintf(stderr, "zqDeviceManager: the kept settings of %s in %s are ignored: %s\n",
               printable(serial_).c_str(), printable(file).c_str(), parsed.problem.c_str());
  return {};
}

bool KeptSettings::keep(const std::string& name, int32_t value) {
  const std::string folder = directory();
  std::string problem = folder.empty()
                            ? "neither ZQ_DEVICE_STATE_DIR, XDG_STATE_HOME nor HOME names a folder"
                            : makeFolder(folder);
  if (problem.empty()) {
    // Held to the end of this block, so reading, merging and renaming form one step towards other
    // writers. The folder must exist by now, as the lock file is created in it.
    const WriterLock lock(folder);
    problem = lock.problem();
    if (problem.empty()) {
      const std::string file = folder + "/" + fileNameFor(serial_);
      // Read again under the lock: another process may have kept the other setting.
      const FileText read = readFile(file);
      // An unreadable or malformed file counts as holding no values, so the new file then has just
      // this one. format always writes a header, so its text differs from the empty string and the
      // file is replaced.
      Values values = read.text ? parse(*read.text, serial_).values : Values();
      const std::string before = read.text ? *read.text : std::string();
      values[name] = value;
      const std::string after = format(serial_, values);
      // Lists switch every device they show: a write of what is kept already
      // must not cost a write of the disk, nor fail on a full one.
      if (after != before) {
        removeLeftTemporaries(folder);
        problem = replaceFile(file, after);
      }
    }
  }
  if (problem.empty()) return true;
  // exchange returns the earlier flag, so only one of several threads failing at once prints the
  // line.
  if (!warned_.exchange(true)) {
    std::fprintf(stderr,
                 "zqDeviceManager: the settings written to %s are not kept for later processes "
                 "(folder \"%s\"): %s\n",
                 printable(serial_).c_str(), printable(folder).c_str(), problem.c_str());
  }
  return false;
}

}  // namespace zq
