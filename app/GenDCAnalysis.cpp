/*
 * Prints the structure of a captured GenDC container and offers its 2D image parts to a display
 * callback until one is shown. Control runs from walkGenDCContainer through the container header
 * and the component offset table into ComponentWalk, which goes from component to part to image
 * pixels. Captured data is read through GenDCBytes windows, so an offset or count found in the
 * data is checked against the captured size before it is followed. Component, part and pixel
 * offsets all count from the start of the container, not from the header that holds them. A
 * damaged component or part is reported and skipped, while a damaged container header ends the
 * walk.
 */
#include "app/GenDCAnalysis.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

namespace containerField = genDCField::container;
namespace componentField = genDCField::component;
namespace partField = genDCField::part;
using genDCField::kOffsetEntrySize;

// The fixed part of a component header ends where its part offset table begins: 48 bytes, the last
// two of them PartCount at 46.
constexpr uint64_t kComponentHeaderFixedSize = componentField::kPartOffsets;
// Every part header is read through its HeaderSize field, a 2D image part's through PaddingY.
constexpr uint64_t kPartTypeFieldsSize = partField::kHeaderSize + sizeof(uint32_t);
// 50 + 2 = 52 bytes, counted from the start of the part header, so this range includes the 8 bytes
// of kPartTypeFieldsSize.
constexpr uint64_t kImagePartFieldsSize = partField::kPaddingY + sizeof(uint16_t);
constexpr uint16_t kImagePartType = 0x4200;

// Words are printed in table order, and each carries its own trailing space because the printing
// loop adds no separator.
constexpr std::pair<uint16_t, const char*> kVariableFieldWords[] = {
    {0x0001, "DataSize "},       {0x0002, "SizeX "},           {0x0004, "SizeY "},
    {0x0008, "RegionOffset "},   {0x0010, "Format "},          {0x0020, "Timestamp "},
    {0x0040, "ComponentCount "}, {0x0080, "ComponentInvalid "}};
// The bits that have no entry in kVariableFieldWords; a bit given a word there must be cleared
// here, or it would be printed as Reserved too.
constexpr uint16_t kReservedVariableFields = 0xFF00;

// One printf-style line, flushed like every stream line.
__attribute__((format(printf, 2, 3))) void printFormatted(std::FILE* file, const char* format,
                                                          ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fflush(file);
}

// Decodes fields on each call from a borrowed window that must start at the component header and
// span kComponentHeaderFixedSize bytes; on a shorter window the accessors throw std::out_of_range.
class ComponentHeader {
 public:
  explicit ComponentHeader(const GenDCBytes& header) : header_(header) {}
  uint16_t headerType() const { return header_.u16(componentField::kHeaderType); }
  uint16_t flags() const { return header_.u16(componentField::kFlags); }
  // Reads just the first byte of the two-byte Flags field. The field is little-endian, so that
  // byte holds the low bits, kInvalid among them, whatever the host's byte order.
  bool markedInvalid() const {
    return (header_.u8(componentField::kFlags) & componentField::kInvalid) != 0;
  }
  uint32_t headerSize() const { return header_.u32(componentField::kHeaderSize); }
  uint16_t groupId() const { return header_.u16(componentField::kGroupId); }
  uint16_t sourceId() const { return header_.u16(componentField::kSourceId); }
  uint16_t regionId() const { return header_.u16(componentField::kRegionId); }
  uint16_t partCount() const { return header_.u16(componentField::kPartCount); }

 private:
  GenDCBytes header_;
};

// Limited to the fields that parts of every type share, so a window of kPartTypeFieldsSize bytes
// is enough before the type is known.
class PartHeader {
 public:
  explicit PartHeader(const GenDCBytes& header) : header_(header) {}
  uint16_t headerType() const { return header_.u16(partField::kHeaderType); }
  uint16_t flags() const { return header_.u16(partField::kFlags); }
  uint32_t headerSize() const { return header_.u32(partField::kHeaderSize); }

 private:
  GenDCBytes header_;
};

// Valid only for a part whose type is kImagePartType, on a window of kImagePartFieldsSize bytes.
// The window starts at the part header itself, so the partField offsets apply unchanged.
class ImagePartHeader {
 public:
  explicit ImagePartHeader(const GenDCBytes& header) : header_(header) {}
  uint32_t format() const { return header_.u32(partField::kFormat); }
  uint64_t dataSize() const { return header_.u64(partField::kDataSize); }
  uint64_t dataOffset() const { return header_.u64(partField::kDataOffset); }
  uint32_t sizeX() const { return header_.u32(partField::kSizeX); }
  uint32_t sizeY() const { return header_.u32(partField::kSizeY); }
  uint16_t paddingY() const { return header_.u16(partField::kPaddingY); }

