#include "display/ImageConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>

// AddressSanitizer does not check stores past the caches: its builds store the picture plainly.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
#define VARNHOLT_STORES_PAST_CACHES
#include <emmintrin.h>
#endif

// Builds are for any x86-64: the picking of Bayer cells four shown pixels at a time is compiled
// for AVX2 alone, and taken where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define VARNHOLT_PICKS_FOUR_AT_ONCE
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zqdisplay {
namespace {

// libswscale's SIMD code may read a little past the last line of a source it converts.
constexpr size_t kFramePadding = 64;

constexpr FormatInfo kFormats[] = {
    {0x01080001, DisplayFormat::Mono8, Conversion::Copy, AV_PIX_FMT_GRAY8, 1, 1, 1},
    {0x01100003, DisplayFormat::Mono10, Conversion::Swscale, AV_PIX_FMT_GRAY10LE, 2, 1, 1},
    {0x01100005, DisplayFormat::Mono12, Conversion::Swscale, AV_PIX_FMT_GRAY12LE, 2, 1, 1},
    {0x01100007, DisplayFormat::Mono16, Conversion::Swscale, AV_PIX_FMT_GRAY16LE, 2, 1, 1},
    {0x01080008, DisplayFormat::BayerGR8, Conversion::Swscale, AV_PIX_FMT_BAYER_GRBG8, 1, 2, 2, 1},
    {0x01080009, DisplayFormat::BayerRG8, Conversion::Swscale, AV_PIX_FMT_BAYER_RGGB8, 1, 2, 2, 0},
    {0x0108000A, DisplayFormat::BayerGB8, Conversion::Swscale, AV_PIX_FMT_BAYER_GBRG8, 1, 2, 2, 2},
    {0x0108000B, DisplayFormat::BayerBG8, Conversion::Swscale, AV_PIX_FMT_BAYER_BGGR8, 1, 2, 2, 3},
    {0x0110002E, DisplayFormat::BayerGR16, Conversion::Swscale, AV_PIX_FMT_BAYER_GRBG16LE, 2, 2, 2,
     1},
    {0x0110002F, DisplayFormat::BayerRG16, Conversion::Swscale, AV_PIX_FMT_BAYER_RGGB16LE, 2, 2, 2,
     0},
    {0x01100030, DisplayFormat::BayerGB16, Conversion::Swscale, AV_PIX_FMT_BAYER_GBRG16LE, 2, 2, 2,
     2},
    {0x01100031, DisplayFormat::BayerBG16, Conversion::Swscale, AV_PIX_FMT_BAYER_BGGR16LE, 2, 2, 2,
     3},
    {0x02180014, DisplayFormat::Rgb8, Conversion::Copy, AV_PIX_FMT_RGB24, 3, 1, 1},
    {0x02180015, DisplayFormat::Bgr8, Conversion::Copy, AV_PIX_FMT_BGR24, 3, 1, 1},
    {0x02200016, DisplayFormat::Rgba8, Conversion::Swscale, AV_PIX_FMT_RGBA, 4, 1, 1},
    {0x02100032, DisplayFormat::Yuv422, Conversion::Copy, AV_PIX_FMT_YUYV422, 2, 2, 1},
    {0x0210003B, DisplayFormat::YCbCr422, Conversion::Copy, AV_PIX_FMT_YUYV422, 2, 2, 1},
};

uint32_t xrgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

uint32_t littleEndian16(const uint8_t* at) {
  uint16_t word;
  std::memcpy(&word, at, sizeof word);
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? word : __builtin_bswap16(word);
}

// A grey sample of `bits` significant bits as a byte; out-of-range values show white.
template <unsigned bits>
uint32_t greyByte(const uint8_t* at) {
  return std::min<uint32_t>(255, littleEndian16(at) >> (bits - 8));
}

// Sampled lines lie pages apart, and the processor's own prefetching starts afresh on every page:
// the next line's bytes are asked for while this one is sampled, a part at a time, since a whole
// line asked for at once fills the processor's queue of misses and stalls it.
void prefetch(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i += 64) __builtin_prefetch(bytes + i);
}

// Sampled pixels are stored past the caches: the X server reads the window's surface next, from
// another core, and a cached store would first fetch each line of it back from there (a texture is
// read next by SDL, from memory then). `finishStores` before the picture is handed over.
void storePixel(uint8_t* at, uint32_t pixel) {
#if defined(VARNHOLT_STORES_PAST_CACHES)
  _mm_stream_si32(reinterpret_cast<int*>(at), static_cast<int>(pixel));
#else
  std::memcpy(at, &pixel, sizeof pixel);
#endif
}

#if defined(VARNHOLT_PICKS_FOUR_AT_ONCE)
// `at` 16-byte aligned: a 16-byte store past the caches faults elsewhere.
void storeFourPixels(uint8_t* at, __m128i pixels) {
#if defined(VARNHOLT_STORES_PAST_CACHES)
  _mm_stream_si128(reinterpret_cast<__m128i*>(at), pixels);
#else
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), pixels);
#endif
}
#endif

