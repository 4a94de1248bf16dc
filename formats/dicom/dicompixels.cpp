// The DICOM reader's pixel stages: native frames, RLE frames, the lossless
// JPEG hand-over to our decoder, and the range and photometry step that
// brings grey samples into display range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/dicomint.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconvrows.h"
#include "shared/packbits.h"
#include "ieguards.h"
#include "iestreamrows.h"
#include "iestreams.h"
#include "jpeg/ljpeg.h"

namespace {

const std::string kName = "DICOM";

// ------------------------------------------------------------ output rows

// Three samples per pixel as red, green, blue (or Y, Cb, Cr for YBR_FULL)
// into a blue-green-red row.
void PutColourRow(const TDICOMImage& Img, const uint8_t* In, uint8_t* Out, int32_t Width) {
  // YBR_FULL samples go through the YCbCr conversion; every other photometry is taken as plain
  // red, green, blue and only reordered.
  if (Img.YBRFull())
    IERowYCbCrToBGR(In, Out, Width);
  else
    IERowRGBToBGR(In, Out, Width);
}

// A palette entry for a stored value: values before the first mapped one
// take the first entry, values past the table's end the last; an empty
// table gives black.
uint16_t MapEntry(const TDICOMImage& Img, int k, int64_t v) {
  // Table k is 0 for red, 1 for green, 2 for blue, the order TakeAttribute fills from the palette
  // data elements.
  const std::vector<uint16_t>& m = Img.Map[k];
  if (m.empty()) return 0;
  // The stored value is moved by the table's first mapped value and clamped into the table. With
  // MapFirst 100 and 256 entries, value 50 gives index 0 and value 400 gives index 255.
  const int64_t i = std::clamp<int64_t>(v - Img.MapFirst[k], 0, int64_t(m.size()) - 1);
  return m[size_t(i)];
}

// Eight-bit indices into a blue-green-red ie24RGB row: each 16-bit entry is scaled by dividing by
// 257, so 65535 gives 255 and 257 gives 1. Out[0] takes the blue table.
void PaletteRow8(const TDICOMImage& Img, const uint8_t* Index, uint8_t* Out, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Out += 3) {
    Out[0] = uint8_t(MapEntry(Img, 2, Index[x]) / 257);
    Out[1] = uint8_t(MapEntry(Img, 1, Index[x]) / 257);
    Out[2] = uint8_t(MapEntry(Img, 0, Index[x]) / 257);
  }
}

// Sixteen-bit indices into an ie48RGB row. Unlike PaletteRow8, this writes red first and keeps the
// full 16-bit entries.
void PaletteRow16(const TDICOMImage& Img, const uint16_t* Index, uint16_t* Out, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Out += 3) {
    // Signed samples are read as two's complement, so 0xFFFF is looked up as -1. That matters when
    // MapFirst is negative.
    const int64_t v = Img.PixelRepresentation ? int64_t(int16_t(Index[x])) : int64_t(Index[x]);
    Out[0] = MapEntry(Img, 0, v);
    Out[1] = MapEntry(Img, 1, v);
    Out[2] = MapEntry(Img, 2, v);
  }
}

// The low Bits bits of v are moved to the top of a byte, with Bits clamped to 1..8. With Bits 4
// and v 0x2B, the mask keeps 0xB and the result is 0xB0. With Bits 12, the whole byte is kept as
// it is.
uint8_t Shifted(uint32_t v, int32_t Bits) {
  const int32_t b = std::clamp(Bits, 1, 8);
  return uint8_t((v & ((1u << b) - 1)) << (8 - b));
}

// ------------------------------------------------------------ native

enum TNativeLayout : uint8_t { nlNone, nlBits1, nlGrey8, nlGrey8Of16, nlPalette8, nlPacked12, nlGrey16, nlPalette16,
                               // Native pixel layouts that DICOMDecodeNative handles. nlNone
                               // covers every other combination.
                               nlRGB, nlRGBPlanar, nlGrey32 };

