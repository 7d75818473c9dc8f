// One capture request of the driver: the request-list entry "Entry <n>" (or
// the current request layout for number -1) with its result, frame
// information, chunk data and image buffer properties bound by name. The
// driver fills the values; a Request only reads them. The FunctionInterface
// creates and owns every Request.
#ifndef VARNHOLT_ACQUIRE_REQUEST_H
#define VARNHOLT_ACQUIRE_REQUEST_H

#include <zqDeviceManager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquire/Component.h"
#include "acquire/Device.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/Enums.h"
#include "acquire/Property.h"

namespace zqPALVIX {
namespace acquire {

// Handle to a driver image buffer descriptor; copies share it, and the last
// one releases it in the driver. Copy and destroy handles of one descriptor
// on one thread.
class ImageBufferDesc {
 public:
  // Allocates the descriptor with the driver. Throws PalvixAcquireException
  // when the driver refuses.
  explicit ImageBufferDesc(int32_t bufferCount);
  ImageBufferDesc(const ImageBufferDesc& other) noexcept;
  ImageBufferDesc& operator=(const ImageBufferDesc&) = delete;
  ~ImageBufferDesc();

  // The driver's descriptor; null once released. Never throws.
  ZQImageBufferDesc* getBuffer() const noexcept;

 private:
  struct Block {
    int32_t referenceCount = 1;
    ZQImageBufferDesc* descriptor = nullptr;
  };
  Block* block_;
};

// Reference-counted inner data of a Request.
struct RequestData {
  // Binds the request's list: "Entry <requestNr>" of the request list, or the
  // info list's "CurrentRequestLayout" for a negative number. Throws
  // PalvixAcquireException when the device cannot be opened, a lookup fails
  // or the descriptor cannot be allocated.
  RequestData(Device* device, int32_t requestNr);

  // Collects the chunk counters, timers and gains from start, its siblings
  // and every list below them. Throws PalvixAcquireException when a driver
  // query fails.
  void collectChunkProperties(Component start);

  // "Entry <n>"; empty for the current request layout.
  std::string listName;
  int32_t requestNr;
  ImageBufferDesc bufferDesc;
  Device* device;
  // A request handle may keep the request past the device.
  DeviceLifetime deviceLifetime;
  // Its search base is the request's entry.
  DeviceComponentLocator locator;
  Component bufferParts;
  Component infoIterator;
  Component processingResultsIterator;
  std::vector<EnumPropertyI64> chunkCounters;
  std::vector<EnumPropertyF<double>> chunkTimers;
  std::vector<EnumPropertyF<double>> chunkGains;
  // Gain selector ("All", "Red", ...) -> position in chunkGains.
  std::map<std::string, int32_t> gainSelectorIndex;
  int32_t referenceCount = 1;
};

class Request {
 public:
  // Binds the request's entry and every property below it; names the entry
  // lacks stay unbound. Throws PalvixAcquireException when a driver query
  // fails (the entry has no "Info" list, for example) and
  // std::invalid_argument for a null device. Called on the thread that
  // updates the FunctionInterface.
  Request(Device* device, int32_t requestNr);
  // Neither unlocks nor resets the driver request.
  virtual ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The number given to the constructor. Never throws; any thread.
  int32_t number() const noexcept { return data_->requestNr; }
  // Bindings, chunk lists and descriptor. Never throws; any thread.
  const RequestData& data() const noexcept { return *data_; }
  // Hands the request back to the driver; its result is ignored. Once the
  // device has gone, the driver is closed and this does nothing. Never
  // throws; the thread that holds the request.
  void unlock() noexcept;

 private:
  void bindProperties();
  void bindChunkData(DeviceComponentLocator& locator);

  struct ReleaseData {
    void operator()(RequestData* data) const noexcept;
  };
  std::unique_ptr<RequestData, ReleaseData> data_;

 public:
  // Entry.
  EnumPropertyI<TRequestResult> Result;
  EnumPropertyI<TRequestState> State;
  EnumPropertyI64 BufferSizeFilled;
  EnumPropertyI<TPayloadType> PayloadType;
  // "Info".
  EnumPropertyI64 FrameID;
  EnumPropertyI64 FrameNr;
  EnumPropertyI<int> ExposeStart_us;
  EnumPropertyI<int> ExposeTime_us;
  EnumPropertyI<int> TransferDelay_us;
  EnumPropertyF<double> Gain_dB;
  EnumPropertyI64 TimeStamp_us;
  EnumPropertyI<int> SettingUsed;
  EnumPropertyF<double> ImageAverage;
  EnumPropertyI<int> VideoChannel;
  EnumPropertyI<TCameraOutput> CameraOutputUsed;
  EnumPropertyI<int> LineCounter;
  EnumPropertyF<double> MissingData_pc;
  EnumPropertyI<int> IOStatesAtExposureStart;
  EnumPropertyI<int> IOStatesAtExposureEnd;
  // "ChunkData" below "Info"; unbound when the entry has none.
  EnumPropertyI64 ChunkOffsetX;
  EnumPropertyI64 ChunkOffsetY;
  EnumPropertyI64 ChunkWidth;
  EnumPropertyI64 ChunkHeight;
  EnumPropertyI64 ChunkPixelFormat;
  EnumPropertyI64 ChunkDynamicRangeMin;
  EnumPropertyI64 ChunkDynamicRangeMax;
  EnumPropertyF<double> ChunkExposureTime;
  EnumPropertyI64 ChunkTimestamp;
  EnumPropertyI64 ChunkLineStatusAll;
  EnumPropertyI64 ChunkSequencerSetActive;
  EnumPropertyI64 ChunkzqCustomIdentifier;
  // "Image".
  EnumPropertyI<TRequestImageMemoryMode> MemoryMode;
  EnumPropertyI<TImageBufferPixelFormat> PixelFormat;
  PropertyPtr Data;
  EnumPropertyI<int> Size;
  PropertyPtr Footer;
  EnumPropertyI<int> FooterSize;
  EnumPropertyI<int> PixelPitch;
  EnumPropertyI<int> ChannelCount;
  EnumPropertyI<int> ChannelOffset;
  EnumPropertyI<int> ChannelBitDepth;
  EnumPropertyI<int> LinePitch;
  PropertyS ChannelDesc;
  EnumPropertyI<int> BytesPerPixel;
  EnumPropertyI<int> OffsetX;
  EnumPropertyI<int> OffsetY;
  EnumPropertyI<int> Width;
  EnumPropertyI<int> WidthTotal;
  EnumPropertyI<int> Height;
  EnumPropertyI<int> HeightTotal;
  EnumPropertyI<TBayerMosaicParity> BayerMosaicParity;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_REQUEST_H
