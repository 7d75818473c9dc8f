/*
 * Plays the device side of a USB3 Vision camera from memory. Control packets enter through
 * answer(), which decodes them and passes reads and writes to access(), working on a list of
 * register regions the constructor lays out. A successful write ends in written(), which starts or
 * stops acquisition and drops the frame makers when the image settings may have changed; the next
 * use builds them again from the registers. nextFrame() takes the current maker and returns one
 * frame as leader, payload pieces and trailer. Two environment variables decide whether GenDC is
 * offered and which frames come out short.
 */
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace u3v_standin {
namespace {

// The letters appear in reverse in the number because it is sent lowest byte first: 0x55, 0x33,
// 0x56, 0x43 on the wire read as U, 3, V, C.
constexpr uint32_t kCommandPrefix = 0x43563355;  // "U3VC"
constexpr uint32_t kLeaderPrefix = 0x4C563355;   // "U3VL"
constexpr uint32_t kTrailerPrefix = 0x54563355;  // "U3VT"
// Set in the flags of a command whose sender wants a reply; answer() returns nothing for a command
// without it.
constexpr uint16_t kRequestAck = 1 << 14;
constexpr uint16_t kReadMemory = 0x0800;
constexpr uint16_t kWriteMemory = 0x0802;
// Prefix 4 bytes, flags 2, command 2, body length 2, request id 2. An acknowledgement has the same
// layout, with the status in place of the flags.
constexpr size_t kCommandHeader = 12;
// Includes the header, so one read can return at most 4096 - 12 = 4084 bytes. The same number is
// announced to the host in the SBRM.
constexpr uint32_t kMaxTransfer = 4096;  // of a command and of an acknowledgement

// Travels in bytes 4 and 5 of an acknowledgement; access() returns these values too.
enum Status : uint16_t {
  kSuccess = 0,
  kNotImplemented = 0x8001,
  kInvalidParameter = 0x8002,
  kInvalidAddress = 0x8003,
  kWriteProtect = 0x8004,
  kInvalidHeader = 0x800E,
};

constexpr uint16_t kPayloadImage = 0x0001;
constexpr uint16_t kPayloadGenDC = 0x1001;
// Larger than the fields nextFrame() fills in, which end at byte 40; the remaining bytes stay
// zero.
constexpr uint32_t kLeaderSize = 52;
constexpr uint32_t kTrailerSize = 32;

// Bootstrap register blocks and what lies in them.
constexpr uint64_t kAbrm = 0x0000;
// The blocks must not overlap, as access() takes the first region that holds an address. The
// spacing leaves room: the ABRM is 0x300 bytes long, the SBRM 0x48, the SIRM 0x30 and the manifest
// 72.
constexpr uint64_t kSbrm = 0x1000;
constexpr uint64_t kSirm = 0x2000;
constexpr uint64_t kManifest = 0x3000;
constexpr uint64_t kDescription = 0x10000;
namespace sirm {
// The order of these addresses matters: writable() opens the ranges from kControl to
// kRequiredPayload and from kMaxLeader to kEnd, so a register added inside either range can be
// written by the host.
constexpr uint64_t kInfo = kSirm + 0x00;
constexpr uint64_t kControl = kSirm + 0x04;
constexpr uint64_t kRequiredPayload = kSirm + 0x08;
constexpr uint64_t kRequiredLeader = kSirm + 0x10;
constexpr uint64_t kRequiredTrailer = kSirm + 0x14;
constexpr uint64_t kMaxLeader = kSirm + 0x18;
constexpr uint64_t kPayloadPiece = kSirm + 0x1C;
constexpr uint64_t kMaxTrailer = kSirm + 0x2C;
constexpr uint64_t kEnd = kSirm + 0x30;
}  // namespace sirm

constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Goes from the highest byte down, so the result is the same whatever the byte order of the
// machine: the two bytes 10 02 (hex) give 0x0210.
uint64_t getLe(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}
// Writes the lowest `bytes` bytes and drops what lies above them, so the caller has to pick a
// width the value fits.
void putLe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds one register node. `more` is inserted as it is, between address and access mode, so it
// must be complete XML elements. NoCache makes the host read the register each time, which matters
// for those the device changes itself.
std::string registers(const std::string& name, uint64_t address, const char* type,
                      const char* access, const std::string& more = "") {
  return "  <" + std::string(type) + " Name=\"" + name + "\"><Address>0x" +
         [&] {
           char hex[32];
           std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
           return std::string(hex);
         }() +
         "</Address>" + more + "<AccessMode>" + access +
         "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>" + "</" + type + ">\n";
}

// Four unsigned little-endian bytes, the form in which putLe() and getLe() handle these registers.
std::string intReg(const std::string& name, uint64_t address, const char* access) {
  return registers(name, address, "IntReg", access,
                   "<Length>4</Length><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>");
}

// The length of 64 matches the fields putString() fills: up to 63 characters and a closing zero.
std::string stringReg(const std::string& name, uint64_t address) {
  return registers(name, address, "StringReg", "RO", "<Length>64</Length>");
}

// The camera's own GenICam description; `descriptorSize` 0 leaves out every GenDC feature.
std::string description(uint32_t descriptorSize) {
  // The descriptor's size doubles as the switch, so a description with GenDC features always has a
  // length to give for the descriptor register.
  const bool genDC = descriptorSize > 0;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<RegisterDescription ModelName=\"VU-Sim-USB3\" VendorName=\"Varnholt\" "
      "ToolTip=\"Simulated USB3 Vision camera of the Varnholt tests\" StandardNameSpace=\"None\" "
      "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
      "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" "
      "VersionGuid=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
      "  <Category Name=\"Root\"><pFeature>DeviceControl</pFeature>"
      "<pFeature>ImageFormatControl</pFeature><pFeature>AcquisitionControl</pFeature>"
      "<pFeature>TransportLayerControl</pFeature></Category>\n"
      "  <Category Name=\"DeviceControl\"><pFeature>DeviceVendorName</pFeature>"
      "<pFeature>DeviceModelName</pFeature><pFeature>DeviceSerialNumber</pFeature></Category>\n"
      "  <Category Name=\"ImageFormatControl\"><pFeature>Width</pFeature>"
      "<pFeature>Height</pFeature><pFeature>PixelFormat</pFeature>"
      "<pFeature>PayloadSize</pFeature></Category>\n"
      "  <Category Name=\"AcquisitionControl\"><pFeature>AcquisitionStart</pFeature>"
      "<pFeature>AcquisitionStop</pFeature><pFeature>AcquisitionFrameRate</pFeature>"
      "</Category>\n"
      "  <Category Name=\"TransportLayerControl\">" +
      std::string(genDC ? "<pFeature>GenDCStreamingMode</pFeature>"
                          "<pFeature>GenDCDescriptor</pFeature>"
                        : "") +
      "</Category>\n" + stringReg("DeviceVendorName", kAbrm + 0x04) +
      stringReg("DeviceModelName", kAbrm + 0x44) + stringReg("DeviceSerialNumber", kAbrm + 0x144);
  // Each side is an Integer node on top of a plain register, which gives the place for minimum,
  // maximum and step. The limits are the constants access() checks against, so both change
  // together.
  for (const char* side : {"Width", "Height"}) {
    xml += "  <Integer Name=\"" + std::string(side) + "\"><pValue>" + side +
           "Register</pValue><Min>" + std::to_string(kMinSide) + "</Min><Max>" +
           std::to_string(kMaxSide) + "</Max><Inc>4</Inc></Integer>\n";
  }
  xml += intReg("WidthRegister", reg::kWidth, "RW") + intReg("HeightRegister", reg::kHeight, "RW");
  // The entry values are the two formats access() accepts; a new format needs an entry here and a
  // place in that check.
  xml += "  <Enumeration Name=\"PixelFormat\"><EnumEntry Name=\"Mono8\"><Value>" +
         std::to_string(kMono8) + "</Value></EnumEntry><EnumEntry Name=\"BayerRG8\"><Value>" +
         std::to_string(kBayerRG8) +
         "</Value></EnumEntry><pValue>PixelFormatRegister</pValue></Enumeration>\n" +
         intReg("PixelFormatRegister", reg::kPixelFormat, "RW") +
         "  <Integer Name=\"PayloadSize\"><pValue>PayloadSizeRegister</pValue></Integer>\n" +
         intReg("PayloadSizeRegister", reg::kPayloadSize, "RO");
  // The host runs a command by writing 1 to its register, but written() goes by the address alone
  // and doesn't look at the value.
  for (const char* command : {"AcquisitionStart", "AcquisitionStop"}) {
    xml += "  <Command Name=\"" + std::string(command) + "\"><pValue>" + command +
           "Register</pValue><CommandValue>1</CommandValue></Command>\n";
  }
  // The frame rate is an 8-byte floating-point register. Its limits of 1 and 1000 are written out
  // again in access() and have to be kept equal by hand.
  xml += intReg("AcquisitionStartRegister", reg::kAcquisitionStart, "WO") +
         intReg("AcquisitionStopRegister", reg::kAcquisitionStop, "WO") +
         "  <Float Name=\"AcquisitionFrameRate\"><pValue>FrameRateRegister</pValue><Min>1</Min>"
         "<Max>1000</Max><Unit>Hz</Unit></Float>\n" +
         registers("FrameRateRegister", reg::kFrameRate, "FloatReg", "RW",
                   "<Length>8</Length><Endianess>LittleEndian</Endianess>");
  // The length is put into the text once, at construction, so the descriptor has to keep its size
  // when refresh() rebuilds it for another format.
  if (genDC) {
    xml +=
        "  <Enumeration Name=\"GenDCStreamingMode\"><EnumEntry Name=\"Off\"><Value>0</Value>"
        "</EnumEntry><EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>"
        "<pValue>GenDCStreamingModeRegister</pValue></Enumeration>\n" +
        intReg("GenDCStreamingModeRegister", reg::kGenDCStreamingMode, "RW") +
        registers("GenDCDescriptor", reg::kGenDCDescriptor, "Register", "RO",
                  "<Length>" + std::to_string(descriptorSize) + "</Length>");
  }
  xml += "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return xml;
}

// Copies no closing zero: it relies on the block being zero-filled, and the cut at 63 characters
// leaves the last byte of a 64-byte field as the end of the string.
void putString(std::vector<uint8_t>& bytes, size_t offset, const char* text) {
  std::memcpy(bytes.data() + offset, text, std::min<size_t>(std::strlen(text), 63));
}

}  // namespace

// Manufacturer, model and serial are the constants the constructor also puts into the ABRM, so the
// host sees one identity by either way. An index without a string gives nullptr.
const char* usbString(uint8_t index) {
  switch (index) {
    case kManufacturerString:
      return kManufacturer;
    case kProductString:
      return kModel;
    case kSerialString:
      return kSerial;
    case kGuidString:
      return "VARNHOLT0U3V0001";
    default:
      return nullptr;
  }
}

Device::Device() {
  // Only the exact text "plain" turns GenDC off; an unset variable or another text leaves it on.
  const char* genicam = std::getenv("U3V_STANDIN_GENICAM");
  genDCDescription_ = genicam == nullptr || std::strcmp(genicam, "plain") != 0;
  // Text that doesn't start with a number becomes 0, which makerOf() takes as no short frames at
  // all.
  if (const char* every = std::getenv("U3V_STANDIN_SHORT_EVERY")) {
    shortEvery_ = std::strtoull(every, nullptr, 10);
  }
  // Taken from a maker for the default format, the same one the feature registers start with; 0
  // makes description() leave the GenDC nodes out.
  const uint32_t descriptorSize =
      genDCDescription_ ? static_cast<uint32_t>(FrameMaker({}, true).descriptor().size()) : 0;

  std::vector<uint8_t> abrm(0x300);
  putLe(&abrm[0x000], 0x00010000, 4);  // GenCP 1.0
  putString(abrm, 0x004, kManufacturer);
  putString(abrm, 0x044, kModel);
  putString(abrm, 0x084, "VU-Sim");
  putString(abrm, 0x0C4, "1.0");
  putString(abrm, 0x104, "simulated");
  putString(abrm, 0x144, kSerial);
  putLe(&abrm[0x1C4], 0x1, 8);  // user-defined name
  putLe(&abrm[0x1CC], 200, 4);  // response time, ms
  // The host finds the other blocks by following addresses: from here to the manifest and the
  // SBRM, and from the SBRM to the SIRM. Each one must equal the base of its region below.
  putLe(&abrm[0x1D0], kManifest, 8);
  putLe(&abrm[0x1D8], kSbrm, 8);
  putLe(&abrm[0x208], 0xFFFFFFFF, 4);  // little-endian
  putLe(&abrm[0x20C], 0xFFFFFFFF, 4);

  std::vector<uint8_t> sbrm(0x48);
  putLe(&sbrm[0x00], 0x00010000, 4);
  putLe(&sbrm[0x04], 0x2, 8);  // stream interface present
  putLe(&sbrm[0x14], kMaxTransfer, 4);
  putLe(&sbrm[0x18], kMaxTransfer, 4);
  putLe(&sbrm[0x1C], 1, 4);
  putLe(&sbrm[0x20], kSirm, 8);
  putLe(&sbrm[0x28], sirm::kEnd - kSirm, 4);
  putLe(&sbrm[0x40], 0x8, 4);  // SuperSpeed

  std::vector<uint8_t> sirmBytes(sirm::kEnd - kSirm);
  // The top byte holds the alignment as a power of two: 2^3 = 8 bytes.
  putLe(&sirmBytes[sirm::kInfo - kSirm], uint32_t{3} << 24, 4);  // 8-byte alignment
  // Leader and trailer have fixed sizes. The required payload size depends on the image settings,
  // so refresh() fills it in.
  putLe(&sirmBytes[sirm::kRequiredLeader - kSirm], kLeaderSize, 4);
  putLe(&sirmBytes[sirm::kRequiredTrailer - kSirm], kTrailerSize, 4);

  const std::string xml = description(descriptorSize);
  // An entry count of 8 bytes, then one entry of 64 bytes, which holds the address of the
  // description at offset 8 and its size at offset 16.
  std::vector<uint8_t> manifest(8 + 64);
  putLe(&manifest[0], 1, 8);
  manifest[8 + 3] = 1;  // file version 1.0.0; schema 0: plain XML
  putLe(&manifest[8 + 8], kDescription, 8);
  putLe(&manifest[8 + 16], xml.size(), 8);

  std::vector<uint8_t> features(reg::kFeaturesEnd - reg::kFeatures);
  const ImageFormat format;
  putLe(&features[reg::kWidth - reg::kFeatures], format.width, 4);
  putLe(&features[reg::kHeight - reg::kFeatures], format.height, 4);
  putLe(&features[reg::kPixelFormat - reg::kFeatures], format.pixelFormat, 4);
  const double rate = 30;
  std::memcpy(&features[reg::kFrameRate - reg::kFeatures], &rate, sizeof rate);

  regions_ = {{kAbrm, abrm},
              {kSbrm, sbrm},
              {kSirm, sirmBytes},
              {kManifest, manifest},
              {kDescription, std::vector<uint8_t>(xml.begin(), xml.end())},
              {reg::kFeatures, features}};
  // Has to stay the last region, because refresh() replaces the bytes of regions_.back(). The
  // zeros put in here only reserve the size until the call below.
  if (genDCDescription_)
    regions_.push_back({reg::kGenDCDescriptor, std::vector<uint8_t>(descriptorSize)});
  refresh();
}

// An empty result means that no reply is sent: the packet is too short, has another prefix or asks
// for no acknowledgement. Every other error is reported to the host in the status field.
std::vector<uint8_t> Device::answer(const uint8_t* packet, size_t size) {
  if (size < kCommandHeader || getLe(packet, 4) != kCommandPrefix) return {};
  const uint16_t flags = get16(packet + 4);
  const uint16_t command = get16(packet + 6);
  const uint16_t length = get16(packet + 8);
  const uint16_t id = get16(packet + 10);
  if ((flags & kRequestAck) == 0) return {};
  std::vector<uint8_t> ack(kCommandHeader);
  uint16_t status = kSuccess;
  const uint8_t* body = packet + kCommandHeader;
  // Checked before the body is touched, so the length tests below also guarantee that the bytes
  // they lead to are in the packet. The subtraction can't wrap, as shorter packets were turned
  // away above.
  if (length != size - kCommandHeader) {
    status = kInvalidHeader;
  } else if (command == kReadMemory) {
    // A read's body is 12 bytes: the address in 8, 2 that are ignored here, and the byte count in
    // the last 2.
    const size_t count = length == 12 ? get16(body + 10) : 0;
    if (length != 12 || count == 0 || count > kMaxTransfer - kCommandHeader) {
      status = kInvalidParameter;
    } else {
      std::vector<uint8_t> data(count);
      status = access(false, getLe(body, 8), data.data(), count);
      if (status == kSuccess) ack.insert(ack.end(), data.begin(), data.end());
    }
  } else if (command == kWriteMemory) {
    // The address takes 8 bytes, so a body of 8 or fewer has nothing to write.
    if (length <= 8) {
      status = kInvalidParameter;
    } else {
      std::vector<uint8_t> data(body + 8, body + length);
      status = access(true, getLe(body, 8), data.data(), data.size());
      // The reply to a write carries 4 more bytes, the last 2 giving the number of bytes written.
      // After a 4-byte write the reply is 16 bytes long and ends in 04 00; when the write is
      // refused the count stays 0.
      ack.resize(kCommandHeader + 4);
      if (status == kSuccess) putLe(&ack[kCommandHeader + 2], data.size(), 2);
    }
  } else {
    status = kNotImplemented;
  }
  putLe(&ack[0], kCommandPrefix, 4);
  putLe(&ack[4], status, 2);
  // A reply's code is the command's plus one, 0x0800 becoming 0x0801. The id is sent back
  // unchanged, so the host can match the reply to its request.
  putLe(&ack[6], command + 1, 2);
  putLe(&ack[8], ack.size() - kCommandHeader, 2);
  putLe(&ack[10], id, 2);
  return ack;
}

uint16_t Device::access(bool write, uint64_t address, uint8_t* data, size_t size) {
  auto region = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) {
    // The whole range must lie in one region; a transfer across two is refused. In the SIRM, 0x30
    // bytes long, 4 bytes at 0x202C just fit, since 0x2C + 4 = 0x30. Comparing with the base first
    // keeps the subtraction from wrapping.
    return address >= r.base && address - r.base + size <= r.bytes.size();
  });
  if (region == regions_.end()) return kInvalidAddress;
  uint8_t* at = region->bytes.data() + (address - region->base);
  if (!write) {
    refresh();
    std::memcpy(data, at, size);
    return kSuccess;
  }
  // Comes after the region search, so the host can tell a read-only register from an address that
  // doesn't exist. The value checks that follow return before the copy, so a refused value leaves
  // the old one in place.
  if (!writable(address, size)) return kWriteProtect;
  if (size == 4 && (address == reg::kWidth || address == reg::kHeight)) {
    const uint64_t side = getLe(data, 4);
    if (side < kMinSide || side > kMaxSide) return kInvalidParameter;
  }
  if (size == 4 && address == reg::kPixelFormat) {
    const uint64_t format = getLe(data, 4);
    if (format != kMono8 && format != kBayerRG8) return kInvalidParameter;
  }
  if (size == 4 && address == reg::kGenDCStreamingMode && getLe(data, 4) > 1) {
    return kInvalidParameter;
  }
  if (size == 8 && address == reg::kFrameRate) {
    double rate = 0;
    std::memcpy(&rate, data, sizeof rate);
    // Written as a negated range so that NaN is refused too: each comparison with it is false.
    // framePeriod() divides by this value.
    if (!(rate >= 1 && rate <= 1000)) return kInvalidParameter;
  }
  std::memcpy(at, data, size);
  // Has to follow the copy.
  written(address);
  return kSuccess;
}