// The tests run in order, so one bit allocated wins over anything else. For example, 12 stored
// bits in 16 allocated reach nlGrey16, and 32 in 32 reach nlGrey32. A zero or negative size, or no
// stored bits, gives nlNone.
TNativeLayout NativeLayout(const TDICOMImage& Img) {
  const int32_t ba = Img.BitsAllocated, bs = Img.BitsStored;
  if (Img.Width <= 0 || Img.Height <= 0 || bs <= 0) return nlNone;
  if (Img.SamplesPerPixel == 1) {
    if (ba == 1) return nlBits1;
    if (bs <= 8 && ba == 8) return Img.Palette() ? nlPalette8 : nlGrey8;
    // Palette indices of 8 or fewer bits in 16-bit containers have no layout.
    if (bs <= 8 && ba == 16) return Img.Palette() ? nlNone : nlGrey8Of16;
    if (bs == 12 && ba == 12 && !Img.Palette()) return nlPacked12;
    if (bs <= 16 && ba == 16) return Img.Palette() ? nlPalette16 : nlGrey16;
    if (bs <= 32 && ba == 32 && !Img.Palette()) return nlGrey32;
  } else if (Img.SamplesPerPixel == 3 && bs <= 8 && ba == 8) {
    // Only 8-bit three-sample data is native colour. PlanarConfiguration 1 means three whole
    // planes; any other value means interleaved pixels.
    return Img.PlanarConfiguration == 1 ? nlRGBPlanar : nlRGB;
  }
  return nlNone;
}

// Gives text for refusals, such as "1 sample(s) of 12 bits in 12".
std::string LayoutText(const TDICOMImage& Img) {
  return std::to_string(Img.SamplesPerPixel) + " sample(s) of " + std::to_string(Img.BitsStored) + " bits in " +
         std::to_string(Img.BitsAllocated) + (Img.Palette() ? " with a palette" : "");
}

}  // namespace

// Both the per-frame stride and the bound on the frame count in DICOMDecodeNative come from this
// count.
int64_t DICOMNativeFrameBytes(const TDICOMImage& Img) {
  const int64_t pixels = int64_t(Img.Width) * Img.Height;
  switch (NativeLayout(Img)) {
    case nlBits1: return (pixels + 7) / 8;
    // Two 12-bit samples share three bytes, and an odd last sample takes two. Five pixels give (15
    // + 1) / 2 = 8 bytes.
    case nlPacked12: return (pixels * 3 + 1) / 2;
    case nlGrey8:
    case nlPalette8: return pixels;
    case nlGrey8Of16:
    case nlGrey16:
    case nlPalette16: return pixels * 2;
    case nlGrey32: return pixels * 4;
    case nlRGB:
    case nlRGBPlanar: return pixels * 3;
    default: return -1;
  }
}

