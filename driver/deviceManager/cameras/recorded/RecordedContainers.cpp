#include "cameras/recorded/RecordedContainers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "gendc/GenDCLayout.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

// Length of the whole container at `data`, or 0 when the bytes there do not
// begin one that fits into `size`.
uint64_t containerLength(const uint8_t* data, uint64_t size) {
  namespace container = gendc::container;
  if (size < container::kFixedSize) return 0;
  if (gendc::loadField(data, container::Signature) != gendc::kSignature) return 0;
  const uint64_t descriptor = gendc::loadField(data, container::DescriptorSize);
  const uint64_t payload = gendc::loadField(data, container::DataSize);
  if (descriptor < container::kFixedSize || descriptor > size) return 0;
  return payload <= size - descriptor ? descriptor + payload : 0;
}

std::vector<uint8_t> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open \"" + file.string() + "\"");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read \"" + file.string() + "\"");
  return bytes;
}

std::vector<fs::path> filesOf(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return {path};
  std::vector<fs::path> files;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  if (error) throw std::runtime_error("cannot list \"" + path.string() + "\": " + error.message());
  if (files.empty()) throw std::runtime_error("\"" + path.string() + "\" holds no files");
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

RecordedContainers splitContainers(const uint8_t* bytes, std::size_t size) {
  RecordedContainers containers;
  uint64_t offset = 0;
  while (offset < size) {
    const uint64_t left = size - offset;
    const uint64_t length = containerLength(bytes + offset, left);
    const uint64_t taken = length == 0 ? left : length;
    containers.emplace_back(bytes + offset, bytes + offset + taken);
    offset += taken;
  }
  if (containers.empty()) containers.emplace_back();  // an empty file is one empty frame
  return containers;
}

RecordedContainers loadRecordedContainers(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) throw std::runtime_error("\"" + path + "\" does not exist");
  RecordedContainers all;
  for (const fs::path& file : filesOf(path)) {
    const std::vector<uint8_t> bytes = readFile(file);
    RecordedContainers containers = splitContainers(bytes.data(), bytes.size());
    std::move(containers.begin(), containers.end(), std::back_inserter(all));
  }
  return all;
}

}  // namespace zq