void finishStores() {
#if defined(VARNHOLT_STORES_PAST_CACHES)
  _mm_sfence();
#endif
}

// Pixels or cells of a line sampled between two prefetches of the next line's matching part.
constexpr size_t kPartLength = 128;

// The first line of the frame that the shown line after `n` samples; null after the last.
const uint8_t* nextSampledLine(const Frame& frame, const std::vector<uint32_t>& lines, size_t n) {
  return n + 1 < lines.size() ? frame.pixels.data() + lines[n + 1] * frame.lineBytes() : nullptr;
}

// Runs `sample(first, end)` over a line's shown pixels a part at a time, each part asking first
// for the bytes its columns cover in `nextLine`, if any.
template <typename Sample>
void inParts(const std::vector<uint32_t>& columns, const uint8_t* nextLine, Sample sample) {
  for (size_t first = 0; first < columns.size(); first += kPartLength) {
    const size_t end = std::min(first + kPartLength, columns.size());
    if (nextLine != nullptr) {
      prefetch(nextLine + columns[first], columns[end - 1] - columns[first] + 1);
    }
    sample(first, end);
  }
}

// Gives each shown pixel the colour `load` reads at byte `column` of `line`, the first line of the
// pixel or cell it falls in (`lineBytes` on to the next).
template <typename Load>
void samplePixels(const Frame& frame, const std::vector<uint32_t>& columns,
                  const std::vector<uint32_t>& lines, PictureTarget target, Load load) {
  const size_t lineBytes = frame.lineBytes();
  uint8_t* row = target.pixels;
  for (size_t n = 0; n < lines.size(); ++n) {
    const uint8_t* const line = frame.pixels.data() + lines[n] * lineBytes;
    inParts(columns, nextSampledLine(frame, lines, n), [&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i)
        storePixel(row + 4 * i, load(line, columns[i], lineBytes));
    });
    row += target.pitch;
  }
}

// A cell's colour is kept as two 16-bit halves, 0x00RR and 0xGGBB: the compiler vectorises
// 16-bit lanes twice as wide as the 32-bit words it would build otherwise. In memory they lie in
// the order that makes the machine's 32-bit word 0x00RRGGBB.
constexpr size_t kRedHalf = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;

// The red, the mean of the greens and the blue of each 2 x 2 cell of the two mosaic lines from
// `line` (`next` bytes on to the second), red at (redColumn, redLine): all cells of the lines in
// one pass, which the compiler vectorises, where picking each shown cell's sites could not be.
template <size_t bytes, size_t redColumn, size_t redLine>
void colourCells(const uint8_t* line, size_t next, size_t cells, uint16_t* halves) {
  const uint8_t* const redLineStart = line + redLine * next;
  const uint8_t* const blueLineStart = line + (1 - redLine) * next;
  // The upper 8 bits of a cell's two sites on a line, left and right. Two 8-bit sites are read as
  // one 16-bit word: the compiler vectorises that better than bytes two apart.
  const auto sites = [](const uint8_t* at) -> std::pair<uint32_t, uint32_t> {
    if (bytes == 1) {
      const uint32_t both = littleEndian16(at);
      return {both & 0xFF, both >> 8};
    }
    return {littleEndian16(at) >> 8, littleEndian16(at + 2) >> 8};
  };
  for (size_t i = 0; i < cells; ++i) {
    const auto [redLeft, redRight] = sites(redLineStart + 2 * bytes * i);
    const auto [blueLeft, blueRight] = sites(blueLineStart + 2 * bytes * i);
    const uint32_t red = redColumn == 0 ? redLeft : redRight;
    const uint32_t blue = redColumn == 0 ? blueRight : blueLeft;
    const uint32_t greens =
        (redColumn == 0 ? redRight : redLeft) + (redColumn == 0 ? blueLeft : blueRight);
    halves[2 * i + kRedHalf] = static_cast<uint16_t>(red);
    halves[2 * i + 1 - kRedHalf] = static_cast<uint16_t>((greens + 1) >> 1 << 8 | blue);
  }
}