bool DICOMDecodeNative(const TDICOMImage& Img, TStream& Stream, int64_t ValueStart, int64_t Index, TIEBitmap& Bitmap,
                       TProgressRec& Progress, int32_t Range, TDICOMResult& Result, TDICOMFault& Fault) {
  const TNativeLayout layout = NativeLayout(Img);
  if (layout == nlNone) return Fault.Set(iereUnsupported, "native " + LayoutText(Img) + " is not decoded");
  // This is set once the layout is known. DecodePixelData reads it to leave native 8-bit grey out
  // of the range step.
  Result.Native = true;
  const int32_t w = Img.Width, h = Img.Height;
  const int64_t pixels = int64_t(w) * h;
  const int64_t size = Stream.Size();
  // Frames past the end of the stream are refused before their offset is
  // worked out (a forged index times a forged size overflows).
  const int64_t perFrame = std::max<int64_t>(1, DICOMNativeFrameBytes(Img));
  // Dividing the remaining bytes by the frame size bounds Index without multiplying. With 1000
  // bytes left and 300 per frame, index 4 is refused here, while index 3 passes and is then
  // refused below because 300 bytes do not fit in the 100 that remain.
  if (ValueStart < 0 || ValueStart > size || Index > (size - ValueStart) / perFrame)
    return Fault.Set(iereTruncated, "frame " + std::to_string(Index + 1) + " lies beyond the end of the file");
  // 1-bit frames follow one another without padding to a byte.
  const int64_t firstBit = layout == nlBits1 ? Index * pixels : 0;
  // A 1-bit frame may start inside a byte. With 10 pixels per frame, frame index 2 starts at bit
  // 20, so it reads (4 + 10 + 7) / 8 = 2 bytes from byte 2.
  const int64_t frameBytes = layout == nlBits1 ? (firstBit % 8 + pixels + 7) / 8 : DICOMNativeFrameBytes(Img);
  const int64_t start = ValueStart + (layout == nlBits1 ? firstBit / 8 : Index * frameBytes);
  if (start < 0 || start > size || frameBytes > size - start)
    return Fault.Set(iereTruncated, "frame " + std::to_string(Index + 1) + " ends beyond the end of the file");

  // ie8g is left for nlBits1, nlGrey8 and nlGrey8Of16. Twelve-bit and 32-bit samples end up as
  // ie16g.
  TIEPixelFormat format = ie8g;
  switch (layout) {
    case nlPalette8:
    case nlRGB:
    case nlRGBPlanar: format = ie24RGB; break;
    case nlPacked12:
    case nlGrey16:
    case nlGrey32: format = ie16g; break;
    case nlPalette16: format = ie48RGB; break;
    default: break;
  }
  TDICOMProgress progress(Progress, h);
  // Kind is cleared so that DecodeFrame's failed() only sets fFailed and does not add a second
  // refusal over this one.
  if (!IEAllocatePlausible(Bitmap, w, h, format, double(frameBytes), 64.0, Progress, kName)) {
    Fault.Kind = iereNone;
    return false;
  }
  const bool big = !Img.LittleEndian;
  const int32_t bs = Img.BitsStored;

  // Layouts whose rows are whole bytes go through the row pump.
  if (layout == nlGrey8 || layout == nlGrey8Of16 || layout == nlPalette8 || layout == nlGrey16 ||
      layout == nlPalette16 || layout == nlRGB) {
    // For these layouts the frame size is pixels times a whole byte count, so the division is
    // exact.
    const int64_t rowBytes = frameBytes / h;
    // Six bytes per pixel covers both uses: 3 * w shifted colour bytes, or w 16-bit palette
    // indices.
    std::vector<uint8_t> scratch(size_t(w) * 6);
    // Called once per row with that row's stored bytes and its scan line. A null scan line means
    // nothing is written.
    auto convert = [&](const uint8_t* src, uint8_t* dst, int32_t) {
      if (!dst) return;
      switch (layout) {
        case nlGrey8:
          for (int32_t x = 0; x < w; ++x) dst[x] = Shifted(src[x], bs);
          break;
        case nlGrey8Of16:
          // This picks the low-order byte of each 16-bit container in either byte order, which is
          // where 8 or fewer stored bits lie.
          for (int32_t x = 0; x < w; ++x) dst[x] = Shifted(src[2 * x + (big ? 1 : 0)], bs);
          break;
        case nlPalette8:
          for (int32_t x = 0; x < w; ++x) scratch[size_t(x)] = Shifted(src[x], bs);
          PaletteRow8(Img, scratch.data(), dst, w);
          break;
        case nlGrey16: {
          auto* out = reinterpret_cast<uint16_t*>(dst);
          for (int32_t x = 0; x < w; ++x) out[x] = TIEByteReader::Load16(src + 2 * x, big);
          break;
        }
        case nlPalette16: {
          auto* idx = reinterpret_cast<uint16_t*>(scratch.data());
          for (int32_t x = 0; x < w; ++x) idx[x] = TIEByteReader::Load16(src + 2 * x, big);
          PaletteRow16(Img, idx, reinterpret_cast<uint16_t*>(dst), w);
          break;
        }
        default:
          // Full 8-bit colour skips the masking; fewer stored bits are first moved to the top of
          // each byte.
          if (bs == 8) {
            PutColourRow(Img, src, dst, w);
          } else {
            for (int32_t x = 0; x < 3 * w; ++x) scratch[size_t(x)] = Shifted(src[x], bs);
            PutColourRow(Img, scratch.data(), dst, w);
          }
          break;
      }
    };
    // Rows are read rowBytes at a time from start, one per scan line. The last callback reports
    // progress and stops the pump once an abort is asked for.
    const auto r = IEReadStreamRows(
        Stream, start, rowBytes, h, Bitmap.RowsInPlace(), [&](int32_t y) { return Bitmap.GetScanLine(y); }, convert,
        [&](int32_t y) {
          progress.Row(y + 1);
          return !progress.Aborting();
        });
    if (r.Faulted) return Fault.Set(iereIOError, "the file changed while it was read");
    // Reaches true unless an abort was asked for; in that case Set records the cancel and returns
    // false.
    return !progress.Aborting() || Fault.Set(iereCancelled, "the load was cancelled");
  }

  // The others need the whole frame at hand.
  std::vector<uint8_t> frame(static_cast<size_t>(frameBytes));
  if (!Stream.ReadExactAt(start, frame.data(), frameBytes))
    return Fault.Set(iereTruncated, "frame " + std::to_string(Index + 1) + " cannot be read");
  std::vector<uint32_t> wide;
  if (layout == nlGrey32) wide.resize(size_t(pixels));
  std::vector<uint8_t> rgb(layout == nlRGBPlanar ? size_t(w) * 3 : 0);
  // Where a 1-bit frame's first pixel sits inside its first byte; zero for every other layout.
  const int64_t bit0 = firstBit % 8;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = Bitmap.GetScanLine(y);
    const int64_t p0 = int64_t(y) * w;
    switch (layout) {
      case nlBits1:
        for (int32_t x = 0; x < w; ++x) {
          const int64_t b = bit0 + p0 + x;
          // Within each byte the first pixel is the lowest bit, and a set bit becomes white.
          dst[x] = (frame[size_t(b >> 3)] >> (b & 7)) & 1 ? 255 : 0;
        }
        break;
      case nlPacked12: {
        auto* out = reinterpret_cast<uint16_t*>(dst);
        for (int32_t x = 0; x < w; ++x) {
          // two samples in three bytes; the pair of an odd sample count ends early
          const int64_t p = p0 + x, t = (p / 2) * 3;
          const uint8_t b0 = frame[size_t(t)], b1 = size_t(t + 1) < frame.size() ? frame[size_t(t + 1)] : 0;
          const uint8_t b2 = size_t(t + 2) < frame.size() ? frame[size_t(t + 2)] : 0;
          // An even sample is b0 plus the low nibble of b1 as its top bits; an odd one is the high
          // nibble of b1 plus b2 as its top bits. Bytes 0x34 0x12 0xAB give 0x234 and 0xAB1.
          out[x] = p % 2 == 0 ? uint16_t((b1 & 0x0F) << 8 | b0) : uint16_t((b1 >> 4) | b2 << 4);
        }
        break;
      }
      case nlRGBPlanar:
        for (int32_t x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) rgb[size_t(x) * 3 + size_t(k)] = Shifted(frame[size_t(k * pixels + p0 + x)], bs);
        PutColourRow(Img, rgb.data(), dst, w);
        break;
      default:
        // Only nlGrey32 reaches this case. Its samples are gathered for the range step, which is
        // what writes the bitmap.
        for (int32_t x = 0; x < w; ++x) wide[size_t(p0 + x)] = TIEByteReader::Load32(&frame[size_t((p0 + x) * 4)], big);
        break;
    }
    progress.Row(y + 1);
    if (progress.Aborting()) return Fault.Set(iereCancelled, "the load was cancelled");
  }
  // RangeDone tells DecodePixelData to take this offset rather than run the range step a second
  // time.
  if (layout == nlGrey32) {
    Result.Offset = DICOMAdjustRangeWide(Img, wide, Bitmap, Range);
    Result.RangeDone = true;
  }
  return true;
}

