/*
 * Implements the display library's C functions so that tests run without a real window. Each one
 * appends a line to a single static recorder and returns success or a fixed handle. Only the
 * format query can be steered, through acceptsFormat and leftByQuery, which a test sets after its
 * reset because the reset restores their defaults.
 */
#include "tests/app/display/RecordingDisplay.h"

#include <cstdio>

#include "zqDisplay.h"

namespace {

RecordingDisplay recorder;
// Distinct handle values that are never dereferenced.
char windowToken;
char displayToken;

ZQWindow* const fakeWindow = reinterpret_cast<ZQWindow*>(&windowToken);
ZQDisplay* const fakeDisplay = reinterpret_cast<ZQDisplay*>(&displayToken);

// A handle other than the two fakes, null included, comes out as "foreign" plus its address, so a
// mix-up fails the text comparison.
std::string handleText(const void* handle) {
  if (handle == fakeWindow) return "window";
  if (handle == fakeDisplay) return "display";
  return "foreign " + addressText(handle);
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

void record(const std::string& call) { recorder.calls.push_back(call); }

}  // namespace

// Assigning in place keeps references handed out earlier valid; they then see no calls, an
// accepted format and no codes to write back.
RecordingDisplay& resetRecordingDisplay() { return recorder = RecordingDisplay(); }

const RecordingDisplay& recordingDisplay() { return recorder; }

std::string addressText(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

ZQWindow* windowCreate(const char* title) {
  record("windowCreate(" + std::string(title) + ")");
  return fakeWindow;
}

int32_t windowShow(ZQWindow* window) {
  record("windowShow(" + handleText(window) + ")");
  return ZQ_DISPLAY_OK;
}

ZQDisplay* windowGetDisplay(ZQWindow* window) {
  record("windowGetDisplay(" + handleText(window) + ")");
  return fakeDisplay;
}

int32_t windowDestroy(ZQWindow* window) {
  record("windowDestroy(" + handleText(window) + ")");
  return ZQ_DISPLAY_OK;
}

int32_t displayCanShowFormat(uint32_t pixelFormat, int32_t* displayFormat, int32_t* formatDetail) {
  // Recorded before the codes are overwritten, so the line shows what the caller passed in.
  record("displayCanShowFormat(" + hex(pixelFormat) + ", " + std::to_string(*displayFormat) + ", " +
         std::to_string(*formatDetail) + ")");
  if (recorder.leftByQuery) {
    *displayFormat = recorder.leftByQuery->displayFormat;
    *formatDetail = recorder.leftByQuery->formatDetail;
  }
  return recorder.acceptsFormat ? 1 : 0;
}

int32_t displaySetImage(ZQDisplay* display, const void* const* planes, int32_t planeCount,
                        int32_t displayFormat, uint32_t width, uint32_t height,
                        int32_t formatDetail, uint32_t linePitch) {
  // Only the address of the first plane is written down; the pixels themselves are not read.
  record("displaySetImage(" + handleText(display) + ", " + addressText(*planes) + ", " +
         std::to_string(planeCount) + ", " + std::to_string(displayFormat) + ", " +
         std::to_string(width) + ", " + std::to_string(height) + ", " +
         std::to_string(formatDetail) + ", " + std::to_string(linePitch) + ")");
  return ZQ_DISPLAY_OK;
}

int32_t displayUpdate(ZQDisplay* display) {
  record("displayUpdate(" + handleText(display) + ")");
  return ZQ_DISPLAY_OK;
}