// The cells' words one load of the picking of four pixels at once reads: the four must lie within
// them, and a line of cells is padded by all but one, as the last load may start at its last cell.
constexpr size_t kCellsOfOneLoad = 8;
constexpr size_t kCellsReadPast = kCellsOfOneLoad - 1;

// Each shown pixel from `first` to `end` the word of its cell in `halves`.
void pickCellsOneByOne(const uint16_t* halves, const uint32_t* cellOf, size_t first, size_t end,
                       uint8_t* shown) {
  for (size_t i = first; i < end; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, halves + 2 * cellOf[i], sizeof pixel);
    storePixel(shown + 4 * i, pixel);
  }
}

#if defined(VARNHOLT_PICKS_FOUR_AT_ONCE)
// Four shown pixels whose cells lie within eight as one permute of those eight cells' words,
// where picking one by one takes a load and a store a pixel. Four are stored at once from the
// first pixel on a 16-byte boundary on, the pixels before it one by one.
__attribute__((target("avx2"))) void pickCellsFourAtOnce(const uint16_t* halves,
                                                         const uint32_t* cellOf, size_t count,
                                                         uint8_t* shown) {
  size_t i = 0;
  while (i < count && reinterpret_cast<uintptr_t>(shown + 4 * i) % 16 != 0) ++i;
  pickCellsOneByOne(halves, cellOf, 0, i, shown);
  for (; i + 4 <= count; i += 4) {
    const uint32_t base = cellOf[i];
    const __m128i offsets =
        _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cellOf + i)),
                      _mm_set1_epi32(static_cast<int>(base)));
    const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves + 2 * base));
    storeFourPixels(shown + 4 * i, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                       cells, _mm256_castsi128_si256(offsets))));
  }
  pickCellsOneByOne(halves, cellOf, i, count, shown);
}
#endif

// Whether every four shown pixels in a row fall within eight cells, as where at least 3 of every 7
// cells are shown.
bool everyFourWithinEight(const std::vector<uint32_t>& cellOf) {
  for (size_t i = 3; i < cellOf.size(); ++i) {
    if (cellOf[i] - cellOf[i - 3] >= kCellsOfOneLoad) return false;
  }
  return true;
}

// Each shown pixel the word of its cell in `halves`, a line of cells padded by kCellsReadPast.
void pickCells(const uint16_t* halves, const std::vector<uint32_t>& cellOf,
               [[maybe_unused]] bool fourWithinEight, uint8_t* shown) {
#if defined(VARNHOLT_PICKS_FOUR_AT_ONCE)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2 && fourWithinEight) {
    return pickCellsFourAtOnce(halves, cellOf.data(), cellOf.size(), shown);
  }
#endif
  pickCellsOneByOne(halves, cellOf.data(), 0, cellOf.size(), shown);
}

// Each shown pixel the colours of the cell it falls in (`columns` in cells): a line's cells
// coloured first, then picked. `colours` is room for one line of cells, kept between frames.
template <size_t bytes, size_t redColumn, size_t redLine>
void sampleCells(const Frame& frame, const std::vector<uint32_t>& columns,
                 const std::vector<uint32_t>& lines, PictureTarget target,
                 std::vector<uint16_t>& colours) {
  const size_t lineBytes = frame.lineBytes();
  const size_t cells = frame.storedWidth / 2;
  colours.resize(2 * (cells + kCellsReadPast));
  const bool fourWithinEight = everyFourWithinEight(columns);
  // A pointer of its own: the picture's byte stores could alias the vector, whose data the
  // compiler would otherwise load again for every pixel.
  uint16_t* const lineColours = colours.data();
  uint8_t* row = target.pixels;
  // Lines repeat where the picture is taller than the mosaic's cells.
  uint32_t coloured = UINT32_MAX;
  for (size_t n = 0; n < lines.size(); ++n) {
    const uint32_t y = lines[n];
    const uint8_t* const line = frame.pixels.data() + y * lineBytes;
    const uint8_t* const nextLine = nextSampledLine(frame, lines, n);
    if (y != coloured) {
      for (size_t first = 0; first < cells; first += kPartLength) {
        const size_t count = std::min(kPartLength, cells - first);
        if (nextLine != nullptr) {
          prefetch(nextLine + 2 * bytes * first, 2 * bytes * count);
          prefetch(nextLine + lineBytes + 2 * bytes * first, 2 * bytes * count);
        }
        colourCells<bytes, redColumn, redLine>(line + 2 * bytes * first, lineBytes, count,
                                               lineColours + 2 * first);
      }
      coloured = y;
    }
    pickCells(lineColours, columns, fourWithinEight, row);
    row += target.pitch;
  }
}

