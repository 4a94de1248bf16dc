// The WebP reader on libwebp: still pictures (lossy, lossless, with alpha)
// and animations (the frame ImageIndex names, composed on the canvas as a
// player shows it). libwebpdemux splits the RIFF container into its chunks;
// this file checks the canvas the file declares against the bytes it holds
// before anything is decoded, hands the EXIF and XMP chunks to the record's
// readers and the ICC profile to the record, and lets libwebp write straight
// into the bitmap's rows where they form one block.
//
// libwebp is C and reports through return values; nothing of ours runs
// inside it.
#include "webp/webpreader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "shared/containermeta.h"
#include "formats.h"
#include "ieguards.h"
#include "ieicc.h"
#include "ielazylib.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iestreams.h"

namespace {

// Decoding work per stored byte at most. Lossless WebP codes a flat picture
// in a handful of bytes per thousands of pixels (long backward references);
// the allowance keeps such pictures loadable up to some megapixels while a
// few forged bytes cannot ask for the 16383 x 16383 canvas.
constexpr double kWebPMaxExpansion = double(1 << 16);
// Bytes of work per canvas pixel: the decoded BGRA (or the composed canvas
// and the frame) and the bitmap with its alpha.
constexpr double kWorkPerPixel = 4 + 4 + 4;

bool TestWEBP(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}

// libwebp and libwebpdemux are loaded by the first WebP file read. The
// header's inline helpers (WebPDemuxPartial, WebPInitDecoderConfig, ...) call
// these entry points with the ABI version the headers were written for; the
// reader calls them the same way.
#define IE_WEBP_FUNCTIONS(X)                                                                                   \
  X(WebPAnimDecoderDelete) X(WebPAnimDecoderGetNext) X(WebPAnimDecoderNewInternal)                             \
  X(WebPAnimDecoderOptionsInitInternal) X(WebPDecode) X(WebPDemuxDelete) X(WebPDemuxGetChunk)                  \
  X(WebPDemuxGetFrame) X(WebPDemuxGetI) X(WebPDemuxInternal) X(WebPDemuxReleaseChunkIterator)                  \
  X(WebPDemuxReleaseIterator) X(WebPFreeDecBuffer) X(WebPGetFeaturesInternal) X(WebPInitDecoderConfigInternal)

// The reader calls LoadWebP before anything else of the library, WP() after it.
IE_LAZY_LIBRARY(TWebPApi, IE_WEBP_FUNCTIONS, LoadWebP, WP, "libwebp", MARVOLIN_LIBWEBP_SONAME,
                MARVOLIN_LIBWEBPDEMUX_SONAME)

struct TDemuxFree {
  void operator()(WebPDemuxer* d) const { WP().WebPDemuxDelete(d); }
};
struct TAnimFree {
  void operator()(WebPAnimDecoder* d) const { WP().WebPAnimDecoderDelete(d); }
};

// The bitmap's rows as one block libwebp can write: the address of the
// block's first row and whether the picture's top row is the block's last.
bool RowBlock(TIEBitmap& Bitmap, uint8_t*& First, bool& Flip) {
  const int32_t h = Bitmap.Height();
  if (h <= 0 || (!Bitmap.DrawableBits() && !Bitmap.MemoryBlock())) return false;
  uint8_t* top = Bitmap.GetScanLine(0);
  uint8_t* bottom = Bitmap.GetScanLine(h - 1);
  const int64_t span = int64_t(h - 1) * Bitmap.RowLen();
  if (bottom - top == span) {
    First = top;
    Flip = false;
    return true;
  }
  if (top - bottom == span) {
    First = bottom;
    Flip = true;
    return true;
  }
  return false;
}

class TWebPRead : TIEStreamReaderBase {
public:
  TWebPRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("WebP", Stream, Bitmap, Params, Preview, Progress) {}

  void Run();

private:
  void DecodeFailed(VP8StatusCode Status);
  bool ReadFile();
  bool Demux();
  void ReadMetadata();
  bool Plausible(int32_t Frames);
  void DecodeStill(const WebPIterator& Frame);
  void DecodeAnimation();
  void PutBGRA(const uint8_t* Pixels, int64_t Stride);

  std::vector<uint8_t> fData;
  int64_t fDeclared = 0;  // the file's size as its RIFF header gives it
  std::unique_ptr<WebPDemuxer, TDemuxFree> fDemux;
  int32_t fWidth = 0, fHeight = 0;
  uint32_t fFlags = 0;
  int32_t fFrames = 0;
};

void TWebPRead::DecodeFailed(VP8StatusCode Status) {
  switch (Status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return Fail(iereTruncated, "the file ends before the image does");
    case VP8_STATUS_OUT_OF_MEMORY:
      return Fail(iereOutOfMemory, "not enough memory to decode the image");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return Fail(iereUnsupported, "the image uses a feature the decoder does not support");
    case VP8_STATUS_USER_ABORT:
      return Fail(iereCancelled, "the read was cancelled");
    default:
      return Fail(iereInvalid, "the coded image is damaged");
  }
}

// The whole file: the demuxer and the decoder work on memory.
bool TWebPRead::ReadFile() {
  const int64_t start = fStream.Position();
  const int64_t avail = std::max<int64_t>(0, fStream.Size() - start);
  uint8_t head[12] = {};
  const int64_t got = fStream.ReadAt(start, head, 12);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) {
    Fail(got < 12 ? iereTruncated : iereInvalid, "the data is no RIFF WEBP file");
    return false;
  }
  // The RIFF size bounds what belongs to the file; bytes behind it are not read.
  fDeclared = int64_t(TIEByteReader::Load32(head + 4, false)) + 8;
  const int64_t n = std::min(avail, fDeclared + (fDeclared & 1));
  fData.resize(size_t(n));
  if (fStream.ReadAt(start, fData.data(), n) != n) {
    Fail(iereIOError, "the stream could not be read");
    return false;
  }
  return true;
}

