/*
 * Holds the table of properties that make up a request entry and builds entries from it.
 * buildRequestEntry walks the table in order, leaves out the sections the shape does not ask for,
 * creates the nested lists on the way and then appends the part lists. entryFieldPath searches the
 * same table, so a value's path and the place where it is built cannot drift apart. Both tables
 * are made on first use and stay unchanged afterwards.
 */
#include "acquisition/RequestEntry.h"

#include <map>
#include <stdexcept>

#include "acquisition/RequestValues.h"
#include "core/ComponentStore.h"
#include "gendc/PixelFormat.h"

namespace zq {
namespace {

using F = EntryField;
constexpr EntrySection kAlways = EntrySection::Always;
constexpr EntrySection kChunks = EntrySection::ChunkData;
constexpr EntrySection kProcessing = EntrySection::ProcessingResults;

// Row order is building order: a list comes into being at the first row that names it. A row with
// std::nullopt has no field to be written through, so it only supplies its default value. Every
// EntryField except Count needs one row here, otherwise entryFieldPath throws for it. Property
// names may repeat in different lists, as ChunkGain does, so the field and not the name tells rows
// apart.
std::vector<EntryProperty> buildTable() {
  return {
      {"", kAlways, Feature::int32("Result", ResultOk).withDictionary(resultDictionary()),
       F::Result},
      {"", kAlways, Feature::int32("State", StateIdle).withDictionary(requestStateDictionary()),
       F::State},
      {"", kAlways, Feature::int64("BufferSizeFilled", 0), F::BufferSizeFilled},
      {"", kAlways,
       Feature::int32("PayloadType", PayloadUnknown).withDictionary(payloadTypeDictionary()),
       F::PayloadType},

      {"Info", kAlways, Feature::int64("FrameID", 0), F::FrameID},
      {"Info", kAlways, Feature::int64("FrameNr", 0), F::FrameNr},
      {"Info", kAlways, Feature::int32("ExposeStart_us", 0), F::ExposeStart_us},
      {"Info", kAlways, Feature::int32("ExposeTime_us", 0), F::ExposeTime_us},
      {"Info", kAlways, Feature::int32("TransferDelay_us", 0), F::TransferDelay_us},
      {"Info", kAlways, Feature::real("Gain_dB", 0.0), F::Gain_dB},
      {"Info", kAlways, Feature::int64("TimeStamp_us", 0), F::TimeStamp_us},
      {"Info", kAlways, Feature::int32("SettingUsed", 0), std::nullopt},
      {"Info", kAlways, Feature::real("ImageAverage", 0.0), F::ImageAverage},
      {"Info", kAlways, Feature::int32("VideoChannel", 0), std::nullopt},
      {"Info", kAlways,
       Feature::int32("CameraOutputUsed", 0).withDictionary(cameraOutputDictionary()),
       std::nullopt},
      {"Info", kAlways, Feature::int32("LineCounter", 0), std::nullopt},
      {"Info", kAlways, Feature::real("MissingData_pc", 0.0), F::MissingData_pc},
      {"Info", kAlways, Feature::int32("IOStatesAtExposureStart", 0), std::nullopt},
      {"Info", kAlways, Feature::int32("IOStatesAtExposureEnd", 0), std::nullopt},

      {"Info/ChunkData", kChunks, Feature::int64("ChunkOffsetX", 0), F::ChunkOffsetX},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkOffsetY", 0), F::ChunkOffsetY},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkWidth", 0), F::ChunkWidth},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkHeight", 0), F::ChunkHeight},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkPixelFormat", 0), F::ChunkPixelFormat},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkDynamicRangeMin", 0),
       F::ChunkDynamicRangeMin},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkDynamicRangeMax", 0),
       F::ChunkDynamicRangeMax},
      {"Info/ChunkData", kChunks, Feature::real("ChunkExposureTime", 0.0), F::ChunkExposureTime},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkTimestamp", 0), F::ChunkTimestamp},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkLineStatusAll", 0), std::nullopt},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkSequencerSetActive", 0), std::nullopt},
      {"Info/ChunkData", kChunks, Feature::int64("ChunkzqCustomIdentifier", 0),
       F::ChunkzqCustomIdentifier},
      // Chunk values a camera reports per selector value, in lists named after it.
      {"Info/ChunkData/GainAll", kChunks, Feature::real("ChunkGain", 0.0), F::ChunkGainAll},
      {"Info/ChunkData/GainRed", kChunks, Feature::real("ChunkGain", 0.0), F::ChunkGainRed},
      {"Info/ChunkData/Counter0", kChunks, Feature::int64("ChunkCounterValue", 0), F::ChunkCounter},
      {"Info/ChunkData/Timer0", kChunks, Feature::real("ChunkTimerValue", 0.0), F::ChunkTimer},

      {"Info/ImageProcessingResults", kProcessing, Feature::boolean("GenDCParserUsed", false),
       F::GenDCParserUsed},
      {"Info/ImageProcessingResults", kProcessing, Feature::int32("ProcessingTime_us", 0),
       F::ProcessingTime_us},

      {"Image", kAlways, Feature::int32("MemoryMode", 0).withDictionary(memoryModeDictionary()),
       std::nullopt},
      {"Image", kAlways,
       Feature::int32("PixelFormat", kRawPixelFormat).withDictionary(pixelFormatDictionary()),
       F::ImagePixelFormat},
      {"Image", kAlways, Feature::pointer("Data"), F::ImageData},
      {"Image", kAlways, Feature::int32("Size", 0), F::ImageSize},
      {"Image", kAlways, Feature::pointer("Footer"), std::nullopt},
      {"Image", kAlways, Feature::int32("FooterSize", 0), std::nullopt},
      {"Image", kAlways, Feature::int32("PixelPitch", 0), F::ImagePixelPitch},
      {"Image", kAlways, Feature::int32("ChannelCount", 0), F::ImageChannelCount},
      {"Image", kAlways, Feature::int32("ChannelOffset", 0), std::nullopt},
      {"Image", kAlways, Feature::int32("ChannelBitDepth", 0), F::ImageChannelBitDepth},
      {"Image", kAlways, Feature::int32("LinePitch", 0), F::ImageLinePitch},
      {"Image", kAlways, Feature::text("ChannelDesc", ""), F::ImageChannelDesc},
      {"Image", kAlways, Feature::int32("BytesPerPixel", 0), F::ImageBytesPerPixel},
      {"Image", kAlways, Feature::int32("OffsetX", 0), std::nullopt},
      {"Image", kAlways, Feature::int32("OffsetY", 0), std::nullopt},
      {"Image", kAlways, Feature::int32("Width", 0), F::ImageWidth},
      {"Image", kAlways, Feature::int32("WidthTotal", 0), F::ImageWidthTotal},
      {"Image", kAlways, Feature::int32("Height", 0), F::ImageHeight},
      {"Image", kAlways, Feature::int32("HeightTotal", 0), F::ImageHeightTotal},
      {"Image", kAlways,
       Feature::int32("BayerMosaicParity", 0).withDictionary(bayerParityDictionary()),
       F::ImageBayerMosaicParity},

      {"BufferParts", kAlways, Feature::int32("PartCount", 0), F::PartCount},
  };
}