 private:
  GenDCBytes header_;
};

// PFNC codes keep the bits a pixel occupies in bits 16 to 23: Mono8, 0x01080001, gives 8. The
// result is 64 bits wide so that multiplying it by a 32-bit width cannot overflow.
uint64_t bitsPerPixel(uint32_t format) { return (format >> 16) & 0xFF; }

// Where an image part's pixels lie, or, without them, what its format line says about it.
struct PixelPlacement {
  std::optional<ImagePixels> pixels;
  // Points to a string literal, so nobody frees it; empty when pixels are present.
  const char* missing;
};

// Walks the components of one container and remembers whether an image part was shown.
class ComponentWalk {
 public:
  ComponentWalk(const GenDCBytes& container, const GenDCContainerHeader& header, bool preliminary,
                const ImagePartSink& showImagePart, const WalkOutput& output)
      : container_(container),
        mayHoldInvalid_(header.mayHoldInvalidComponents()),
        preliminary_(preliminary),
        showImagePart_(showImagePart),
        out_(output.stream),
        file_(output.file) {}

  void walkComponent(uint32_t component, uint64_t offset);

 private:
  void walkParts(uint32_t component, uint64_t headerOffset, uint16_t partCount);
  void walkPart(uint32_t component, uint32_t part, uint64_t offset);
  void walkImagePart(uint32_t component, uint32_t part, const ImagePartHeader& image);
  const char* offerImagePart(const ImagePartHeader& image);
  PixelPlacement placePixels(const ImagePartHeader& image) const;
  bool pixelDataInside(const ImagePartHeader& image, uint64_t linePitch) const;

  // A copy of the window, not of the bytes: the captured buffer must stay in place for the whole
  // walk.
  GenDCBytes container_;
  bool mayHoldInvalid_;
  bool preliminary_;
  // Held by reference, so the sink must outlive this object; walkComponents keeps the walk as a
  // local for that reason.
  const ImagePartSink& showImagePart_;
  std::ostream& out_;
  std::FILE* file_;
  // Set only by an outcome of Shown, so a refused part leaves the next one its chance. It is never
  // reset, which limits the container to one shown part.
  bool partShown_ = false;
};

void ComponentWalk::walkComponent(uint32_t component, uint64_t offset) {
  const auto bytes = container_.window(offset, kComponentHeaderFixedSize);
  if (!bytes) {
    out_ << "   Component " << component
         << " header reaches outside the captured data - skipping this component." << std::endl;
    return;
  }
  const ComponentHeader header(*bytes);
  // A component's own mark counts only if the container header announces that invalid components
  // may occur; without that announcement the mark is ignored and the parts are walked.
  const bool invalid = mayHoldInvalid_ && header.markedInvalid();
  printFormatted(file_, "   [component %u] type: 0x%04x, flags: 0x%04x%s, size: %u\n", component,
                 header.headerType(), header.flags(), invalid ? " INVALID" : "",
                 header.headerSize());
  printFormatted(file_,
                 "   [component %u] source id: 0x%04x, group id: 0x%04x, region id: 0x%04x\n",
                 component, header.sourceId(), header.groupId(), header.regionId());
  // The header lines are already out at this point, so an invalid component is still described;
  // just its parts are left alone.
  if (invalid) {
    out_ << "   Component " << component << " is marked as INVALID - skipping parse of all parts."
         << std::endl;
    return;
  }
  walkParts(component, offset, header.partCount());
}

void ComponentWalk::walkParts(uint32_t component, uint64_t headerOffset, uint16_t partCount) {
  // headerOffset lies inside the captured data, so the sum cannot overflow.
  const auto table =
      container_.window(headerOffset + kComponentHeaderFixedSize, partCount * kOffsetEntrySize);
  // The table is checked as a whole, so one entry beyond the captured data drops all parts. With
  // partCount 3 it needs 24 bytes after the 48-byte header. A partCount of 0 gives an empty
  // window, and the loop below does nothing.
  if (!table) {
    out_ << "   Component " << component
         << " part offset table reaches outside the captured data - skipping parse of all "
            "parts."
         << std::endl;
    return;
  }
  for (uint32_t part = 0; part < partCount; ++part) {
    walkPart(component, part, table->u64(part * kOffsetEntrySize));
  }
}

