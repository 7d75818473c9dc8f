#pragma once

// Runs a piece of console dialogue in-process: standard input from a text, standard output (the
// stream and printf alike) collected as lines.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace app_test {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class ConsoleCapture {
 public:
  explicit ConsoleCapture(const std::string& input = std::string())
      : input_(input), savedInput_(std::cin.rdbuf(input_.rdbuf())) {
    std::cin.clear();
    testing::internal::CaptureStdout();
  }
  // Standard input from a buffer of the caller's, which must outlive the capture.
  explicit ConsoleCapture(std::streambuf* input) : savedInput_(std::cin.rdbuf(input)) {
    std::cin.clear();
    testing::internal::CaptureStdout();
  }
  ~ConsoleCapture() {
    if (capturing_) testing::internal::GetCapturedStdout();
    std::cin.rdbuf(savedInput_);
    std::cin.clear();
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Ends the capture and returns what was written.
  std::vector<std::string> outputLines() {
    capturing_ = false;
    return splitLines(testing::internal::GetCapturedStdout());
  }

  // The next line of input that the dialogue left unread.
  std::string nextInputLine() {
    std::string line;
    std::getline(std::cin, line);
    return line;
  }

 private:
  std::istringstream input_;
  std::streambuf* savedInput_;
  bool capturing_ = true;
};

}  // namespace app_test