template <size_t bytes>
void sampleCells(const Frame& frame, const std::vector<uint32_t>& columns,
                 const std::vector<uint32_t>& lines, PictureTarget target,
                 std::vector<uint16_t>& colours) {
  switch (frame.format->redSite) {
    case 0:
      return sampleCells<bytes, 0, 0>(frame, columns, lines, target, colours);
    case 1:
      return sampleCells<bytes, 1, 0>(frame, columns, lines, target, colours);
    case 2:
      return sampleCells<bytes, 0, 1>(frame, columns, lines, target, colours);
    default:
      return sampleCells<bytes, 1, 1>(frame, columns, lines, target, colours);
  }
}

// BT.601 in 8 fractional bits, in 16-bit lanes that the compiler vectorises eight at a time: each
// coefficient is a number of 256s, applied whole, and a rest small enough that the rests of a
// colour add up inside 16 bits. Exactly the same colours, as the shift floors:
// ((256 w + r) x + 128) >> 8 = w x + ((r x + 128) >> 8).
template <bool fullRange>
struct Bt601 {
  struct Coefficient {
    int16_t whole;
    int16_t rest;
    // The nearest number of 256s, for values down to -1152 too.
    constexpr explicit Coefficient(int value)
        : whole(static_cast<int16_t>((value + 128 + 1024) / 256 - 4)),
          rest(static_cast<int16_t>(value - 256 * whole)) {}
    constexpr bool restIsSmall() const { return rest >= -128 && rest < 128; }
  };
  static constexpr Coefficient kLuma{fullRange ? 256 : 298};
  static constexpr int16_t kBlack = fullRange ? 0 : 16;
  static constexpr Coefficient kRedV{fullRange ? 359 : 409};
  static constexpr Coefficient kGreenU{fullRange ? -88 : -100};
  static constexpr Coefficient kGreenV{fullRange ? -183 : -208};
  static constexpr Coefficient kBlueU{fullRange ? 454 : 516};
  static_assert(kLuma.restIsSmall() && kRedV.restIsSmall() && kGreenU.restIsSmall() &&
                kGreenV.restIsSmall() && kBlueU.restIsSmall());

  static uint32_t channel(int wholes, int rests) {
    const auto value = static_cast<int16_t>(wholes + static_cast<int16_t>(rests >> 8));
    return std::clamp<int16_t>(value, 0, 255);
  }

  // The colours of `count` pixels, each given as a word of its Y, U and V (see `samplePairs`).
  // Stored through the caches: in this vectorised pass that costs less than stores past them.
  static void colour(const uint32_t* samples, size_t count, uint8_t* pixels) {
    for (size_t i = 0; i < count; ++i) {
      const auto y = static_cast<int16_t>(static_cast<int>(samples[i] & 0xFF) - kBlack);
      const auto u = static_cast<int16_t>(static_cast<int>(samples[i] >> 8 & 0xFF) - 128);
      const auto v = static_cast<int16_t>(static_cast<int>(samples[i] >> 24) - 128);
      const auto lumaWhole = static_cast<int16_t>(kLuma.whole * y);
      const auto lumaRest = static_cast<int16_t>(kLuma.rest * y + 128);  // the rounding
      const uint32_t pixel =
          xrgb(channel(lumaWhole + kRedV.whole * v, lumaRest + kRedV.rest * v),
               channel(lumaWhole + kGreenU.whole * u + kGreenV.whole * v,
                       lumaRest + kGreenU.rest * u + kGreenV.rest * v),
               channel(lumaWhole + kBlueU.whole * u, lumaRest + kBlueU.rest * u));
      std::memcpy(pixels + 4 * i, &pixel, sizeof pixel);
    }
  }
};