// ------------------------------------------------------------------ RLE


bool DICOMDecodeRLE(const TDICOMImage& Img, const uint8_t* Data, size_t Size, TIEBitmap& Bitmap,
                    TProgressRec& Progress, TDICOMFault& Fault) {
  // A fragment's layout is chosen from the image attributes. Each segment holds one byte plane:
  // one for 8-bit data, high then low bytes for 16-bit, and one per colour channel.
  const int32_t w = Img.Width, h = Img.Height, ba = Img.BitsAllocated;
  TIEPixelFormat format;
  int32_t segments;
  if (w <= 0 || h <= 0) return Fault.Set(iereInvalid, "the image has no size");
  if (Img.SamplesPerPixel == 1 && ba == 8) {
    format = Img.Palette() ? ie24RGB : ie8g;
    segments = 1;
  } else if (Img.SamplesPerPixel == 1 && ba == 16 && !Img.Palette()) {
    format = ie16g;
    segments = 2;
  } else if (Img.SamplesPerPixel == 3 && ba == 8) {
    format = ie24RGB;
    segments = 3;
  } else {
    return Fault.Set(iereUnsupported, "RLE " + LayoutText(Img) + " is not decoded");
  }
  if (Size < 64) return Fault.Set(iereTruncated, "the RLE header is cut short");
  // The header is little-endian whatever the data set's byte order.
  const uint32_t count = TIEByteReader::Load32(Data, false);
  // Extra segments up to 15 are allowed but not read; fewer than the layout needs are refused.
  if (count < uint32_t(segments) || count > 15)
    return Fault.Set(iereInvalid, "the RLE frame has " + std::to_string(count) + " segments, " +
                                      std::to_string(segments) + " are needed");
  const size_t plane = size_t(w) * size_t(h);
  if (!IEAllocatePlausible(Bitmap, w, h, format, double(Size), 128.0 * 3, Progress, kName)) return false;
  std::vector<uint8_t> planes(plane * size_t(segments));
  for (int32_t s = 0; s < segments; ++s) {
    // Segment offsets start at byte 4 of the header and count from the start of the fragment.
    const size_t from = TIEByteReader::Load32(Data + 4 + 4 * s, false);
    // The last segment read runs either to the next offset in the header or, when it is the last
    // one listed, to the end of the fragment.
    const size_t to = uint32_t(s + 1) < count ? TIEByteReader::Load32(Data + 8 + 4 * s, false) : Size;
    // A start below 64 would point into the header itself.
    if (from < 64 || from > Size || to > Size || to < from)
      return Fault.Set(iereInvalid, "RLE segment " + std::to_string(s + 1) + " lies outside the frame");
    // what a segment does not give stays zero, what it gives beyond its plane is dropped
    IEUnpackBits(Data + from, to - from, planes.data() + plane * size_t(s), plane);
  }
  TDICOMProgress progress(Progress, h);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = Bitmap.GetScanLine(y);
    const size_t p0 = size_t(y) * size_t(w);
    // 8-bit data: grey is copied as it is, and palette data goes through the colour tables.
    if (segments == 1 && format == ie8g) {
      std::memcpy(dst, planes.data() + p0, size_t(w));
    } else if (segments == 1) {
      PaletteRow8(Img, planes.data() + p0, dst, w);
    } else if (segments == 2) {
      auto* out = reinterpret_cast<uint16_t*>(dst);
      // The first segment gives the high byte, so planes holding 0x12 and 0x34 make the sample
      // 0x1234.
      for (int32_t x = 0; x < w; ++x) out[x] = uint16_t(planes[p0 + size_t(x)] << 8 | planes[plane + p0 + size_t(x)]);
    } else {
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = planes[plane * size_t(k) + p0 + size_t(x)];
      PutColourRow(Img, row.data(), dst, w);
    }
    progress.Row(y + 1);
    if (progress.Aborting()) return Fault.Set(iereCancelled, "the load was cancelled");
  }
  return true;
}