bool inEntry(EntrySection section, const RequestEntryShape& shape) {
  // The switch has no default, so a compiler that checks enum switches can point out a newly added
  // section that is not handled here.
  switch (section) {
    case EntrySection::ChunkData:
      return shape.chunkData;
    case EntrySection::ProcessingResults:
      return shape.processingResults;
    case EntrySection::Always:
      break;
  }
  return true;
}

// The list at `path` below the entry, created (with the lists above it) when missing.
ZQHandle listAt(ZQHandle entry, const std::string& path, std::map<std::string, ZQHandle>& made) {
  if (path.empty()) return entry;
  // `made` keeps one handle per path. Without it, the second property of "Info" would ask the
  // store to create that list again instead of joining the first one.
  if (auto found = made.find(path); found != made.end()) return found->second;
  // Cuts at the last slash and recurses for the rest: "Info/ChunkData/GainAll" asks for
  // "Info/ChunkData", which asks for "Info", whose parent is the entry itself. The lists are then
  // created from the top down as the calls return.
  const size_t slash = path.rfind('/');
  const ZQHandle parent =
      slash == std::string::npos ? entry : listAt(entry, path.substr(0, slash), made);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The right side is evaluated first (C++17), so when createList throws, no path without a valid
  // handle is left in the map.
  return made[path] = ComponentStore::instance().createList(parent, name);
}

}  // namespace