uint32_t littleEndian32(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? word : __builtin_bswap32(word);
}

// A pair Y0 U Y1 V as the words of its two pixels: from the low byte up its own Y, U, 0 and V.
uint32_t firstOfPair(uint32_t pair) { return pair & 0xFF00FFFFu; }
uint32_t secondOfPair(uint32_t pair) { return (pair & 0xFF00FF00u) | (pair >> 16 & 0xFF); }

// The pixels of Y0 U Y1 V pairs, in video range or full range. Each shown pixel's pair is picked
// as one word, and a line of words is then coloured in one vectorised pass; where every
// pixel is shown, as at a camera's own size, the pairs are split in one too. `samples` is room for
// one line of words, kept between frames.
template <bool fullRange>
void samplePairs(const Frame& frame, const std::vector<uint32_t>& columns,
                 const std::vector<uint32_t>& lines, PictureTarget target,
                 std::vector<uint32_t>& samples) {
  const size_t lineBytes = frame.lineBytes();
  const size_t count = columns.size();
  samples.resize(count);
  uint32_t* const words = samples.data();
  uint8_t* row = target.pixels;
  for (size_t n = 0; n < lines.size(); ++n) {
    const uint8_t* const line = frame.pixels.data() + lines[n] * lineBytes;
    if (count == frame.storedWidth) {
      for (size_t i = 0; i < count / 2; ++i) {
        const uint32_t pair = littleEndian32(line + 4 * i);
        words[2 * i] = firstOfPair(pair);
        words[2 * i + 1] = secondOfPair(pair);
      }
    } else {
      inParts(columns, nextSampledLine(frame, lines, n), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
          const uint32_t pair = littleEndian32(line + (columns[i] & ~3u));
          words[i] = columns[i] & 2u ? secondOfPair(pair) : firstOfPair(pair);
        }
      });
    }
    Bt601<fullRange>::colour(words, count, row);
    row += target.pitch;
  }
}

// Every format the window shows: each reads the pixel or cell a shown pixel falls in. `colours` is
// room for a line of Bayer cells.
void sample(const Frame& frame, const std::vector<uint32_t>& columns,
            const std::vector<uint32_t>& lines, PictureTarget target,
            std::vector<uint16_t>& colours, std::vector<uint32_t>& pairSamples) {
  const auto grey = [&](auto byteAt) {
    samplePixels(frame, columns, lines, target, [&](const uint8_t* line, uint32_t column, size_t) {
      return byteAt(line + column) * 0x010101u;
    });
  };
  switch (frame.format->displayFormat) {
    case DisplayFormat::Mono8:
      return grey([](const uint8_t* at) { return uint32_t{*at}; });
    case DisplayFormat::Mono10:
      return grey([](const uint8_t* at) { return greyByte<10>(at); });
    case DisplayFormat::Mono12:
      return grey([](const uint8_t* at) { return greyByte<12>(at); });
    case DisplayFormat::Mono16:
      return grey([](const uint8_t* at) { return greyByte<16>(at); });
    case DisplayFormat::Rgb8:
    case DisplayFormat::Rgba8:
      return samplePixels(frame, columns, lines, target,
                          [](const uint8_t* line, uint32_t column, size_t) {
                            return xrgb(line[column], line[column + 1], line[column + 2]);
                          });
    case DisplayFormat::Bgr8:
      return samplePixels(frame, columns, lines, target,
                          [](const uint8_t* line, uint32_t column, size_t) {
                            return xrgb(line[column + 2], line[column + 1], line[column]);
                          });
    case DisplayFormat::BayerGR8:
    case DisplayFormat::BayerRG8:
    case DisplayFormat::BayerGB8:
    case DisplayFormat::BayerBG8:
      return sampleCells<1>(frame, columns, lines, target, colours);
    case DisplayFormat::BayerGR16:
    case DisplayFormat::BayerRG16:
    case DisplayFormat::BayerGB16:
    case DisplayFormat::BayerBG16:
      return sampleCells<2>(frame, columns, lines, target, colours);
    case DisplayFormat::Yuv422:
      return samplePairs<false>(frame, columns, lines, target, pairSamples);
    case DisplayFormat::YCbCr422:
      return samplePairs<true>(frame, columns, lines, target, pairSamples);
  }
}

