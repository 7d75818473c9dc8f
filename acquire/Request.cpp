/*
 * Builds a request by finding its list in the driver and binding the property members to the
 * components below it by name. RequestData comes first: it allocates the buffer descriptor and
 * points a locator at the entry. Binding then moves a copy of that locator through "Info", the
 * optional "ChunkData" and "Image", so the order of the steps decides where each name is searched.
 * Request data and descriptor blocks are each counted by a plain integer and freed when the last
 * reference goes.
 */
#include "acquire/Request.h"

#include <stdexcept>

#include "acquire/Device.h"
#include "acquire/Exceptions.h"
#include "acquire/MemberBinding.h"

namespace zqPALVIX {
namespace acquire {

namespace {

// Whole names are compared, case included; a float with another name is not taken for a timer.
bool isChunkTimer(const std::string& name) {
  return name == "ChunkTimerValue" || name == "ChunkTimer";
}

bool isChunkCounter(const std::string& name) {
  return name == "ChunkCounterValue" || name == "ChunkCounter";
}

// A gain below "Gain<selector>" is indexed by the selector, any other by its list's name.
std::string gainSelector(const Component& gain) {
  // A list "GainRed" gives "Red", a list "Gain" gives an empty selector, and a list "Analog" gives
  // "Analog".
  static const std::string prefix = "Gain";
  const std::string listName = gain.parent().name();
  if (listName.compare(0, prefix.size(), prefix) == 0) return listName.substr(prefix.size());
  return listName;
}

}  // namespace

ImageBufferDesc::ImageBufferDesc(int32_t bufferCount) : block_(new Block) {
  const int32_t result = bufferDescAlloc(&block_->descriptor, bufferCount);
  if (result == 0) return;
  // The destructor does not run for an object whose constructor throws, so the block must be freed
  // before raising. The -1 stands in the handle's place, as no component is involved.
  delete block_;
  raiseError("zqPALVIX::acquire::ImageBufferDesc::ImageBufferDesc", 8190, result, -1);
}

// Shares the block without asking the driver for anything, so it cannot fail. The count is not
// atomic.
ImageBufferDesc::ImageBufferDesc(const ImageBufferDesc& other) noexcept : block_(other.block_) {
  ++block_->referenceCount;
}

ImageBufferDesc::~ImageBufferDesc() {
  // Only the last handle goes on: with two handles the first destructor takes the count from 2 to
  // 1 and leaves the descriptor alone.
  if (--block_->referenceCount > 0) return;
  if (block_->descriptor != nullptr) bufferDescRelease(&block_->descriptor);
  delete block_;
}

ZQImageBufferDesc* ImageBufferDesc::getBuffer() const noexcept { return block_->descriptor; }

// Members are set up in the order of their declaration, so the descriptor exists before any list
// is looked up; if a lookup throws, its destructor releases it. The device is dereferenced here
// and must not be null.
RequestData::RequestData(Device* device, int32_t requestNr)
    : requestNr(requestNr), bufferDesc(1), device(device), deviceLifetime(*device) {
  if (requestNr < 0) {
    locator.bindSearchBaseList(device, TDriverListType::Info, "CurrentRequestLayout");
  } else {
    listName = "Entry " + std::to_string(requestNr);
    locator.bindSearchBaseList(device, TDriverListType::Request, listName);
  }
  // -1 means that the entry has no such component; bufferParts then stays unbound and this is no
  // error.
  const int32_t parts = locator.findComponent("BufferParts");
  if (parts != -1) bufferParts = Component(parts);
}

// Walks depth first and appends to the lists, so positions follow the driver's order. An invalid
// start collects nothing.
void RequestData::collectChunkProperties(Component start) {
  for (Component component = start; component.isValid(); ++component) {
    const int32_t type = component.type();
    if (type == toUnderlying(TComponentKind::PropertyFloat)) {
      const std::string name = component.name();
      if (isChunkTimer(name)) {
        chunkTimers.emplace_back(component.handle());
      } else if (name == "ChunkGain") {
        chunkGains.emplace_back(component.handle());
        // The gain is appended first, so its position is the new size less one. For a repeated
        // selector emplace keeps the earlier position: with two gains for "Red" at 0 and 1, the
        // map stays at 0, though both are in chunkGains.
        gainSelectorIndex.emplace(gainSelector(component),
                                  static_cast<int32_t>(chunkGains.size() - 1));
      }
    } else if (type == toUnderlying(TComponentKind::PropertyInt64)) {
      if (isChunkCounter(component.name())) chunkCounters.emplace_back(component.handle());
    } else if (type == toUnderlying(TComponentKind::List)) {
      // Starting at the list's first child brings in its whole level, and through further calls
      // the levels below.
      collectChunkProperties(component.firstChild());
    }
  }
}

void Request::ReleaseData::operator()(RequestData* data) const noexcept {
  // The owning pointer gives up one reference rather than the object, so data that is still
  // referenced elsewhere outlives the Request.
  if (--data->referenceCount == 0) delete data;
}

Request::Request(Device* device, int32_t requestNr) {
  // Must come before RequestData is built, because its constructor dereferences the device.
  if (device == nullptr) throw std::invalid_argument("A request needs a device");
  data_.reset(new RequestData(device, requestNr));
  // data_ already owns the data here, so it is given back if binding throws.
  bindProperties();
}

Request::~Request() = default;

void Request::unlock() noexcept {
  // Test this before touching data_->device, which is a plain pointer and no longer usable once
  // the device has gone.
  if (data_->deviceLifetime.deviceGone()) return;
  requestUnlock(data_->device->driverHandle(), data_->requestNr);
}

void Request::bindProperties() {
  // A copy, so that the request's own locator keeps the entry as its search base.
  DeviceComponentLocator locator = data_->locator;
  // Kept because the locator moves on below, while both "Info" and "Image" have to be searched
  // from the entry.
  const int32_t entry = locator.searchBase();
  bindMembers(locator, {{Result, "Result"},
                        {State, "State"},
                        {BufferSizeFilled, "BufferSizeFilled"},
                        {PayloadType, "PayloadType"}});

  const int32_t info = locator.bindSearchBase(entry, "Info");
  data_->infoIterator = Component(info).firstChild();
  bindMembers(locator, {{FrameID, "FrameID"},
                        {FrameNr, "FrameNr"},
                        {ExposeStart_us, "ExposeStart_us"},
                        {ExposeTime_us, "ExposeTime_us"},
                        {TransferDelay_us, "TransferDelay_us"},
                        {Gain_dB, "Gain_dB"},
                        {TimeStamp_us, "TimeStamp_us"},
                        {SettingUsed, "SettingUsed"},
                        {ImageAverage, "ImageAverage"},
                        {VideoChannel, "VideoChannel"},
                        {CameraOutputUsed, "CameraOutputUsed"},
                        {LineCounter, "LineCounter"},
                        {MissingData_pc, "MissingData_pc"},
                        {IOStatesAtExposureStart, "IOStatesAtExposureStart"},
                        {IOStatesAtExposureEnd, "IOStatesAtExposureEnd"}});
  // Runs after the "Info" members are bound, since it may leave the locator at "ChunkData".
  bindChunkData(locator);
  // Back to "Info", or the next search would run below "ChunkData" whenever the entry has that
  // list.
  locator.bindSearchBase(info);
  const int32_t processingResults = locator.findComponent("ImageProcessingResults");
  // The list is optional; without it the iterator stays invalid.
  if (processingResults != -1) {
    data_->processingResultsIterator = Component(processingResults).firstChild();
  }

  // "Image" lies beside "Info", not below it, so the search starts again from the entry.
  locator.bindSearchBase(entry, "Image");
  bindMembers(locator, {{MemoryMode, "MemoryMode"},
                        {PixelFormat, "PixelFormat"},
                        {Data, "Data"},
                        {Size, "Size"},
                        {Footer, "Footer"},
                        {FooterSize, "FooterSize"},
                        {PixelPitch, "PixelPitch"},
                        {ChannelCount, "ChannelCount"},
                        {ChannelOffset, "ChannelOffset"},
                        {ChannelBitDepth, "ChannelBitDepth"},
                        {LinePitch, "LinePitch"},
                        {ChannelDesc, "ChannelDesc"},
                        {BytesPerPixel, "BytesPerPixel"},
                        {OffsetX, "OffsetX"},
                        {OffsetY, "OffsetY"},
                        {Width, "Width"},
                        {WidthTotal, "WidthTotal"},
                        {Height, "Height"},
                        {HeightTotal, "HeightTotal"},
                        {BayerMosaicParity, "BayerMosaicParity"}});
}

// Expects the locator's search base at "Info"; moves it to "ChunkData" when there is one.
void Request::bindChunkData(DeviceComponentLocator& locator) {
  const int32_t chunkData = locator.findComponent("ChunkData");
  // Returns with the search base unmoved; the chunk members stay unbound and the chunk lists
  // empty.
  if (chunkData == -1) return;
  locator.bindSearchBase(chunkData);
  bindMembers(locator, {{ChunkOffsetX, "ChunkOffsetX"},
                        {ChunkOffsetY, "ChunkOffsetY"},
                        {ChunkWidth, "ChunkWidth"},
                        {ChunkHeight, "ChunkHeight"},
                        {ChunkPixelFormat, "ChunkPixelFormat"},
                        {ChunkDynamicRangeMin, "ChunkDynamicRangeMin"},
                        {ChunkDynamicRangeMax, "ChunkDynamicRangeMax"},
                        {ChunkExposureTime, "ChunkExposureTime"},
                        {ChunkTimestamp, "ChunkTimestamp"},
                        {ChunkLineStatusAll, "ChunkLineStatusAll"},
                        {ChunkSequencerSetActive, "ChunkSequencerSetActive"},
                        {ChunkzqCustomIdentifier, "ChunkzqCustomIdentifier"}});
  RequestData& data = *data_;
  // Collecting appends, so it runs only while all three lists are empty. A second pass would add
  // every entry again.
  if (data.chunkCounters.empty() && data.chunkTimers.empty() && data.chunkGains.empty()) {
    // The walk covers the siblings of its start, so it begins at the first child; starting at
    // "ChunkData" itself would also take in the lists next to it.
    data.collectChunkProperties(Component(chunkData).firstChild());
  }
}

}  // namespace acquire
}  // namespace zqPALVIX