const std::vector<EntryProperty>& entryProperties() {
  // Initialisation of a function-local static is thread-safe, and is tried again at the next call
  // if it throws. The table is never deleted, so references to it stay usable even while other
  // static objects are destroyed at exit.
  static const std::vector<EntryProperty>* table = new std::vector<EntryProperty>(buildTable());
  return *table;
}

const std::vector<PartProperty>& partProperties() {
  // Kept for the life of the process like the entry table; each PartField except Count has its
  // row.
  static const std::vector<PartProperty>* table = new std::vector<PartProperty>{
      {Feature::pointer("Data"), PartField::Data},
      {Feature::int64("DataSize", 0), PartField::DataSize},
      {Feature::int32("PartType", 0), PartField::PartType},
      {Feature::int64("Format", 0), PartField::Format},
      {Feature::int32("Width", 0), PartField::Width},
      {Feature::int32("Height", 0), PartField::Height},
  };
  return *table;
}

// A linear search from the top of the table. Result lies in the entry itself and gives "Result",
// without a slash; ChunkGainRed gives "Info/ChunkData/GainRed/ChunkGain".
std::string entryFieldPath(EntryField field) {
  for (const EntryProperty& property : entryProperties()) {
    // An empty optional differs from every field, so rows without a field are passed over as well.
    if (property.field != field) continue;
    return property.list.empty() ? property.feature.name
                                 : property.list + "/" + property.feature.name;
  }
  // Reached for Count, or for a field that was added to the enum but not to the table.
  throw std::logic_error("request entry field " + std::to_string(static_cast<size_t>(field)) +
                         " has no property");
}

std::string requestEntryName(int32_t requestNumber) {
  return "Entry " + std::to_string(requestNumber);
}

std::string bufferPartName(int32_t partNumber) { return "Part " + std::to_string(partNumber); }

ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name,
                           const RequestEntryShape& shape) {
  const ZQHandle entry = ComponentStore::instance().createList(parent, name);
  // Must be local to the call: the handles belong to this one entry, and a map shared between
  // entries would put the next entry's properties into this entry's lists.
  std::map<std::string, ZQHandle> lists;
  for (const EntryProperty& property : entryProperties()) {
    // Skipping comes before listAt, so a section left out leaves no empty list behind: without
    // chunkData, neither "Info/ChunkData" nor the lists below it exist.
    if (!inEntry(property.section, shape)) continue;
    addFeature(listAt(entry, property.list, lists), property.feature);
  }
  // The table's PartCount row has already made this list, so this is a lookup, and the part lists
  // follow PartCount in it.
  const ZQHandle parts = listAt(entry, "BufferParts", lists);
  // Numbering starts at 0, and there is at least one part list whatever the shape says: partSlots
  // 3 gives "Part 0" to "Part 2", while 0 or a negative count still gives "Part 0".
  for (int32_t part = 0; part < std::max(shape.partSlots, 1); ++part) {
    const ZQHandle list = ComponentStore::instance().createList(parts, bufferPartName(part));
    for (const PartProperty& property : partProperties()) addFeature(list, property.feature);
  }
  return entry;
}

}  // namespace zq