bool TWebPRead::Demux() {
  const WebPData data = {fData.data(), fData.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  fDemux.reset(WP().WebPDemuxInternal(&data, 1, &state, WEBP_DEMUX_ABI_VERSION));
  if (!fDemux || state == WEBP_DEMUX_PARSE_ERROR) {
    Fail(int64_t(fData.size()) < fDeclared ? iereTruncated : iereInvalid, "the container's chunks are damaged");
    return false;
  }
  if (state == WEBP_DEMUX_PARSING_HEADER) {
    Fail(iereTruncated, "the file ends inside its header");
    return false;
  }
  fWidth = int32_t(WP().WebPDemuxGetI(fDemux.get(), WEBP_FF_CANVAS_WIDTH));
  fHeight = int32_t(WP().WebPDemuxGetI(fDemux.get(), WEBP_FF_CANVAS_HEIGHT));
  fFlags = WP().WebPDemuxGetI(fDemux.get(), WEBP_FF_FORMAT_FLAGS);
  fFrames = int32_t(WP().WebPDemuxGetI(fDemux.get(), WEBP_FF_FRAME_COUNT));
  if (fWidth <= 0 || fHeight <= 0) {
    Fail(iereInvalid, "the image declares no size");
    return false;
  }
  return true;
}

void TWebPRead::ReadMetadata() {
  WebPChunkIterator chunk;
  if (WP().WebPDemuxGetChunk(fDemux.get(), "EXIF", 1, &chunk)) {
    IEReadContainerEXIF(chunk.chunk.bytes, chunk.chunk.size, fParams);
    WP().WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WP().WebPDemuxGetChunk(fDemux.get(), "XMP ", 1, &chunk)) {
    IEStoreContainerXMP(chunk.chunk.bytes, chunk.chunk.size, fParams);
    WP().WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WP().WebPDemuxGetChunk(fDemux.get(), "ICCP", 1, &chunk)) {
    if (chunk.chunk.size > 0) fParams.InputICCProfile()->LoadFromBuffer(chunk.chunk.bytes, chunk.chunk.size);
    WP().WebPDemuxReleaseChunkIterator(&chunk);
  }
}

// The canvas, once for each frame composed on it, against the file's bytes.
bool TWebPRead::Plausible(int32_t Frames) {
  const double work = double(fWidth) * fHeight * kWorkPerPixel * std::max(Frames, 1);
  if (IEPlausibleWork(work, double(fData.size()), kWebPMaxExpansion)) return true;
  Fail(iereInvalid, "a canvas of " + std::to_string(fWidth) + " x " + std::to_string(fHeight) +
                        " pixels is more than the file's " + std::to_string(fData.size()) + " bytes can hold");
  return false;
}

// Blue, green, red and alpha rows into the bitmap and its alpha channel.
void TWebPRead::PutBGRA(const uint8_t* Pixels, int64_t Stride) {
  TIEBitmap* alpha = fBitmap->AlphaChannel();
  alpha->SetFull(false);
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* in = Pixels + y * Stride;
    uint8_t* out = fBitmap->GetScanLine(y);
    uint8_t* a = alpha->GetScanLine(y);
    for (int32_t x = 0; x < fWidth; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      a[x] = in[3];
    }
  }
}