void ComponentWalk::walkPart(uint32_t component, uint32_t part, uint64_t offset) {
  // Asks for 8 bytes only, so that a short part of another type near the end of the data can still
  // be listed.
  const auto bytes = container_.window(offset, kPartTypeFieldsSize);
  if (!bytes) {
    out_ << "   [component " << component << "][part " << part
         << "] header reaches outside the captured data - skipping this part." << std::endl;
    return;
  }
  const PartHeader header(*bytes);
  printFormatted(file_, "   [component %u][part %u] type: 0x%04x, flags: 0x%04x, size: %u\n",
                 component, part, header.headerType(), header.flags(), header.headerSize());
  // Tested after the header line, so each part of a preliminary container is listed, followed by
  // this notice, but no image fields are read and nothing reaches the display.
  if (preliminary_) {
    out_ << "   The container is marked as PRELIMINARY - skipping parse of all parts." << std::endl;
    return;
  }
  if (header.headerType() != kImagePartType) return;
  // A second, wider window from the same offset, now that the type promises the image fields.
  const auto imageBytes = container_.window(offset, kImagePartFieldsSize);
  if (!imageBytes) {
    out_ << "   [component " << component << "][part " << part
         << "] image header reaches outside the captured data - skipping this part." << std::endl;
    return;
  }
  walkImagePart(component, part, ImagePartHeader(*imageBytes));
}

void ComponentWalk::walkImagePart(uint32_t component, uint32_t part, const ImagePartHeader& image) {
  // Begun with printf, ended through the stream, which shares stdout's buffer while synced.
  std::fprintf(file_, "   [component %u][part %u] format: 0x%08x, %ux%u", component, part,
               image.format(), image.sizeX(), image.sizeY());
  // Once a part has been shown, later image parts get their format line alone: the sink is not
  // called again and no suffix explains it.
  const char* suffix = partShown_ ? "" : offerImagePart(image);
  out_ << suffix << std::endl;
}

// Returns what the format line still needs after its size. A part without usable pixels is
// offered all the same: that the display cannot show its format comes first.
const char* ComponentWalk::offerImagePart(const ImagePartHeader& image) {
  const PixelPlacement placement = placePixels(image);
  switch (showImagePart_(placement.pixels, image.format(), image.sizeX(), image.sizeY())) {
    case ImagePartOutcome::Shown:
      partShown_ = true;
      return "";
    case ImagePartOutcome::UnsupportedFormat:
      return " (unsupported by display)";
    case ImagePartOutcome::NoPixels:
      return placement.missing;
  }
  // Reached only if the sink returns a value outside the enumerators. Leaving out a default case
  // lets the compiler warn when an outcome is added but not handled.
  return "";
}

PixelPlacement ComponentWalk::placePixels(const ImagePartHeader& image) const {
  // Guards the next calculation: SizeY is its divisor, and a PaddingY larger than DataSize would
  // wrap the unsigned subtraction.
  if (image.sizeY() == 0 || image.dataSize() < image.paddingY()) {
    return {std::nullopt, " (no image lines)"};
  }
  // The pitch is derived from the sizes, not read from a field, so it includes any padding at line
  // ends. DataSize 2080 with PaddingY 32 and SizeY 2 gives (2080 - 32) / 2 = 1024 bytes per line.
  const uint64_t linePitch = (image.dataSize() - image.paddingY()) / image.sizeY();
  if (!pixelDataInside(image, linePitch)) {
    return {std::nullopt, " (pixel data lies outside the captured data)"};
  }
  // Points into the captured buffer without copying. pixelDataInside has already limited linePitch
  // to 32 bits, so the cast loses nothing.
  return {ImagePixels{container_.begin() + image.dataOffset(), static_cast<uint32_t>(linePitch)},
          ""};
}

// linePitch * SizeY cannot overflow: it is at most DataSize - PaddingY.
bool ComponentWalk::pixelDataInside(const ImagePartHeader& image, uint64_t linePitch) const {
  // Bits are rounded up to whole bytes: 5 pixels of 12 bits are 60 bits, and (60 + 7) / 8 = 8
  // bytes.
  const uint64_t lineBytes = (image.sizeX() * bitsPerPixel(image.format()) + 7) / 8;
  // A pitch shorter than one line of pixels is refused too, because a reader taking SizeX pixels
  // from the last line would run past the range checked here.
  return linePitch <= UINT32_MAX && lineBytes <= linePitch &&
         container_.contains(image.dataOffset(), linePitch * image.sizeY());
}