// A write has to fit completely into one of the ranges, whose upper ends are exclusive. They are
// bounded by neighbouring registers, so moving or adding a register can change what the host may
// write.
bool Device::writable(uint64_t address, size_t size) const {
  const uint64_t end = address + size;
  auto within = [&](uint64_t from, uint64_t to) { return address >= from && end <= to; };
  return within(kAbrm + 0x184, kAbrm + 0x1C4) ||  // user-defined name
         within(kAbrm + 0x1E0, kAbrm + 0x1F0) ||  // configuration, heartbeat, message channel
         within(sirm::kControl, sirm::kRequiredPayload) || within(sirm::kMaxLeader, sirm::kEnd) ||
         within(reg::kWidth, reg::kPayloadSize) ||
         within(reg::kAcquisitionStart, reg::kGenDCStreamingMode) ||
         (genDCDescription_ && within(reg::kGenDCStreamingMode, reg::kFeaturesEnd));
}

void Device::written(uint64_t address) {
  if (address == reg::kAcquisitionStart) acquiring_ = true;
  if (address == reg::kAcquisitionStop) acquiring_ = false;
  // The makers are only dropped here; maker() and makerOf() build them again from the registers
  // when next asked. Both go together, as the short one takes its format from the regular one.
  if (address < reg::kPayloadSize || address == reg::kGenDCStreamingMode) {
    maker_.reset();
    shortMaker_.reset();
  }
}