// The start of the pixel or cell each of `shown` pixels falls in, of `units` pixels or cells
// `unitSize` apart: a line, a byte of a line or a Bayer cell's place in its line.
void planSamples(uint32_t units, uint32_t unitSize, uint32_t shown, std::vector<uint32_t>& starts) {
  starts.resize(shown);
  for (uint32_t i = 0; i < shown; ++i) {
    starts[i] = static_cast<uint32_t>(uint64_t{i} * units / shown * unitSize);
  }
}

// With cells of 2, a side of 641 gives 642 / 2 * 2 = 642, while 640 gives 641 / 2 * 2 = 640 and
// stays as it is.
uint32_t roundUpToCells(uint32_t side, uint32_t cell) { return (side + cell - 1) / cell * cell; }

// The index of the column or line that repeats the pattern's site at `side`, for an odd side.
uint32_t sameSiteBefore(uint32_t side) { return side >= 3 ? side - 2 : side - 1; }

}  // namespace

const FormatInfo* findPixelFormat(uint32_t pixelFormat) {
  const auto found =
      std::find_if(std::begin(kFormats), std::end(kFormats),
                   [&](const FormatInfo& f) { return f.pixelFormat == pixelFormat; });
  return found == std::end(kFormats) ? nullptr : found;
}

// Both codes must match one row: a known display format with the other conversion gives null.
const FormatInfo* findDisplayFormat(int32_t displayFormat, int32_t conversion) {
  const auto found =
      std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatInfo& f) {
        return static_cast<int32_t>(f.displayFormat) == displayFormat &&
               static_cast<int32_t>(f.conversion) == conversion;
      });
  return found == std::end(kFormats) ? nullptr : found;
}

bool isShowable(const SourceImage& image) {
  if (image.pixels == nullptr || image.format == nullptr) return false;
  if (image.width == 0 || image.height == 0) return false;
  if (image.width > kMaxImageSide || image.height > kMaxImageSide) return false;
  // The pitch may be larger than the line but not smaller: 640 pixels of Rgb8 need at least 1920
  // bytes.
  return static_cast<uint64_t>(image.width) * image.format->bytesPerPixel <= image.linePitch;
}

// Expects an image that passed isShowable. The format and stored sizes are set first because
// lineBytes() computes from them.
void Frame::copyFrom(const SourceImage& image) {
  format = image.format;
  width = image.width;
  height = image.height;
  storedWidth = roundUpToCells(width, format->cellWidth);
  storedHeight = roundUpToCells(height, format->cellHeight);
  const size_t line = lineBytes();
  const size_t needed = line * storedHeight + kFramePadding;
  // The buffer only grows, so after a smaller image pixels.size() says nothing about the frame;
  // use lineBytes() and storedHeight.
  if (pixels.size() < needed) pixels.resize(needed);
  uint8_t* const target = pixels.data();
  const size_t imageLine = size_t{width} * format->bytesPerPixel;
  // One copy will do when the source lines are packed and no column has to be added. It covers
  // `height` lines, as the source has no more.
  if (imageLine == line && image.linePitch == line) {
    std::memcpy(target, image.pixels, line * height);
  } else {
    const size_t pixelBytes = format->bytesPerPixel;
    const size_t repeated = sameSiteBefore(width) * pixelBytes;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* const to = target + y * line;
      std::memcpy(to, image.pixels + size_t{y} * image.linePitch, imageLine);
      // Cells are at most two pixels wide, so at most one column is missing. A BayerRG8 line of 5
      // pixels is stored as 6: byte 5 repeats byte 3, which has the same colour.
      if (imageLine < line) std::memcpy(to + imageLine, to + repeated, pixelBytes);
    }
  }
  // Must follow the line copies: it repeats a finished line, added column included, which also
  // fills the corner.
  if (storedHeight > height) {
    std::memcpy(target + height * line, target + sameSiteBefore(height) * line, line);
  }
}

void SwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

std::pair<uint32_t, uint32_t> fitInside(uint32_t width, uint32_t height, uint32_t roomWidth,
                                        uint32_t roomHeight, Fit fit) {
  const double scale =
      std::min({fit == Fit::ShrinkOnly ? 1.0 : HUGE_VAL, static_cast<double>(roomWidth) / width,
                static_cast<double>(roomHeight) / height});
  const auto side = [&](uint32_t length, uint32_t room) {
    return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(length * scale)), 1,
                                std::max<uint32_t>(room, 1));
  };
  return {side(width, roomWidth), side(height, roomHeight)};
}

