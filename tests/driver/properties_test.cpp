// Property values: reads, validated writes, text forms and dictionaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

class Properties : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    root = zqtest::createList(-1, "root");
    gain = zqtest::createProperty(root, "Gain", ZQ_TYPE_PROPERTY_INT);
    zqtest::setInt(gain, 0, -2);
    zqtest::setInt(gain, 10, -1);
    mode = zqtest::createProperty(root, "Mode", ZQ_TYPE_PROPERTY_INT);
    zqtest::setDictionary(mode, {{1, "Continuous"}, {2, "SingleFrame"}, {5, "MultiFrame"}});
    zqtest::setInt(mode, 1);
    counter = zqtest::createProperty(root, "Counter", ZQ_TYPE_PROPERTY_INT64);
    exposure = zqtest::createProperty(root, "Exposure", ZQ_TYPE_PROPERTY_DOUBLE);
    serial = zqtest::createProperty(root, "Serial", ZQ_TYPE_PROPERTY_STRING);
    readOnly = zqtest::createProperty(root, "ReadOnly", ZQ_TYPE_PROPERTY_INT, ZQ_FLAG_READABLE);
    hidden = zqtest::createProperty(root, "Hidden", ZQ_TYPE_PROPERTY_INT, ZQ_FLAG_WRITABLE);
  }
  void TearDown() override { zqtest::reset(); }

  // Turns a failure into "error" and its code, so that a table can hold expected texts and
  // expected errors in the same column. Results have to fit in 256 bytes with the terminator;
  // longer strings need a direct call.
  std::string readString(ZQHandle property, const char* format = nullptr, int32_t index = 0) {
    char buffer[256];
    uint64_t size = sizeof buffer;
    const ZQResult result = propReadString(property, buffer, &size, format, index);
    return result == 0 ? std::string(buffer) : "error " + std::to_string(result);
  }

  int32_t readInt(ZQHandle property, int32_t index = 0) {
    // A failed read is recorded as a test failure and normally hands back this marker, which no
    // test expects as a value.
    int32_t value = -999;
    EXPECT_EQ(propReadInt(property, &value, index), 0);
    return value;
  }

  ZQHandle root, gain, mode, counter, exposure, serial, readOnly, hidden;
};

TEST_F(Properties, WritesAreValidated) {
  struct Case {
    const char* what;
    // Wrapped in a function so that each write happens inside the loop, in table order, and not
    // while the table is being built.
    std::function<ZQResult()> write;
    ZQResult expected;
  } cases[] = {
      {"in range", [&] { return propWriteInt(gain, 7, 0); }, 0},
      {"at maximum", [&] { return propWriteInt(gain, 10, 0); }, 0},
      {"above maximum", [&] { return propWriteInt(gain, 11, 0); }, ZQ_ERR_VALUE_TOO_LARGE},
      {"below minimum", [&] { return propWriteInt(gain, -1, 0); }, ZQ_ERR_VALUE_TOO_SMALL},
      {"read-only", [&] { return propWriteInt(readOnly, 1, 0); }, ZQ_ERR_NO_WRITE_RIGHTS},
      {"dictionary value", [&] { return propWriteInt(mode, 5, 0); }, 0},
      {"not in dictionary", [&] { return propWriteInt(mode, 3, 0); }, ZQ_ERR_INVALID_VALUE},
      {"value index 1", [&] { return propWriteInt(gain, 1, 1); }, ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS},
      {"limit index", [&] { return propWriteInt(gain, 1, -1); }, ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS},
      {"int into double", [&] { return propWriteInt(exposure, 1, 0); }, ZQ_ERR_INVALID_VALUE_TYPE},
      {"int into string", [&] { return propWriteInt(serial, 1, 0); }, ZQ_ERR_INVALID_VALUE_TYPE},
      {"int into int64", [&] { return propWriteInt(counter, -3, 0); }, 0},
      {"list", [&] { return propWriteInt(root, 1, 0); }, ZQ_ERR_NOT_A_PROPERTY},
  };
  // The order of the rows matters for the checks that follow: the last accepted write to Gain is
  // 10 and the last one to Mode is 5.
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected) << c.what;
  EXPECT_EQ(readInt(gain), 10);  // failed writes left the last accepted value
  EXPECT_EQ(readInt(mode), 5);
  int64_t wide = 0;
  // Counter needs the 64-bit read, because propReadInt refuses an int64 property.
  ASSERT_EQ(propReadInt64(counter, &wide, 0), 0);
  EXPECT_EQ(wide, -3);
}

