#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Test stand-in for zqDisplay: its C functions record every call as one line of text, with the
// window and display handles written "window" and "display" and pixel addresses in hex.
struct RecordingDisplay {
  struct FormatCodes {
    int32_t displayFormat;
    int32_t formatDetail;
  };

  std::vector<std::string> calls;
  bool acceptsFormat = true;
  std::optional<FormatCodes> leftByQuery;  // nothing: the query leaves both values alone
};

// The one recorder, cleared for a new test. Throws nothing; test thread.
RecordingDisplay& resetRecordingDisplay();
const RecordingDisplay& recordingDisplay();

// How the recorder writes a pixel address. Throws std::bad_alloc; any thread.
std::string addressText(const void* address);
