// Last-error texts per thread, the size protocol and the code texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// Asks twice: a null buffer yields the size including the terminating zero, then a buffer of that
// size takes the text. A thread without an error gives an empty string, and "<failed>" marks a
// call that went wrong.
std::string lastErrorText(int32_t* code = nullptr) {
  int32_t ignored = 0;
  uint64_t size = 0;
  if (errorGetLast(code ? code : &ignored, nullptr, &size) != 0) return "<failed>";
  std::vector<char> buffer(size);
  if (errorGetLast(code ? code : &ignored, buffer.data(), &size) != 0) return "<failed>";
  return buffer.data();
}

TEST(Errors, LastErrorBelongsToTheCallingThread) {
  zqtest::reset();
  // The list is no property and the property is not writable, so each thread can provoke an error
  // of its own.
  const ZQHandle list = zqtest::createList(-1, "Settings");
  const ZQHandle fixed =
      zqtest::createProperty(list, "Fixed", ZQ_TYPE_PROPERTY_INT, ZQ_FLAG_READABLE);
  std::string otherText;
  int32_t otherCode = 0;
  // The text is fetched inside the thread because no other thread can ask for it. Joining before
  // the main thread's own error fixes the order, so neither text may replace the other.
  std::thread other([&] {
    int32_t value;
    EXPECT_EQ(propReadInt(list, &value, 0), ZQ_ERR_NOT_A_PROPERTY);
    otherText = lastErrorText(&otherCode);
  });
  other.join();
  EXPECT_EQ(propWriteInt(fixed, 1, 0), ZQ_ERR_NO_WRITE_RIGHTS);
  int32_t code = 0;
  EXPECT_EQ(lastErrorText(&code), "Component 'Fixed' is not writable");
  EXPECT_EQ(code, ZQ_ERR_NO_WRITE_RIGHTS);
  EXPECT_EQ(otherText, "Component 'Settings' is not a property");
  EXPECT_EQ(otherCode, ZQ_ERR_NOT_A_PROPERTY);

  // A fresh thread has none; reset forgets every thread's text.
  std::thread fresh([] { EXPECT_EQ(lastErrorText(), ""); });
  fresh.join();
  zqtest::reset();
  EXPECT_EQ(lastErrorText(), "");
}

TEST(Errors, ErrorGetLastSizeProtocolKeepsTheText) {
  zqtest::reset();
  EXPECT_EQ(compCheckHandle(-1, 1), ZQ_ERR_INVALID_HANDLE);
  const std::string expected = "Handle -1 does not refer to a live component";
  int32_t code = 0;
  uint64_t size = 0;
  ASSERT_EQ(errorGetLast(&code, nullptr, &size), 0);
  EXPECT_EQ(size, expected.size() + 1);
  // Too small on purpose: the call has to fail and report the full size needed, one more than the
  // length of the text.
  char small[4];
  uint64_t smallSize = sizeof small;
  EXPECT_EQ(errorGetLast(&code, small, &smallSize), ZQ_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(smallSize, expected.size() + 1);
  EXPECT_EQ(lastErrorText(), expected);  // the failed read did not replace it
  EXPECT_EQ(errorGetLast(&code, nullptr, nullptr), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

TEST(Errors, EveryCodeHasAConstantText) {
  // Mixes known codes with gaps and both ends of int32_t, none of which may give a null pointer.
  for (int32_t code :
       {0, 1, -1, -2000, -2007, -2031, -2099, -2100, -2146, -2147, -2148, INT32_MIN, INT32_MAX}) {
    const char* text = errorCodeToText(code);
    ASSERT_NE(text, nullptr) << code;
    // Compares the pointers and not the characters, so both calls have to return the same storage.
    EXPECT_EQ(text, errorCodeToText(code)) << "constant storage for " << code;
  }
  // Codes the driver returns are named; gaps read as unknown.
  for (int32_t code :
       {ZQ_ERR_NO_WRITE_RIGHTS, ZQ_ERR_INVALID_VALUE, ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS,
        ZQ_ERR_INVALID_VALUE_TYPE, ZQ_ERR_VALUE_TOO_LARGE, ZQ_ERR_VALUE_TOO_SMALL,
        ZQ_ERR_INVALID_HANDLE, ZQ_ERR_BUFFER_TOO_SMALL, ZQ_ERR_NOT_INITIALIZED,
        ZQ_ERR_INVALID_DEVICE_HANDLE, ZQ_ERR_THREAD_RUNNING}) {
    EXPECT_STRNE(errorCodeToText(code), "unknown error code") << code;
  }
  EXPECT_STREQ(errorCodeToText(-2007), "unknown error code");
  EXPECT_STREQ(errorCodeToText(-2148), "unknown error code");
}

}  // namespace