// Null data or a negative size becomes an empty window, so the walk ends at the header check
// instead of following the pointer.
uint64_t capturedBytes(const void* data, int64_t capturedSize) {
  if (data == nullptr || capturedSize < 0) return 0;
  return static_cast<uint64_t>(capturedSize);
}

void printCaptureLine(std::FILE* file, const void* data, int64_t capturedSize) {
  const std::string sizeText = std::to_string(capturedSize);
  // Adds as integers because data may be null and capturedSize negative, where pointer arithmetic
  // would be undefined. The address printed is one past the last captured byte.
  const auto* end = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(data) +
                                                  static_cast<uint64_t>(capturedSize));
  printFormatted(
      file,
      "A GenDC Container has been captured! Start parsing it at '%p', but don't read beyond '%p' "
      "because the full GenDC container size is reported as %s bytes!\n",
      data, end, sizeText.c_str());
}

bool descriptorFits(const GenDCContainerHeader& header, int64_t capturedSize,
                    const FrameIdReader& readFrameId, std::ostream& out) {
  const uint64_t descriptorSize = header.descriptorSize();
  // Cannot turn a negative size into a huge one: the caller has a header by now, which takes at
  // least kJudgedSize captured bytes.
  const auto capturedUnsigned = static_cast<uint64_t>(capturedSize);
  if (descriptorSize <= capturedUnsigned) return true;
  // Read before printing so that a failing read leaves no half line behind.
  const int64_t frameId = readFrameId();
  out << "ERROR: Received a GenDC container descriptor for block " << frameId
      << ", that claims to be larger (" << descriptorSize
      << " bytes) than the total amount of data captured (" << capturedUnsigned << ")."
      << std::endl;
  return false;
}

void printContainerHeader(std::FILE* file, const GenDCContainerHeader& header) {
  printFormatted(file, "   signature: 0x%08x, Version: %u.%u.%u\n", header.signature(),
                 unsigned{header.versionMajor()}, unsigned{header.versionMinor()},
                 unsigned{header.versionSubMinor()});
  printFormatted(file, "   type: 0x%04x, flags: 0x%04x, size: %u\n", header.headerType(),
                 header.flags(), header.headerSize());
}

void walkComponents(const GenDCBytes& container, const GenDCContainerHeader& header,
                    uint32_t componentCount, bool preliminary, const ImagePartSink& showImagePart,
                    const WalkOutput& output) {
  // The whole table is inside the data before the first entry is read, so the component count
  // cannot drive the loop beyond what was captured.
  const auto table = header.componentOffsetTable();
  if (!table) {
    output.stream << "   The component offset table reaches outside the captured data - skipping "
                     "parse of all components."
                  << std::endl;
    return;
  }
  // One walk serves all components, since partShown_ has to carry over from one to the next.
  ComponentWalk walk(container, header, preliminary, showImagePart, output);
  for (uint32_t component = 0; component < componentCount; ++component) {
    walk.walkComponent(component, table->u64(component * kOffsetEntrySize));
  }
}

}  // namespace

// Keeps a pointer to byteOrder, and window() passes it on, so both the byte order and the bytes
// must outlive every window derived from this one.
GenDCBytes::GenDCBytes(const uint8_t* begin, uint64_t size, const HostByteOrder& byteOrder)
    : begin_(begin), size_(size), byteOrder_(&byteOrder) {}

bool GenDCBytes::contains(uint64_t offset, uint64_t length) const {
  // Compares with the space left instead of adding, because offset + length could wrap. With size
  // 100, offset 96 and length 8, 8 <= 4 fails. An empty range at offset 100 still counts as
  // inside.
  return offset <= size_ && length <= size_ - offset;
}

std::optional<GenDCBytes> GenDCBytes::window(uint64_t offset, uint64_t length) const {
  if (!contains(offset, length)) return std::nullopt;
  // Offsets in the new window count from its own start, and its end becomes the new limit even if
  // more captured bytes follow.
  return GenDCBytes(begin_ + offset, length, *byteOrder_);
}