// Gives 0 for an address that no region holds completely.
uint32_t Device::u32(uint64_t address) const {
  for (const Region& r : regions_) {
    if (address >= r.base && address - r.base + 4 <= r.bytes.size()) {
      return static_cast<uint32_t>(getLe(r.bytes.data() + (address - r.base), 4));
    }
  }
  return 0;
}

// Doesn't ask writable(), which is how the device updates registers that are read-only for the
// host. An address outside the regions is ignored.
void Device::setU64(uint64_t address, uint64_t value) {
  for (Region& r : regions_) {
    if (address >= r.base && address - r.base + 8 <= r.bytes.size()) {
      putLe(r.bytes.data() + (address - r.base), value, 8);
    }
  }
}

void Device::setU32(uint64_t address, uint32_t value) {
  for (Region& r : regions_) {
    if (address >= r.base && address - r.base + 4 <= r.bytes.size()) {
      putLe(r.bytes.data() + (address - r.base), value, 4);
    }
  }
}

uint32_t Device::sirmControl() const { return u32(sirm::kControl); }

// Built on first use and kept until written() drops it, so a reference to it must not be held
// across a write. Frames are GenDC only if the description offers it and the host has set the mode
// to 1.
FrameMaker& Device::maker() {
  if (!maker_) {
    const ImageFormat format{u32(reg::kWidth), u32(reg::kHeight), u32(reg::kPixelFormat)};
    maker_.emplace(format, genDCDescription_ && u32(reg::kGenDCStreamingMode) == 1);
  }
  return *maker_;
}

