// Register features of a camera's GenICam description: string properties of
// the register's bytes in hexadecimal, read from and written to the camera.
// Aravis' fake camera serves a description of our own (below), so that it has
// the GenDC controls and registers its built-in one lacks.
#include <arv.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "FakeCamera.h"
#include "acquire/DeviceManager.h"
#include "acquire/Exceptions.h"
#include "acquire/TransportLayerFeatures.h"

namespace {

// These addresses are repeated as text in kDescription, so a register that moves must be changed
// in both places. The tests use them to reach the fake camera's memory directly, which lets them
// check what the driver really read or wrote.
constexpr uint32_t kStreamingMode = 0xe000;
constexpr uint32_t kSizedLength = 0xe004;
constexpr uint32_t kDescriptor = 0xe100;        // 12 bytes
constexpr uint32_t kFlowMappingTable = 0xe200;  // 8 bytes
constexpr uint32_t kSized = 0xe300;             // as many bytes as kSizedLength says
constexpr uint32_t kManufacturerName = 0x48;    // of the GigE Vision bootstrap registers

// Two registers differ from the plain ones. zqSizedRegister takes its length from the register at
// kSizedLength, so a test can resize it while the camera runs. zqUnreachableRegister is listed in
// no category and names a port that no node here defines, so it can be found but not accessed.
constexpr const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RegisterTest" VendorName="Varnholt" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1"
    MinorVersion="0" SubMinorVersion="0" ProductGuid="0" VersionGuid="0"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>TransportLayerControl</pFeature>
  </Category>
  <Category Name="TransportLayerControl" NameSpace="Standard">
    <pFeature>GenDCStreamingMode</pFeature>
    <pFeature>GenDCDescriptor</pFeature>
    <pFeature>GenDCFlowMappingTable</pFeature>
    <pFeature>zqSizedRegister</pFeature>
    <pFeature>zqWholeMemory</pFeature>
  </Category>
  <Enumeration Name="GenDCStreamingMode" NameSpace="Standard">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <pValue>GenDCStreamingModeReg</pValue>
  </Enumeration>
  <IntReg Name="GenDCStreamingModeReg">
    <Address>0xe000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Register Name="GenDCDescriptor" NameSpace="Standard">
    <Address>0xe100</Address><Length>12</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </Register>
  <Register Name="GenDCFlowMappingTable" NameSpace="Standard">
    <Address>0xe200</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </Register>
  <Register Name="zqSizedRegister">
    <Address>0xe300</Address><pLength>zqSizedRegisterLength</pLength><AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
  </Register>
  <IntReg Name="zqSizedRegisterLength">
    <Address>0xe004</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Register Name="zqWholeMemory">
    <Address>0</Address><Length>65536</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </Register>
  <Register Name="zqUnreachableRegister">
    <Address>0xe400</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>NoSuchPort</pPort>
  </Register>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";

// The description file is made once for the suite and named to Aravis before a test's camera
// starts, while the register contents are set again before each test, so no test depends on what
// another wrote.
class AravisRegisters : public FakeCameraTest {
 protected:
  // The fake camera reads the description named here when it starts.
  static void SetUpTestSuite() {
    GError* error = nullptr;
    const gint file = g_file_open_tmp("varnholt-registers-XXXXXX.xml", &descriptionFile_, &error);
    // Only the unique name is wanted from g_file_open_tmp: g_file_set_contents opens the path
    // itself, so the descriptor would otherwise leak.
    if (file >= 0) close(file);
    if (error == nullptr) g_file_set_contents(descriptionFile_, kDescription, -1, &error);
    // The message is evaluated only when the assertion fails, so a null error is not dereferenced
    // here.
    ASSERT_EQ(error, nullptr) << error->message;
    arv_set_fake_camera_genicam_filename(descriptionFile_);
  }
  static void TearDownTestSuite() {
    // The file name is a setting of the whole process; left in place, it would point cameras
    // started later at a deleted file.
    arv_set_fake_camera_genicam_filename(nullptr);
    if (descriptionFile_ != nullptr) g_remove(descriptionFile_);
    g_clear_pointer(&descriptionFile_, g_free);
  }

  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function. The wrapper stops this
    // one too, before it writes registers of a camera that may not be running.
    ASSERT_NO_FATAL_FAILURE(FakeCameraTest::SetUp());
    setBytes(kDescriptor, {0x00ff10ab, 0x7f800001, 0x00000000});
    setBytes(kFlowMappingTable, {0x01020304, 0x05060708});
  }