template <typename T>
T GenDCBytes::field(uint64_t offset) const {
  if (!contains(offset, sizeof(T))) throw std::out_of_range("GenDC field outside the window");
  // loadNative copies the bytes, so the field needs no alignment. The bytes 00 42 load as 0x4200
  // on a little-endian host and stay so; a big-endian host loads 0x0042 and toHostOrder swaps it
  // to 0x4200.
  return byteOrder_->toHostOrder(byteOrder_->loadNative<T>(begin_ + offset));
}

// Does not go through field(): a single byte has no order to convert, and HostByteOrder's byte
// reversal rejects 8-bit types at compile time.
uint8_t GenDCBytes::u8(uint64_t offset) const {
  if (!contains(offset, 1)) throw std::out_of_range("GenDC field outside the window");
  return begin_[offset];
}

uint16_t GenDCBytes::u16(uint64_t offset) const { return field<uint16_t>(offset); }
uint32_t GenDCBytes::u32(uint64_t offset) const { return field<uint32_t>(offset); }
uint64_t GenDCBytes::u64(uint64_t offset) const { return field<uint64_t>(offset); }

std::optional<GenDCContainerHeader> GenDCContainerHeader::at(const GenDCBytes& container) {
  // 52 bytes are enough for every plain accessor of the header. ComponentCount occupies the next
  // four, which is why it has its own check and returns an optional.
  if (!container.contains(0, kJudgedSize)) return std::nullopt;
  return GenDCContainerHeader(container);
}

std::optional<uint32_t> GenDCContainerHeader::componentCount() const {
  if (!container_.contains(containerField::kComponentCount, sizeof(uint32_t))) return std::nullopt;
  return container_.u32(containerField::kComponentCount);
}

std::optional<GenDCBytes> GenDCContainerHeader::componentOffsetTable() const {
  const std::optional<uint32_t> count = componentCount();
  if (!count) return std::nullopt;
  // The multiplication is done in 64 bits, so no 32-bit count can overflow it. A count of 3 asks
  // for 24 bytes from offset 56, so at least 80 captured bytes.
  return container_.window(containerField::kComponentOffsets, *count * kOffsetEntrySize);
}

bool GenDCContainerHeader::reportPreliminaryData(std::ostream& out) const {
  const uint16_t fields = variableFields();
  if (fields == 0) return false;
  out << "   The container includes preliminary data - the following information may change:"
      << std::endl;
  out << "       ";
  // Several bits may be set at once: 0x0006 prints "SizeX SizeY ".
  for (const auto& [bit, word] : kVariableFieldWords) {
    if ((fields & bit) != 0) out << word;
  }
  if ((fields & kReservedVariableFields) != 0) out << "Reserved ";
  out << std::endl;
  return true;
}

void walkGenDCContainer(const void* data, int64_t capturedSize, const HostByteOrder& byteOrder,
                        const FrameIdReader& readFrameId, const ImagePartSink& showImagePart,
                        const WalkOutput& output) {
  std::ostream& out = output.stream;
  printCaptureLine(output.file, data, capturedSize);
  // The window spans the captured bytes, not DescriptorSize, because pixel data is looked up
  // through it as well.
  const GenDCBytes container(static_cast<const uint8_t*>(data), capturedBytes(data, capturedSize),
                             byteOrder);
  const auto header = GenDCContainerHeader::at(container);
  if (!header) {
    out << "ERROR: The GenDC container header (" << GenDCContainerHeader::kFixedSize
        << " bytes) reaches outside the captured data (" << capturedSize << " bytes)." << std::endl;
    return;
  }
  // Comes before any header line is printed, so a container with an impossible descriptor size
  // yields only the error.
  if (!descriptorFits(*header, capturedSize, readFrameId, out)) return;
  printContainerHeader(output.file, *header);
  const std::optional<uint32_t> componentCount = header->componentCount();
  if (!componentCount) {
    out << "   The component count lies outside the captured data - skipping parse of all "
           "components."
        << std::endl;
    return;
  }
  if (*componentCount == 0) {
    out << "   The container apparently includes no components whatsoever, so trying to "
           "parse it would be futile!"
        << std::endl;
    return;
  }
  if (header->mayHoldInvalidComponents()) {
    out << "   The container might contain at least one invalid component." << std::endl;
  }
  // Prints its notice ahead of the component lines it refers to; the result then makes walkPart
  // stop after each part's header line.
  const bool preliminary = header->reportPreliminaryData(out);
  walkComponents(container, *header, *componentCount, preliminary, showImagePart, output);
}