TEST_F(Properties, WriteStringTakesDictionaryTextsAndNumbers) {
  struct Case {
    ZQHandle* property;
    const char* text;
    ZQResult expected;
    const char* readBack;
  } cases[] = {
      {&mode, "SingleFrame", 0, "SingleFrame"},
      {&mode, "5", 0, "MultiFrame"},
      {&mode, "4", ZQ_ERR_INVALID_VALUE, "MultiFrame"},
      {&mode, "Nonsense", ZQ_ERR_INVALID_VALUE, "MultiFrame"},
      {&gain, "0x0A", 0, "10"},
      {&gain, "+3", 0, "3"},
      {&gain, "11", ZQ_ERR_VALUE_TOO_LARGE, "3"},
      {&gain, "-1", ZQ_ERR_VALUE_TOO_SMALL, "3"},
      {&gain, "3.5", ZQ_ERR_INVALID_VALUE, "3"},
      {&gain, "", ZQ_ERR_INVALID_VALUE, "3"},
      {&counter, "9223372036854775807", 0, "9223372036854775807"},
      {&counter, "9223372036854775808", ZQ_ERR_VALUE_TOO_LARGE, "9223372036854775807"},
      {&counter, "-9223372036854775808", 0, "-9223372036854775808"},
      {&exposure, "2.5e3", 0, "2500"},
      {&exposure, "0.1", 0, "0.1"},
      {&exposure, "nan", ZQ_ERR_INVALID_VALUE, "0.1"},
      {&exposure, "1e999", ZQ_ERR_VALUE_TOO_LARGE, "0.1"},
      {&serial, "GX 0012", 0, "GX 0012"},
      {&readOnly, "1", ZQ_ERR_NO_WRITE_RIGHTS, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(propWriteString(*c.property, c.text, 0), c.expected) << c.text;
    EXPECT_EQ(readString(*c.property), c.readBack) << c.text;
  }
  // The int32 range bounds a property without limits.
  const ZQHandle open = zqtest::createProperty(root, "Open", ZQ_TYPE_PROPERTY_INT);
  EXPECT_EQ(propWriteString(open, "2147483648", 0), ZQ_ERR_VALUE_TOO_LARGE);
  EXPECT_EQ(propWriteString(open, "-2147483648", 0), 0);
  EXPECT_EQ(propWriteString(open, nullptr, 0), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

TEST_F(Properties, ReadsCheckRightsIndexAndType) {
  int32_t value = 0;
  double number = 0;
  void* pointer = nullptr;
  EXPECT_EQ(propReadInt(hidden, &value, 0), ZQ_ERR_NO_READ_RIGHTS);
  EXPECT_EQ(propReadInt(gain, &value, 1), ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS);
  EXPECT_EQ(propReadInt(counter, &value, 0), ZQ_ERR_INVALID_VALUE_TYPE);
  EXPECT_EQ(propReadDouble(gain, &number, 0), ZQ_ERR_INVALID_VALUE_TYPE);
  EXPECT_EQ(propReadPointer(gain, &pointer, 0), ZQ_ERR_INVALID_VALUE_TYPE);
  EXPECT_EQ(propReadInt(gain, nullptr, 0), ZQ_ERR_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(readInt(gain, -1), 10);
  EXPECT_EQ(readInt(gain, -2), 0);
  EXPECT_EQ(propReadInt(mode, &value, -1), ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS);

  int32_t defined = -1;
  ASSERT_EQ(propIsConstDefined(gain, -1, &defined), 0);
  EXPECT_EQ(defined, 1);
  zqtest::clearLimit(gain, -1);
  ASSERT_EQ(propIsConstDefined(gain, -1, &defined), 0);
  EXPECT_EQ(defined, 0);
  EXPECT_EQ(propWriteInt(gain, 1000, 0), 0);
  EXPECT_EQ(propIsConstDefined(gain, 0, &defined), ZQ_ERR_VALUE_INDEX_OUT_OF_BOUNDS);

  const ZQHandle buffer = zqtest::createProperty(root, "Buffer", ZQ_TYPE_PROPERTY_POINTER);
  int storage = 0;
  zqtest::setPointer(buffer, &storage);
  ASSERT_EQ(propReadPointer(buffer, &pointer, 0), 0);
  EXPECT_EQ(pointer, &storage);
}

TEST_F(Properties, ReadStringTooSmallTellsTheSizeNeeded) {
  zqtest::setString(serial, std::string(10000, 'x'));
  uint64_t size = 0;
  // A null buffer with size 0 asks for the length. The call still returns an error, but sets the
  // size to 10001: 10000 characters and the terminator.
  EXPECT_EQ(propReadString(serial, nullptr, &size, nullptr, 0), ZQ_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10001u);
  std::vector<char> small(8192);
  // The size is both input and output, so it must be set to the real capacity again before each
  // call that follows a failed one.
  size = small.size();
  EXPECT_EQ(propReadString(serial, small.data(), &size, nullptr, 0), ZQ_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10001u);
  // A buffer of exactly the reported size is enough.
  std::vector<char> exact(size);
  ASSERT_EQ(propReadString(serial, exact.data(), &size, nullptr, 0), 0);
  EXPECT_EQ(std::string(exact.data()), std::string(10000, 'x'));
  EXPECT_EQ(propReadString(serial, exact.data(), nullptr, nullptr, 0),
            ZQ_ERR_INVALID_INPUT_PARAMETER);
}

TEST_F(Properties, TextForms) {
  zqtest::setInt(gain, 7);
  zqtest::setInt(mode, 3);  // set-up bypasses the dictionary: no text, so decimal
  zqtest::setInt64(counter, -123456789012345);
  // Has no exact decimal form, so it shows the default rounding to 0.333333 and, with "%.3f", to
  // 0.333.
  zqtest::setDouble(exposure, 1.0 / 3);
  struct Case {
    ZQHandle* property;
    // A format may hold one conversion at most, besides "%%". An integer is adapted to it, so 7
    // with "%.1f" gives "7.0" and with "%s" gives "7", but a double or a string is not turned into
    // an integer for "%d". "%n" and a width given as "*" are refused.
    const char* format;
    std::string expected;
  } cases[] = {
      {&gain, nullptr, "7"},
      {&gain, "", "7"},
      {&mode, nullptr, "3"},
      {&counter, nullptr, "-123456789012345"},
      {&exposure, nullptr, "0.333333"},
      {&gain, "%04d", "0007"},
      {&gain, "0x%x!", "0x7!"},
      {&gain, "%.1f dB", "7.0 dB"},
      {&counter, "%lld", "-123456789012345"},
      {&exposure, "%.3f ms", "0.333 ms"},
      {&exposure, "%d", "error -2029"},
      {&serial, "%d", "error -2029"},
      {&gain, "%d %d", "error -2029"},
      {&gain, "%n", "error -2029"},
      {&gain, "%*d", "error -2029"},
      {&gain, "100%% at %s", "100% at 7"},
      {&gain, "%hhd|%ls", "error -2029"},
      {&gain, "%hhd", "7"},
      {&gain, "%", "error -2029"},
      {&gain, "%99d", std::string(98, ' ') + "7"},
      {&exposure, "%.1000000000f", "error -2029"},  // no gigabyte strings
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readString(*c.property, c.format), c.expected) << (c.format ? c.format : "null");
  }
  zqtest::setInt(mode, 2);
  // With a value that is in the dictionary again, the default form is its text and no longer the
  // number.
  EXPECT_EQ(readString(mode), "SingleFrame");
  zqtest::setDouble(exposure, 100);
  // A whole double is written without a decimal point or trailing zeros.
  EXPECT_EQ(readString(exposure), "100");
}

TEST_F(Properties, DictionaryEntries) {
  uint32_t size = 99;
  // A property without a dictionary reports size 0 and no error.
  ASSERT_EQ(propGetDictSize(gain, &size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(propGetDictSize(mode, &size), 0);
  ASSERT_EQ(size, 3u);

  int32_t values[3] = {};
  // Eight bytes hold seven characters and the terminator, so "Continuous" comes back as "Continu"
  // and the call still succeeds.
  char text0[8], text1[8], text2[8];
  char* texts[3] = {text0, text1, text2};
  // The texts may be left out by passing null, but the values may not, as the last check shows.
  ASSERT_EQ(propGetIntDict(mode, nullptr, 0, values, 3), 0);
  EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{1, 2, 5}));
  ASSERT_EQ(propGetIntDict(mode, texts, sizeof text0, values, 3), 0);
  EXPECT_STREQ(text0, "Continu");  // truncated to the buffer
  EXPECT_STREQ(text2, "MultiFr");
  int32_t tooMany[4];
  // The count must equal the dictionary's size: room for 4 with 3 entries is refused, not partly
  // filled.
  EXPECT_EQ(propGetIntDict(mode, nullptr, 0, tooMany, 4), ZQ_ERR_SIZE_MISMATCH);
  EXPECT_EQ(propGetIntDict(mode, nullptr, 0, nullptr, 3), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

TEST(PropertySetUp, ConvertsOnlyWhatFits) {
  zqtest::reset();
  const ZQHandle list = zqtest::createList(-1, "l");
  const ZQHandle narrow = zqtest::createProperty(list, "n", ZQ_TYPE_PROPERTY_INT);
  const ZQHandle text = zqtest::createProperty(list, "t", ZQ_TYPE_PROPERTY_STRING);
  EXPECT_NO_THROW(zqtest::setInt64(narrow, 5));
  EXPECT_THROW(zqtest::setInt64(narrow, int64_t{1} << 40), std::invalid_argument);
  EXPECT_THROW(zqtest::setDouble(narrow, 0.5), std::invalid_argument);
  EXPECT_THROW(zqtest::setInt(text, 1), std::invalid_argument);
  EXPECT_THROW(zqtest::setInt(narrow, 1, 1), std::out_of_range);
  EXPECT_THROW(zqtest::setDictionary(list, {{1, "a"}}), std::invalid_argument);
  zqtest::reset();
}

}  // namespace