// The payload size is published twice, as the PayloadSize feature and in the SIRM, and both come
// from the same maker so that they agree.
void Device::refresh() {
  const FrameMaker& frames = maker();
  setU32(reg::kPayloadSize, static_cast<uint32_t>(frames.payloadSize()));
  setU64(sirm::kRequiredPayload, frames.payloadSize());
  // Rebuilt only when the format differs from the one last described. The maker used here has
  // GenDC on whatever the streaming mode, so the descriptor exists before the host switches the
  // mode on.
  if (genDCDescription_ && !(describedFormat_ && *describedFormat_ == frames.format())) {
    regions_.back().bytes = FrameMaker(frames.format(), true).descriptor();
    describedFormat_ = frames.format();
  }
}

std::chrono::nanoseconds Device::framePeriod() const {
  double rate = 30;
  for (const Region& r : regions_) {
    if (r.base == reg::kFeatures)
      std::memcpy(&rate, &r.bytes[reg::kFrameRate - reg::kFeatures], sizeof rate);
  }
  // A rate of 30 gives 33333333 ns. With the limits access() keeps, the result lies between 1 ms
  // and 1 s.
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(1e9 / rate)));
}

std::shared_ptr<std::vector<uint8_t>> Device::payloadBuffer(size_t size) {
  // A buffer the host has taken everything of is used again.
  for (auto& buffer : pool_) {
    // A count of 1 means that only the pool still holds the buffer. It comes back with the bytes
    // of an earlier frame in it.
    if (buffer.use_count() == 1 && buffer->size() == size) return buffer;
  }
  // Reached when no free buffer has the right size, as after a format change: the free ones are
  // let go, while those still being sent stay until a later call.
  pool_.erase(std::remove_if(pool_.begin(), pool_.end(),
                             [](const auto& buffer) { return buffer.use_count() == 1; }),
              pool_.end());
  pool_.push_back(std::make_shared<std::vector<uint8_t>>(size));
  return pool_.back();
}