// ------------------------------------------------------------ lossless JPEG

bool DICOMDecodeLosslessJPEG(const TDICOMImage& Img, const uint8_t* Data, size_t Size, TIEBitmap& Bitmap,
                             TProgressRec& Progress, TDICOMFault& Fault) {
  TLJPEGFrame frame;
  std::string why;
  if (!LJPEGReadHeader(Data, Size, frame, why)) return Fault.Set(iereInvalid, "lossless JPEG: " + why);
  TIEPixelFormat format;
  if (frame.Components == 1)
    format = frame.Precision <= 8 ? ie8g : ie16g;
  else if (frame.Components == 3 && frame.Precision <= 8)
    format = ie24RGB;
  else
    return Fault.Set(iereUnsupported, "lossless JPEG with " + std::to_string(frame.Components) + " components of " +
                                          std::to_string(frame.Precision) + " bits is not decoded");
  // Every sample takes at least one bit of coded data.
  const double samples = double(frame.Width) * frame.Height * frame.Components;
  // The frame header is checked against the data size before the bitmap is allocated. A 512 by 512
  // single-component frame implies at least 32768 bytes of coded data.
  if (!IEPlausibleWork(samples / 8, double(Size), 1.0))
    return Fault.Set(iereInvalid, "the lossless JPEG frame is too short for its size");
  if (!IEAllocatePlausible(Bitmap, frame.Width, frame.Height, format, double(Size), 16.0 * 3, Progress, kName))
    return false;
  std::vector<uint16_t> samplesOut;
  if (!LJPEGDecode(Data, Size, frame, samplesOut, why)) return Fault.Set(iereInvalid, "lossless JPEG: " + why);
  TDICOMProgress progress(Progress, frame.Height);
  std::vector<uint8_t> row(size_t(frame.Width) * 3);
  const size_t stride = size_t(frame.Width) * size_t(frame.Components);
  for (int32_t y = 0; y < frame.Height; ++y) {
    const uint16_t* src = samplesOut.data() + size_t(y) * stride;
    uint8_t* dst = Bitmap.GetScanLine(y);
    if (format == ie16g) {
      // One component per pixel here, so a row is stride samples of two bytes.
      std::memcpy(dst, src, stride * 2);
    } else if (format == ie8g) {
      for (size_t x = 0; x < stride; ++x) dst[x] = uint8_t(src[x]);
    } else {
      for (size_t x = 0; x < stride; ++x) row[x] = uint8_t(src[x]);
      PutColourRow(Img, row.data(), dst, frame.Width);
    }
    progress.Row(y + 1);
  }
  (void)Img;
  return true;
}