  // Words are stored big-endian: 0x00ff10ab is the bytes 00 ff 10 ab.
  void setBytes(uint32_t address, const std::vector<uint32_t>& words) {
    // Each word takes four addresses: the two words for kFlowMappingTable go to 0xe200 and 0xe204.
    for (size_t i = 0; i < words.size(); ++i) camera_.setReg(address + 4 * i, words[i]);
  }
  static std::string longText(ZQHandle property) {
    // Room for the longest register read here: 65536 bytes give 131072 digits and a terminating
    // NUL.
    std::vector<char> buffer(300000);
    uint64_t size = buffer.size();
    EXPECT_EQ(propReadString(property, buffer.data(), &size, nullptr, 0), 0) << lastErrorText();
    return buffer.data();
  }
  // Checks the code and also that the error text names the feature, so that a caller can tell
  // which write was refused.
  static void refused(ZQHandle property, const std::string& value, ZQResult code,
                      const char* name) {
    EXPECT_EQ(propWriteString(property, value.c_str(), 0), code) << lastErrorText();
    EXPECT_NE(lastErrorText().find(name), std::string::npos) << lastErrorText();
  }

  static inline gchar* descriptionFile_ = nullptr;
};

TEST_F(AravisRegisters, ReadAsHexadecimalTwoDigitsAByteFromTheCamera) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle descriptor = at(genICam_, "TransportLayerControl/GenDCDescriptor");
  int32_t type = 0, flags = 0;
  EXPECT_EQ(compGetType(descriptor, &type), 0);
  EXPECT_EQ(type, ZQ_TYPE_PROPERTY_STRING);
  EXPECT_EQ(compGetFlags(descriptor, &flags), 0);
  EXPECT_EQ(flags, ZQ_FLAG_READABLE);
  EXPECT_EQ(text(descriptor), "00ff10ab7f80000100000000") << "NUL bytes do not end the text";
  // Changes the third word, bytes 8 to 11, behind the driver's back. A cached value would still
  // end in 00000000.
  setBytes(kDescriptor + 8, {0xcafe0000});
  EXPECT_EQ(text(descriptor), "00ff10ab7f800001cafe0000") << "read from the camera each time";

  EXPECT_EQ(compGetFlags(feature("GenDCFlowMappingTable"), &flags), 0);
  EXPECT_EQ(flags, ZQ_FLAG_READABLE | ZQ_FLAG_WRITABLE);
  EXPECT_NE(feature("zqUnreachableRegister"), -1) << "filed in no category";
}

TEST_F(AravisRegisters, WrittenInEitherCaseAndReadBackInLowerCase) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle table = feature("GenDCFlowMappingTable");
  write(table, "DEADbeef00C0ffee");
  EXPECT_EQ(camera_.reg(kFlowMappingTable), 0xdeadbeefu);
  EXPECT_EQ(camera_.reg(kFlowMappingTable + 4), 0x00c0ffeeu);
  EXPECT_EQ(text(table), "deadbeef00c0ffee");
}

TEST_F(AravisRegisters, BadTextsAreRefusedAndTheCameraKeepsItsBytes) {
  ASSERT_NO_FATAL_FAILURE(open());
  // A bad digit or an odd count is reported ahead of a wrong length: 15 digits are an invalid
  // value, but 14 digits, a clean 7 bytes, are a size mismatch with the register's 8. The texts
  // with g, 0x and spaces are all 16 characters long, so only their characters can be at fault.
  // The descriptor's 24 digits fit its 12 bytes, which leaves the access mode as the reason.
  const struct {
    const char* name;
    std::string value;
    ZQResult code;
  } cases[] = {
      {"GenDCFlowMappingTable", "010203040506070", ZQ_ERR_INVALID_VALUE},  // half a byte
      {"GenDCFlowMappingTable", "01020304050607g8", ZQ_ERR_INVALID_VALUE},
      {"GenDCFlowMappingTable", "0x02030405060708", ZQ_ERR_INVALID_VALUE},
      {"GenDCFlowMappingTable", "01 02 03 04 05 6", ZQ_ERR_INVALID_VALUE},
      {"GenDCFlowMappingTable", "01020304050607", ZQ_ERR_SIZE_MISMATCH},
      {"GenDCFlowMappingTable", "010203040506070809", ZQ_ERR_SIZE_MISMATCH},
      {"GenDCFlowMappingTable", "", ZQ_ERR_SIZE_MISMATCH},
      {"GenDCDescriptor", "000000000000000000000000", ZQ_ERR_NO_WRITE_RIGHTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = \"" + c.value + "\"");
    refused(feature(c.name), c.value, c.code, c.name);
    // Read from the camera's memory and not through the driver, so a write that was refused only
    // after some bytes had gone out would show.
    EXPECT_EQ(camera_.reg(kFlowMappingTable), 0x01020304u);
    EXPECT_EQ(camera_.reg(kFlowMappingTable + 4), 0x05060708u);
    EXPECT_EQ(camera_.reg(kDescriptor), 0x00ff10abu);
  }
}