void TWebPRead::DecodeStill(const WebPIterator& Frame) {
  WebPDecoderConfig config;
  if (!WP().WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
    return Fail(iereUnsupported, "the decoder library does not match");
  const VP8StatusCode features =
      WP().WebPGetFeaturesInternal(Frame.fragment.bytes, Frame.fragment.size, &config.input, WEBP_DECODER_ABI_VERSION);
  if (features != VP8_STATUS_OK) return DecodeFailed(features);
  if (config.input.width != fWidth || config.input.height != fHeight)
    return Fail(iereInvalid, "the coded image is not the size of the canvas");
  const bool alpha = config.input.has_alpha;
  if (!fBitmap->Allocate(fWidth, fHeight, ie24RGB))
    return Fail(iereOutOfMemory, "not enough memory for an image of " + std::to_string(fWidth) + " x " +
                                     std::to_string(fHeight) + " pixels");
  uint8_t* first = nullptr;
  bool flip = false;
  const bool direct = !alpha && RowBlock(*fBitmap, first, flip);
  WebPDecBuffer& out = config.output;
  out.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  if (direct) {
    out.is_external_memory = 1;
    out.u.RGBA.rgba = first;
    out.u.RGBA.stride = int(fBitmap->RowLen());
    out.u.RGBA.size = size_t(fBitmap->RowLen()) * size_t(fHeight);
    config.options.flip = flip;
  }
  const VP8StatusCode status = WP().WebPDecode(Frame.fragment.bytes, Frame.fragment.size, &config);
  if (status == VP8_STATUS_OK && !direct && alpha) PutBGRA(out.u.RGBA.rgba, out.u.RGBA.stride);
  if (status == VP8_STATUS_OK && !direct && !alpha)
    for (int32_t y = 0; y < fHeight; ++y)
      std::memcpy(fBitmap->GetScanLine(y), out.u.RGBA.rgba + int64_t(y) * out.u.RGBA.stride, size_t(fWidth) * 3);
  WP().WebPFreeDecBuffer(&out);
  if (status != VP8_STATUS_OK) {
    // The rows are black, not what the memory held.
    for (int32_t y = 0; y < fHeight; ++y) std::memset(fBitmap->GetScanLine(y), 0, size_t(fBitmap->RowLen()));
    DecodeFailed(status);
  }
}

// Frames 0 to ImageIndex composed on the canvas; the last of them is the picture.
void TWebPRead::DecodeAnimation() {
  WebPAnimDecoderOptions options;
  if (!WP().WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION))
    return Fail(iereUnsupported, "the decoder library does not match");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data = {fData.data(), fData.size()};
  std::unique_ptr<WebPAnimDecoder, TAnimFree> anim(
      WP().WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION));
  if (!anim) return Fail(int64_t(fData.size()) < fDeclared ? iereTruncated : iereInvalid, "the animation is damaged");
  uint8_t* canvas = nullptr;
  const int32_t index = fParams.ImageIndex();
  for (int32_t k = 0; k <= index; ++k) {
    int timestamp = 0;
    if (!WP().WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas)
      return Fail(int64_t(fData.size()) < fDeclared ? iereTruncated : iereInvalid,
                  "frame " + std::to_string(k) + " could not be decoded");
    fProgress.Report(int32_t(100.0 * (k + 1) / (index + 1)));
    if (*fAborting) return Fail(iereCancelled, "the read was cancelled");
  }
  if (!fBitmap->Allocate(fWidth, fHeight, ie24RGB))
    return Fail(iereOutOfMemory, "not enough memory for an image of " + std::to_string(fWidth) + " x " +
                                     std::to_string(fHeight) + " pixels");
  PutBGRA(canvas, int64_t(fWidth) * 4);
}

void TWebPRead::Run() {
  if (!ReadFile()) return;
  if (std::string why; !LoadWebP(&why)) return Fail(iereUnsupported, why);
  if (!Demux()) return;
  TIOParamsVals& p = fParams;
  const int32_t index = p.ImageIndex();
  const bool animated = (fFlags & ANIMATION_FLAG) != 0;
  IESetContainerPicture(p, fWidth, fHeight, fFlags & ALPHA_FLAG ? 4 : 3, 8, std::max(fFrames, 1));
  ReadMetadata();
  if (index < 0 || index >= std::max(fFrames, 1)) {
    return Fail(iereInvalid,
                "image " + std::to_string(index) + " was asked for; the file holds " + std::to_string(fFrames));
  }
  if (!Plausible(animated ? index + 1 : 1) || fPreview) return;

  WebPIterator frame;
  if (!WP().WebPDemuxGetFrame(fDemux.get(), index + 1, &frame)) {
    return Fail(int64_t(fData.size()) < fDeclared ? iereTruncated : iereInvalid,
                "frame " + std::to_string(index) + " is not complete in the file");
  }
  const bool complete = frame.complete;
  WP().WebPDemuxReleaseIterator(&frame);
  if (!complete) return Fail(iereTruncated, "the file ends before the image does");
  if (animated) return DecodeAnimation();
  if (!WP().WebPDemuxGetFrame(fDemux.get(), 1, &frame)) return Fail(iereInvalid, "the file holds no image");
  DecodeStill(frame);
  WP().WebPDemuxReleaseIterator(&frame);
}

void ReadWEBPCall(TIEReaderCall& c) { ReadWEBPStream(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

}  // namespace

void ReadWEBPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress) {
  TWebPRead read(Stream, Bitmap, Params, Preview, Progress);
  try {
    read.Run();
  } catch (const std::bad_alloc&) {
    Progress.Fail(iereOutOfMemory, "WebP: not enough memory to read the file");
  }
}

bool DetectWEBP(TStream& Stream) { return IERunContentTest(Stream, TestWEBP); }

// After every content test of the formats before it: their answers stay what
// they were.
const TIEFormatDescriptor IEWEBPFormat = {
    .FileType = ftWEBP, .FullName = "WebP", .ShortName = "WebP", .Extensions = "WEBP",
    .SuitableExtension = "webp", .Detect = {TestWEBP}, .Read = ReadWEBPCall,
    .Dialog = {.Caption = "WebP", .Common = "*.webp"}};