const FrameMaker& Device::makerOf(uint64_t frameId) {
  FrameMaker& regular = maker();
  // Testing for 0 first also protects the remainder from a division by zero. With a value of 3,
  // the frames 3, 6, 9 and so on are short, and only while GenDC is streaming.
  if (!regular.genDC() || shortEvery_ == 0 || frameId % shortEvery_ != 0) return regular;
  if (!shortMaker_) shortMaker_.emplace(regular.format(), true, kMetadataBytes / 2);
  return *shortMaker_;
}

// Each call uses up a frame id, and acquiring_ is not looked at here, so it is for the caller to
// ask for frames only while the camera runs.
std::vector<DeviceTransfer> Device::nextFrame(uint64_t timestampNs) {
  const uint64_t id = nextFrameId_++;
  const FrameMaker& frames = makerOf(id);
  const ImageFormat& format = frames.format();
  auto leader = std::make_shared<std::vector<uint8_t>>(kLeaderSize);
  uint8_t* l = leader->data();
  putLe(l + 0, kLeaderPrefix, 4);
  putLe(l + 6, kLeaderSize, 2);
  putLe(l + 8, id, 8);
  putLe(l + 18, frames.genDC() ? kPayloadGenDC : kPayloadImage, 2);
  putLe(l + 20, timestampNs, 8);
  putLe(l + 28, format.pixelFormat, 4);
  putLe(l + 32, format.width, 4);
  putLe(l + 36, format.height, 4);

  auto payload = payloadBuffer(frames.payloadSize());
  frames.write(id, timestampNs, payload->data());

  auto trailer = std::make_shared<std::vector<uint8_t>>(kTrailerSize);
  uint8_t* t = trailer->data();
  putLe(t + 0, kTrailerPrefix, 4);
  putLe(t + 6, kTrailerSize, 2);
  putLe(t + 8, id, 8);
  putLe(t + 20, payload->size(), 8);
  // A GenDC frame reports 0 lines here; an image reports its height.
  putLe(t + 28, frames.genDC() ? 0 : format.height, 4);

  std::vector<DeviceTransfer> transfers = {{leader, 0, leader->size()}};
  // Pieces as large as the host asked for; a payload larger than what the host planned for
  // (it read the sizes before they changed) still goes out whole, in more pieces.
  const size_t piece = u32(sirm::kPayloadPiece) > 0 ? u32(sirm::kPayloadPiece) : payload->size();
  // A payload of 100 bytes in pieces of 40 goes out as 40, 40 and 20. When the host has set no
  // piece size the step is the whole payload, which also keeps it from being 0.
  for (size_t offset = 0; offset < payload->size(); offset += piece) {
    // Each piece shares ownership of the buffer, so payloadBuffer() can't hand it out again before
    // the last piece is released.
    transfers.push_back({payload, offset, std::min(piece, payload->size() - offset)});
  }
  transfers.push_back({trailer, 0, trailer->size()});
  return transfers;
}

}  // namespace u3v_standin