TEST_F(AravisRegisters, LengthFollowsTheCameraUpTo64KiB) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle sized = feature("zqSizedRegister");
  // With a length of 0 the empty text is the right size and is accepted, while the 8-byte table
  // refuses it.
  camera_.setReg(kSizedLength, 0);
  EXPECT_EQ(text(sized), "");
  write(sized, "");

  // GigE Vision writes whole 32-bit words: Aravis pads a shorter one with
  // whatever its buffer holds, so the lengths here are multiples of 4.
  camera_.setReg(kSizedLength, 4);
  write(sized, "a1b2c3d4");
  EXPECT_EQ(camera_.reg(kSized), 0xa1b2c3d4u);
  refused(sized, "a1b2c3d4e5f6a7b8", ZQ_ERR_SIZE_MISMATCH, "zqSizedRegister");

  // The fake camera cannot serve a read beyond its memory: the longest
  // register is all of it.
  const std::string whole = longText(feature("zqWholeMemory"));
  EXPECT_EQ(whole.size(), 2u * 65536);
  // Two digits a byte put address 0x48 (72) at offset 144; 14 digits cover the six letters and the
  // NUL after them.
  EXPECT_EQ(whole.substr(2 * kManufacturerName, 14), "41726176697300") << "Aravis";

  // One byte over the limit. The reading buffer is far too small as well, so the error text must
  // give the register's length.
  camera_.setReg(kSizedLength, 65537);
  char buffer[16] = {};
  uint64_t size = sizeof buffer;
  EXPECT_EQ(propReadString(sized, buffer, &size, nullptr, 0), ZQ_ERR_VALUE_TOO_LARGE);
  EXPECT_NE(lastErrorText().find("65537 bytes"), std::string::npos) << lastErrorText();
  // Exactly the 131074 digits that the register's length asks for, so the limit refuses it and not
  // a size mismatch.
  refused(sized, std::string(2 * 65537, '0'), ZQ_ERR_VALUE_TOO_LARGE, "zqSizedRegister");
  EXPECT_EQ(camera_.reg(kSized), 0xa1b2c3d4u);
}

TEST_F(AravisRegisters, CameraFailuresReachTheCaller) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle unreachable = feature("zqUnreachableRegister");
  char buffer[16] = {};
  uint64_t size = sizeof buffer;
  // Which code comes back is left open; the call must fail and its text must name the feature.
  EXPECT_NE(propReadString(unreachable, buffer, &size, nullptr, 0), 0);
  EXPECT_NE(lastErrorText().find("zqUnreachableRegister"), std::string::npos) << lastErrorText();
  EXPECT_NE(propWriteString(unreachable, "01020304", 0), 0);
  EXPECT_NE(lastErrorText().find("zqUnreachableRegister"), std::string::npos) << lastErrorText();
}

TEST_F(AravisRegisters, TheGenDCControlsBindInTheObjectLayer) {
  namespace acquire = zqPALVIX::acquire;
  acquire::DeviceManager manager;
  acquire::Device* device = manager.getDeviceBySerial(kSerial, 0, '*');
  ASSERT_NE(device, nullptr);
  const acquire::TransportLayerFeatures transport(device);
  ASSERT_TRUE(transport.GenDCStreamingMode.isValid());
  // Written by entry name: On has the value 1 in the description, which is what must arrive in the
  // register.
  transport.GenDCStreamingMode.writeS("On");
  EXPECT_EQ(camera_.reg(kStreamingMode), 1u);
  EXPECT_EQ(transport.GenDCStreamingMode.readS(), "On");

  ASSERT_TRUE(transport.GenDCDescriptor.isValid());
  EXPECT_FALSE(transport.GenDCDescriptor.isWritable());
  EXPECT_EQ(transport.GenDCDescriptor.readS(), "00ff10ab7f80000100000000");

  ASSERT_TRUE(transport.GenDCFlowMappingTable.isValid());
  transport.GenDCFlowMappingTable.writeS("1122334455667788");
  EXPECT_EQ(camera_.reg(kFlowMappingTable), 0x11223344u);
  EXPECT_EQ(transport.GenDCFlowMappingTable.readS(), "1122334455667788");
  // The first pair spells out its type because the loop deduces the element type from it; a bare
  // braced pair supplies none.
  for (const auto& [value, code] :
       {std::pair<const char*, ZQResult>{"11223344556677", ZQ_ERR_SIZE_MISMATCH},
        {"11223344556677zz", ZQ_ERR_INVALID_VALUE}}) {
    SCOPED_TRACE(value);
    try {
      transport.GenDCFlowMappingTable.writeS(value);
      // Without this, a write that was wrongly accepted would leave the try block unnoticed. It is
      // not fatal, so the next value is still tried.
      ADD_FAILURE() << "no exception";
    } catch (const acquire::PalvixAcquireException& e) {
      EXPECT_EQ(e.errorCode(), code);
    }
  }
  EXPECT_EQ(transport.GenDCFlowMappingTable.readS(), "1122334455667788");
}

}  // namespace