// ------------------------------------------------------------ range

namespace {

// The stored value of a sample: BitsStored bits, sign-extended when the
// samples are signed (bits above them, such as overlay planes, are dropped).
struct TSampleValue {
  // BitsStored ones, or all ones for 32 bits. For 12 stored bits this is 0xFFF.
  uint32_t Mask;
  uint32_t SignBit;
  bool Signed;
  TSampleValue(const TDICOMImage& Img, int32_t ContainerBits) {
    // A BitsStored of zero, or one wider than the container, falls back to the whole container.
    const int32_t bits = Img.BitsStored > 0 && Img.BitsStored <= ContainerBits ? Img.BitsStored : ContainerBits;
    Mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    SignBit = 1u << (bits - 1);
    Signed = Img.PixelRepresentation == 1;
  }
  int64_t operator()(uint32_t raw) const {
    const uint32_t v = raw & Mask;
    // A set sign bit subtracts Mask + 1. With 12 bits, raw 0xF800 keeps 0x800 and gives -2048, and
    // raw 0xFFF gives -1.
    return Signed && (v & SignBit) ? int64_t(v) - int64_t(Mask) - 1 : int64_t(v);
  }
};

// m for a stored value: rescaled, then through the linear window when both
// its values are given.
struct TModality {
  double Slope, Intercept, Top;
  bool Window;
  double Low, High, Centre, WidthLess1;
  // The window's edges are cut toward zero. With centre 40 and width 400, Centre is 39.5, Low -160
  // and High 239, so m = 39.5 maps to half of Top.
  TModality(const TDICOMImage& Img, double T, bool UseWindow) : Slope(Img.RescaleSlope), Intercept(Img.RescaleIntercept), Top(T) {
    Window = UseWindow && Img.WindowGiven();
    Centre = Img.WindowCenter - 0.5;
    WidthLess1 = Img.WindowWidth - 1;
    Low = std::trunc(Centre - WidthLess1 / 2);
    High = std::trunc(Centre + WidthLess1 / 2);
  }
  double operator()(int64_t v) const {
    const double m = double(v) * Slope + Intercept;
    if (!Window) return m;
    if (m <= Low) return 0;
    if (m >= High) return Top;
    return ((m - Centre) / WidthLess1 + 0.5) * Top;
  }
};

// The step over any source of stored values. Rows(y, Values) fills one row
// of stored values; Put(y, Out) writes one row of results.
template <class RowsFn, class PutFn>
double AdjustCore(const TDICOMImage& Img, int32_t Width, int32_t Height, double T, int32_t Range, RowsFn&& Rows,
                  PutFn&& Put, TIEBitmap& Bitmap) {
  // Two passes over the rows: the first finds the smallest and largest stored values, the second
  // writes the results. Rows must therefore give the same values each time.
  std::vector<int64_t> v(static_cast<size_t>(Width));
  std::vector<uint32_t> out(static_cast<size_t>(Width));
  int64_t vmin = INT64_MAX, vmax = INT64_MIN;
  for (int32_t y = 0; y < Height; ++y) {
    Rows(y, v.data());
    for (int64_t s : v) {
      vmin = std::min(vmin, s);
      vmax = std::max(vmax, s);
    }
  }
  // Checked after the first pass, so an empty image returns 0 before the unset extremes are used.
  if (Height <= 0 || Width <= 0) return 0;
  const bool setBW = Range == 1;
  // With Range 1 the window is not applied to the pixels; it only sets the black and white values
  // afterwards.
  const TModality m(Img, T, !setBW);
  // m is monotonic in the stored value, so its extremes lie at the extreme values.
  const double m1 = m(vmin), m2 = m(vmax);
  // o lifts the lower extreme to zero. Extremes -1024 and 3071 give o = 1024, lo = 0 and hi =
  // 4095, so a value whose m is 1000 becomes trunc(2024 / 4095 * 65535) = 32391.
  const double o = std::max(0.0, -std::min(m1, m2));
  const double lo = std::min(std::trunc(m1 + o), std::trunc(m2 + o)), hi = std::max(std::trunc(m1 + o), std::trunc(m2 + o));
  const bool invert = Img.Monochrome1();
  const uint32_t top = uint32_t(T);
  // When every value shares one modality result, the stored values are kept as they are, clamped
  // to 0..T, instead of being divided by zero.
  const bool keep = !setBW && hi == lo;
  // One table over the values that occur when they are few.
  const bool table = vmax - vmin < 65536;
  std::vector<uint32_t> lut;
  auto result = [&](int64_t s) -> uint32_t {
    double r;
    if (setBW)
      r = std::clamp(std::trunc(m(s) + o), 0.0, T);
    else if (keep)
      r = std::clamp(double(s), 0.0, T);
    else
      r = std::trunc((std::trunc(m(s) + o) - lo) / (hi - lo) * T);
    const uint32_t u = uint32_t(std::clamp(r, 0.0, T));
    // MONOCHROME1 is mirrored, so with T 255 a result of 0 is written as 255.
    return invert ? top - u : u;
  };
  if (table) {
    lut.resize(size_t(vmax - vmin + 1));
    for (int64_t s = vmin; s <= vmax; ++s) lut[size_t(s - vmin)] = result(s);
  }
  for (int32_t y = 0; y < Height; ++y) {
    Rows(y, v.data());
    for (int32_t x = 0; x < Width; ++x) out[size_t(x)] = table ? lut[size_t(v[size_t(x)] - vmin)] : result(v[size_t(x)]);
    Put(y, out.data());
  }
  // Only the Range 1 path sets black and white values and returns o for DICOM_WindowCenterOffset;
  // the other paths return 0.
  if (setBW) {
    if (Img.WindowGiven()) {
      const double centre = Img.WindowCenter + o;
      Bitmap.SetBlackValue(centre - Img.WindowWidth / 2);
      Bitmap.SetWhiteValue(centre + Img.WindowWidth / 2);
    } else {
      Bitmap.AutoCalcBWValues();
    }
    // The inverted image needs the black and white values mirrored too, and swapped.
    if (invert) {
      const double black = Bitmap.BlackValue(), white = Bitmap.WhiteValue();
      Bitmap.SetBlackValue(T - white);
      Bitmap.SetWhiteValue(T - black);
    }
    return o;
  }
  return 0;
}

}  // namespace