std::pair<uint32_t, uint32_t> pictureSize(const Frame& frame, uint32_t width, uint32_t height) {
  if (!frame.format->isBayer()) return {width, height};
  return {std::min(width, frame.storedWidth / 2), std::min(height, frame.storedHeight / 2)};
}

const FrameConverter::SamplePlan& FrameConverter::samplePlanFor(const Frame& frame, uint32_t width,
                                                                uint32_t height) {
  SamplePlan& plan = samplePlan_;
  if (plan.format != frame.format || plan.storedWidth != frame.storedWidth ||
      plan.storedHeight != frame.storedHeight || plan.width != width || plan.height != height) {
    const uint32_t cell = frame.format->cellHeight;
    const uint32_t columnUnit = frame.format->isBayer() ? 1 : frame.format->bytesPerPixel;
    planSamples(frame.storedWidth / cell, columnUnit, width, plan.columns);
    planSamples(frame.storedHeight / cell, cell, height, plan.lines);
    plan.format = frame.format;
    plan.storedWidth = frame.storedWidth;
    plan.storedHeight = frame.storedHeight;
    plan.width = width;
    plan.height = height;
  }
  return plan;
}

void FrameConverter::convert(const Frame& frame, uint32_t width, uint32_t height,
                             Picture& picture) {
  std::tie(picture.width, picture.height) = pictureSize(frame, width, height);
  const size_t size = picture.lineBytes() * picture.height;
  if (picture.pixels.size() < size) picture.pixels.resize(size);
  convert(frame, {picture.pixels.data(), picture.lineBytes(), picture.width, picture.height});
}

void FrameConverter::convert(const Frame& frame, PictureTarget target) {
  const SamplePlan& plan = samplePlanFor(frame, target.width, target.height);
  sample(frame, plan.columns, plan.lines, target, cellColours_, pairSamples_);
  finishStores();
}

void FrameConverter::convertToFit(const Frame& frame, PictureTarget window) {
  if (window.width == 0 || window.height == 0) return;
  const auto [width, height] = fitInside(frame.storedWidth, frame.storedHeight, window.width,
                                         window.height, Fit::ShrinkOrEnlarge);
  const uint32_t left = (window.width - width) / 2;
  const uint32_t top = (window.height - height) / 2;
  convert(frame,
          {window.pixels + top * window.pitch + size_t{4} * left, window.pitch, width, height});
  // The bars after the picture: where a frame cannot be converted the one before stays whole.
  for (uint32_t y = 0; y < window.height; ++y) {
    uint8_t* const line = window.pixels + y * window.pitch;
    if (y < top || y >= top + height) {
      std::memset(line, 0, size_t{4} * window.width);
    } else {
      std::memset(line, 0, size_t{4} * left);
      std::memset(line + size_t{4} * (left + width), 0, size_t{4} * (window.width - left - width));
    }
  }
}

std::vector<uint8_t> toRgb24(const Picture& picture) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t{picture.width} * 3 * picture.height);
  for (size_t i = 0; i + 4 <= picture.lineBytes() * picture.height; i += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, &picture.pixels[i], sizeof pixel);
    rgb.insert(rgb.end(), {static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                           static_cast<uint8_t>(pixel)});
  }
  return rgb;
}

std::vector<uint8_t> toRgb24(const Frame& frame) {
  if (!frame.format->isBayer()) {
    Picture picture;
    FrameConverter().convert(frame, frame.storedWidth, frame.storedHeight, picture);
    return toRgb24(picture);
  }
  const int width = static_cast<int>(frame.storedWidth);
  const int height = static_cast<int>(frame.storedHeight);
  SwsContextPtr context(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame.format->swsSource), width,
                     height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
  if (!context) return {};
  std::vector<uint8_t> rgb(size_t{frame.storedWidth} * 3 * frame.storedHeight + kFramePadding);
  const uint8_t* const source[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(frame.lineBytes()), 0, 0, 0};
  uint8_t* const target[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {width * 3, 0, 0, 0};
  if (sws_scale(context.get(), source, sourceStride, 0, height, target, targetStride) <= 0) {
    return {};
  }
  rgb.resize(rgb.size() - kFramePadding);
  return rgb;
}

}  // namespace zqdisplay
