// The GenDC walk of the shared sample container against the bare writes of the lines it prints,
// both with standard output on /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/GenDCAnalysis.h"

namespace {

// The environment variable wins. Otherwise the folder comes from the path the compiler was given:
// /a/repo/bench/genDCWalk_bench.cpp gives /a/repo/../shared, and a path that starts with bench/
// gives ./../shared.
std::string sharedDir() {
  if (const char* dir = std::getenv("VARNHOLT_SHARED_DIR")) return dir;
  const std::string source = __FILE__;  // [<repo>/]bench/genDCWalk_bench.cpp
  const std::string repo = source.substr(0, source.rfind("bench/"));
  return (repo.empty() ? std::string("./") : repo) + "../shared";
}

// A file that cannot be opened gives an empty vector, which the benchmarks check before they
// start.
std::vector<uint8_t> loadSample() {
  std::ifstream file(sharedDir() + "/samples/gendc/multi-component-1920x1080.bin",
                     std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Points file descriptor 1 somewhere else while it lives.
class StdoutRedirect {
 public:
  // The flush has to come before dup2: text still buffered in stdout would otherwise go to the new
  // target. The target stays the caller's to close.
  explicit StdoutRedirect(int target) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(target, STDOUT_FILENO);
  }
  // Flushes first, so that what was printed during the redirection still reaches the target.
  ~StdoutRedirect() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// Declared before the StdoutRedirect that uses it, so that it is destroyed after it.
class DevNull {
 public:
  DevNull() : fd_(open("/dev/null", O_WRONLY)) {}
  ~DevNull() { close(fd_); }
  DevNull(const DevNull&) = delete;
  DevNull& operator=(const DevNull&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The byte order object is static, so one walk builds it and later ones reuse it. The image
// callback only classifies a part and displays nothing.
void walkSample(const std::vector<uint8_t>& sample) {
  static const HostByteOrder byteOrder;
  walkGenDCContainer(
      sample.data(), static_cast<int64_t>(sample.size()), byteOrder, [] { return int64_t{0}; },
      [](const std::optional<ImagePixels>& pixels, uint32_t format, uint32_t, uint32_t) {
        if (format != 0x01080001) return ImagePartOutcome::UnsupportedFormat;
        return pixels ? ImagePartOutcome::Shown : ImagePartOutcome::NoPixels;
      },
      {std::cout, stdout});
}

// The inner scope ends the redirection, and with it flushes stdout, before the file is read back.
// getline drops each newline, which the printf in BM_WriteSampleLines puts back.
std::vector<std::string> walkLines(const std::vector<uint8_t>& sample) {
  std::FILE* capture = std::tmpfile();
  {
    StdoutRedirect redirect(fileno(capture));
    walkSample(sample);
  }
  std::rewind(capture);
  std::string text;
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void BM_WalkSample(benchmark::State& state) {
  const std::vector<uint8_t> sample = loadSample();
  if (sample.empty()) {
    state.SkipWithError("sample container not found");
    return;
  }
  DevNull devNull;
  // Lasts until the function returns, so the benchmark's own report still reaches the real output.
  StdoutRedirect redirect(devNull.fd());
  for (auto _ : state) walkSample(sample);
}
BENCHMARK(BM_WalkSample);

// The same lines, each written with printf and flushed as the walk does.
void BM_WriteSampleLines(benchmark::State& state) {
  const std::vector<uint8_t> sample = loadSample();
  if (sample.empty()) {
    state.SkipWithError("sample container not found");
    return;
  }
  // Collected before the redirection and outside the timed loop, so the walk itself costs this
  // benchmark nothing.
  const std::vector<std::string> lines = walkLines(sample);
  DevNull devNull;
  StdoutRedirect redirect(devNull.fd());
  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_WriteSampleLines);

}  // namespace

BENCHMARK_MAIN();