// An ie16g bitmap is read as 16-bit samples scaled to 65535. Any other format is read as one byte
// per pixel scaled to 255, and DecodePixelData calls this only for ie8g and ie16g.
double DICOMAdjustRange(const TDICOMImage& Img, TIEBitmap& Bitmap, int32_t Range) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  if (Bitmap.PixelFormat() == ie16g) {
    const TSampleValue value(Img, 16);
    return AdjustCore(
        Img, w, h, 65535.0, Range,
        [&](int32_t y, int64_t* v) {
          const auto* row = reinterpret_cast<const uint16_t*>(Bitmap.GetScanLine(y));
          for (int32_t x = 0; x < w; ++x) v[x] = value(row[x]);
        },
        [&](int32_t y, const uint32_t* out) {
          auto* row = reinterpret_cast<uint16_t*>(Bitmap.GetScanLine(y));
          for (int32_t x = 0; x < w; ++x) row[x] = uint16_t(out[x]);
        },
        Bitmap);
  }
  const TSampleValue value(Img, 8);
  return AdjustCore(
      Img, w, h, 255.0, Range,
      [&](int32_t y, int64_t* v) {
        const uint8_t* row = Bitmap.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) v[x] = value(row[x]);
      },
      [&](int32_t y, const uint32_t* out) {
        uint8_t* row = Bitmap.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(out[x]);
      },
      Bitmap);
}

// Wide must hold Width times Height values, rows top down, as DICOMDecodeNative fills it. The
// ie16g bitmap's rows are written only here.
double DICOMAdjustRangeWide(const TDICOMImage& Img, const std::vector<uint32_t>& Wide, TIEBitmap& Bitmap,
                            int32_t Range) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const TSampleValue value(Img, 32);
  return AdjustCore(
      Img, w, h, 65535.0, Range,
      [&](int32_t y, int64_t* v) {
        const uint32_t* row = Wide.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) v[x] = value(row[x]);
      },
      [&](int32_t y, const uint32_t* out) {
        auto* row = reinterpret_cast<uint16_t*>(Bitmap.GetScanLine(y));
        for (int32_t x = 0; x < w; ++x) row[x] = uint16_t(out[x]);
      },
      Bitmap);
}
