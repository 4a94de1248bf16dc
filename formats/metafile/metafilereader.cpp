// Windows metafiles (WMF, placeable or not, and EMF) rendered into a bitmap
// by our own player: the picture's size, the target size rules, a first
// pass over the background colour and a second over a key colour. A pixel
// is transparent where neither pass drew: the second pass still shows the
// key colour and the first the background, so a picture that draws the key
// colour itself keeps those pixels.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "metafile/mflibs.h"
#include "formats.h"
#include "metafile/player.h"
#include "metafile/records.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

// Every header field is read through these helpers; the signed ones reinterpret the same bits, so
// 0xFFFF reads as -1.
uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }
uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }
int32_t SLE32(const uint8_t* p) { return int32_t(LE32(p)); }
int16_t SLE16(const uint8_t* p) { return int16_t(LE16(p)); }

// When present, this key marks a header of kPlaceableSize bytes in front of the 18-byte WMF
// header.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int32_t kPlaceableSize = 22, kWmfHeaderSize = 18, kEmfHeaderMin = 88;
// Metafiles are read whole; beyond this they are refused.
constexpr int64_t kMaxMetafileBytes = int64_t(1) << 30;
// The colour of the second pass: what still shows it was never drawn over.
constexpr TRGB kKeyColour{1, 2, 3};  // blue 1, green 2, red 3

// Skips the placeable header when its key is found, then requires the values 1 and 9 at 0 and 2 of
// the WMF header and zero at 16.
bool TestWMF(TIEDetectInput& in) {
  uint8_t b[18];
  if (!in.ReadAt(0, b, 4)) return false;
  const int64_t header = LE32(b) == kPlaceableKey ? kPlaceableSize : 0;
  if (!in.ReadAt(header, b, 18)) return false;
  return LE16(b) == 1 && LE16(b + 2) == 9 && LE16(b + 16) == 0;
}

// Requires type 1 at 0 and the signature at 40.
bool TestEMF(TIEDetectInput& in) {
  uint8_t b[44];
  return in.ReadAt(0, b, 44) && LE32(b) == 1 && LE32(b + 40) == 0x464D4520;  // " EMF"
}

// What the header says: the picture's own size in pixels and how its
// coordinates reach the output.
struct TMetafile {
  bool Enhanced = false;
  // The whole file, read at once by ReadAll.
  std::vector<uint8_t> Data;
  int32_t Width = 0, Height = 0;
  // EMF: the picture frame in device pixels of the reference device.
  double FrameX = 0, FrameY = 0, FrameW = 0, FrameH = 0, DevPerMMX = 0, DevPerMMY = 0;
  // Sizes the player's object table.
  uint32_t Objects = 0;
  // WMF: the logical window the picture covers, and where records start.
  double WinX = 0, WinY = 0, WinW = 0, WinH = 0;
  // Byte offset of the first WMF record.
  size_t FirstRecord = 0;
  // Run reports a message containing "ends" as truncated and any other message as invalid.
  std::string Error;
};

bool ParseEMF(TMetafile& m) {
  const uint8_t* d = m.Data.data();
  if (m.Data.size() < size_t(kEmfHeaderMin)) {
    m.Error = "the file ends inside the header";
    return false;
  }
  // The bounds occupy 8 to 24 in device pixels and the frame 24 to 40 in hundredths of a
  // millimetre; the object count is at 56, and the reference device's size is at 72 and 76 in
  // pixels and at 80 and 84 in millimetres.
  const int32_t bl = SLE32(d + 8), bt = SLE32(d + 12), br = SLE32(d + 16), bb = SLE32(d + 20);
  const int32_t fl = SLE32(d + 24), ft = SLE32(d + 28), fr = SLE32(d + 32), fb = SLE32(d + 36);
  const int32_t devW = SLE32(d + 72), devH = SLE32(d + 76), mmW = SLE32(d + 80), mmH = SLE32(d + 84);
  m.Objects = LE16(d + 56);
  // Without usable device sizes, 96 dpi is assumed, about 3.78 pixels per millimetre.
  m.DevPerMMX = devW > 0 && mmW > 0 ? double(devW) / mmW : 96 / 25.4;
  m.DevPerMMY = devH > 0 && mmH > 0 ? double(devH) / mmH : 96 / 25.4;
  // A frame edge of 2540 hundredths of a millimetre becomes 25.4 mm, which gives 96 pixels at 96
  // dpi.
  m.FrameX = fl / 100.0 * m.DevPerMMX;
  m.FrameY = ft / 100.0 * m.DevPerMMY;
  m.FrameW = (double(fr) - fl) / 100.0 * m.DevPerMMX;
  m.FrameH = (double(fb) - ft) / 100.0 * m.DevPerMMY;
  // The size is that of the bounds in device pixels; without bounds, the
  // frame's at 96 pixels per inch.
  int64_t w = int64_t(br) - bl, h = int64_t(bb) - bt;
  // Bounds with no area fall back to the frame at 96 dpi: 2540 hundredths of a millimetre give 96
  // pixels.
  if (w <= 0 || h <= 0) {
    w = int64_t((double(fr) - fl) * 96 / 2540);
    h = int64_t((double(fb) - ft) * 96 / 2540);
  }
  // Without a usable frame, the bounds serve as the frame that Render maps onto the target.
  if (m.FrameW <= 0 || m.FrameH <= 0) {
    m.FrameX = bl;
    m.FrameY = bt;
    m.FrameW = double(w);
    m.FrameH = double(h);
  }
  // Negative sizes become 0, which Run then rejects.
  m.Width = int32_t(std::clamp<int64_t>(w, 0, INT32_MAX));
  m.Height = int32_t(std::clamp<int64_t>(h, 0, INT32_MAX));
  return true;
}

bool ParseWMF(TMetafile& m) {
  const uint8_t* d = m.Data.data();
  const size_t n = m.Data.size();
  size_t at = 0;
  bool placeable = false;
  int32_t inch = 0;
  if (n >= 4 && LE32(d) == kPlaceableKey) {
    if (n < size_t(kPlaceableSize)) {
      m.Error = "the file ends inside the placeable header";
      return false;
    }
    placeable = true;
    // The box is stored as four signed 16-bit values from 6, and the units per inch at 14.
    const int16_t l = SLE16(d + 6), t = SLE16(d + 8), r = SLE16(d + 10), b = SLE16(d + 12);
    inch = LE16(d + 14);
    m.WinX = l;
    m.WinY = t;
    m.WinW = double(r) - l;
    m.WinH = double(b) - t;
    at = kPlaceableSize;
  }
  // Since at is at most n, n - at cannot wrap.
  if (n - at < size_t(kWmfHeaderSize)) {
    m.Error = "the file ends inside the header";
    return false;
  }
  // The object count is at header + 10; the header size at + 2 is in 16-bit words, so 9 words put
  // the first record 18 bytes on, at 40 behind a placeable header.
  m.Objects = LE16(d + at + 10);
  m.FirstRecord = at + size_t(LE16(d + at + 2)) * 2;
  if (m.FirstRecord > n) m.FirstRecord = n;
  if (placeable) {
    // Placeable pictures are sized at 72 pixels per inch of their units.
    const int32_t units = inch > 0 ? inch : 72;
    m.Width = int32_t(std::abs(m.WinW) * 72 / units);
    m.Height = int32_t(std::abs(m.WinH) * 72 / units);
    return true;
  }
  // Without a placeable header, the first window extent is the picture.
  for (size_t p = m.FirstRecord; n - p >= 6;) {
    // Each record has its size in 16-bit words at 0 and its function at 4.
    const uint32_t words = LE32(d + p);
    // A record needs at least 3 words and must fit in what remains of the file.
    if (words < 3 || words > (n - p) / 2) break;
    const uint16_t fn = LE16(d + p + 4);
    // Function 0 ends the records.
    if (fn == 0) break;
    // The extent record stores the height before the width and needs 5 words to hold both.
    if (fn == 0x020C && words >= 5) {
      m.WinH = SLE16(d + p + 6);
      m.WinW = SLE16(d + p + 8);
      m.Width = int32_t(std::abs(m.WinW));
      m.Height = int32_t(std::abs(m.WinH));
      return true;
    }
    p += size_t(words) * 2;
  }
  m.Error = "the picture has no size (no placeable header and no window extent)";
  return false;
}

// The target size from the requested one: a side < 1 follows the other in
// the picture's proportions; neither given: the picture's own size; then
// the larger side is held to MaxImageEMFSize.
void TargetSize(const TMetafile& m, int32_t ReqW, int32_t ReqH, int32_t& W, int32_t& H) {
  // For a 400 x 200 picture, ReqH 100 alone gives width 200. With a limit of 300, a 600 x 200
  // target becomes 300 x 100. Run has already rejected zero sizes, so neither division can be by
  // zero.
  int64_t w = m.Width, h = m.Height;
  if (ReqW >= 1 && ReqH >= 1) {
    w = ReqW;
    h = ReqH;
  } else if (ReqH >= 1) {
    h = ReqH;
    w = int64_t(ReqH) * m.Width / m.Height;
  } else if (ReqW >= 1) {
    w = ReqW;
    h = int64_t(ReqW) * m.Height / m.Width;
  }
  // A limit below 1 is treated as 1.
  const int64_t limit = std::max(1, IEGlobalSettings().MaxImageEMFSize);
  if (w > limit || h > limit) {
    if (w >= h) {
      h = h * limit / w;
      w = limit;
    } else {
      w = w * limit / h;
      h = limit;
    }
  }
  // Each side is at least 1 pixel.
  W = int32_t(std::max<int64_t>(w, 1));
  H = int32_t(std::max<int64_t>(h, 1));
}

// Plays the picture into a W x H surface over Background. nullptr when the
// surface cannot be made or the load was stopped.
cairo_surface_t* Render(const TMetafile& m, int32_t W, int32_t H, TRGB Background, TMFPlayProgress& Progress) {
  // A surface that failed to create still carries an error status and is destroyed here.
  cairo_surface_t* s = Cairo().cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  if (Cairo().cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    Cairo().cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = Cairo().cairo_create(s);
  // The pass colour is painted first, so it shows wherever the records draw nothing.
  Cairo().cairo_set_source_rgb(cr, Background.r / 255.0, Background.g / 255.0, Background.b / 255.0);
  Cairo().cairo_paint(cr);
  TMFPlayer player(cr, m.Objects);
  bool played;
  if (m.Enhanced) {
    TMFMatrix out;
    // Scales the frame onto W x H and moves its corner to the origin; a frame 200 wide drawn into
    // W 100 gives a = 0.5.
    out.a = W / m.FrameW;
    out.d = H / m.FrameH;
    out.e = -m.FrameX * out.a;
    out.f = -m.FrameY * out.d;
    player.SetOutputTransform(out);
    player.SetDevicePerMM(m.DevPerMMX, m.DevPerMMY);
    played = MFPlayEMF(player, m.Data.data(), m.Data.size(), Progress);
  } else {
    // Map mode 8 with the viewport at W x H and the window from the header maps the picture's
    // window onto the whole surface.
    player.SetMapMode(8);
    player.SetViewportExt(W, H);
    player.SetWindowOrg(m.WinX, m.WinY);
    player.SetWindowExt(m.WinW, m.WinH);
    played = MFPlayWMF(player, m.Data.data() + m.FirstRecord, m.Data.size() - m.FirstRecord, Progress);
  }
  // The context is destroyed and the surface flushed before its pixels are read directly through
  // SurfaceRow.
  Cairo().cairo_destroy(cr);
  Cairo().cairo_surface_flush(s);
  // A stopped play discards the surface.
  if (!played) {
    Cairo().cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// Rows are stride bytes apart; each RGB24 pixel is one 32-bit word with red, green and blue in
// bits 16 to 23, 8 to 15 and 0 to 7.
const uint32_t* SurfaceRow(cairo_surface_t* s, int32_t y) {
  return reinterpret_cast<const uint32_t*>(Cairo().cairo_image_surface_get_data(s) +
                                           size_t(y) * size_t(Cairo().cairo_image_surface_get_stride(s)));
}

// Run reads and parses the file, fills Params, then renders once over the background and, when
// alpha is requested, once more over the key colour.
class TMetafileRead : TIEReaderBase {
public:
  explicit TMetafileRead(TIEReaderCall& Call, bool Enhanced)
      : TIEReaderBase(Enhanced ? "EMF" : "WMF", Call.Progress), fCall(Call) {
    fMeta.Enhanced = Enhanced;
  }
  void Run();

private:
  bool ReadAll();
  bool FirstPass(int32_t W, int32_t H, bool Alpha);
  void SecondPass(int32_t W, int32_t H);

  TIEReaderCall& fCall;
  TMetafile fMeta;
};

bool TMetafileRead::ReadAll() {
  // Reads from the stream's position to its end, capped by ByteBudget.
  const int64_t size = std::min(fCall.ByteBudget, fCall.Stream.Size() - fCall.Stream.Position());
  if (size > kMaxMetafileBytes) {
    Fail(iereUnsupported, "metafiles of more than 1 GB are not read");
    return false;
  }
  // A negative size (a position past the end) gives an empty buffer, which the parser reports as
  // truncated; a short read shrinks the buffer to what arrived.
  fMeta.Data.resize(size_t(std::max<int64_t>(size, 0)));
  const int64_t got = fCall.Stream.Read(fMeta.Data.data(), int64_t(fMeta.Data.size()));
  fMeta.Data.resize(size_t(std::max<int64_t>(got, 0)));
  return true;
}

void TMetafileRead::Run() {
  if (!ReadAll()) return;
  if (!(fMeta.Enhanced ? ParseEMF(fMeta) : ParseWMF(fMeta))) {
    Fail(fMeta.Error.find("ends") != std::string::npos ? iereTruncated : iereInvalid, fMeta.Error);
    return;
  }
  // For example, an EMF whose bounds and frame both have no area ends up here as 0 x 0.
  if (fMeta.Width <= 0 || fMeta.Height <= 0) {
    Fail(iereInvalid,
         "the picture is " + std::to_string(fMeta.Width) + " x " + std::to_string(fMeta.Height) + " pixels");
    return;
  }
  const TIERenderRequest request = fCall.IO ? fCall.IO->RenderRequest() : TIERenderRequest();
  int32_t w = fMeta.Width, h = fMeta.Height;
  // A preview keeps the picture's own size.
  if (!fCall.Preview) TargetSize(fMeta, request.Width, request.Height, w, h);
  TIOParamsVals& p = fCall.Params;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  p.SetWidth(w);
  p.SetHeight(h);
  p.SetOriginalWidth(w);
  p.SetOriginalHeight(h);
  p.fDpiX = IEGlobalSettings().DefaultDPIX;
  p.fDpiY = IEGlobalSettings().DefaultDPIY;
  p.FreeColorMap();
  p.SetImageCount(1);
  // Preview, or no target bitmap: only Params are filled.
  if (fCall.Preview || !fCall.Bitmap) return;
  // The header is read without the player's libraries; only drawing needs them.
  if (std::string why; !IECairo(&why) || !IEUemf(&why)) {
    Fail(iereUnsupported, why);
    return;
  }
  // The second pass needs the first pass's pixels, so it runs only after that pass succeeds.
  if (!FirstPass(w, h, request.WithAlpha)) return;
  if (request.WithAlpha) SecondPass(w, h);
  fCall.Progress.Report(100);
}

bool TMetafileRead::FirstPass(int32_t W, int32_t H, bool Alpha) {
  // With alpha, this pass reports 0 to 50 percent; without it, 0 to 100.
  TMFPlayProgress progress{&fCall.Progress, 0, Alpha ? 50 : 100};
  const TRGB background = fCall.IO ? fCall.IO->Background() : TRGB{255, 255, 255};
  cairo_surface_t* s = Render(fMeta, W, H, background, progress);
  if (!s) {
    if (!fCall.Progress.IsAborting())
      Fail(iereOutOfMemory, "not enough memory to draw " + std::to_string(W) + " x " + std::to_string(H) + " pixels");
    return false;
  }
  TIEBitmap& bmp = *fCall.Bitmap;
  bmp.RemoveAlphaChannel(false);
  if (!bmp.Allocate(W, H, ie24RGB)) {
    Cairo().cairo_surface_destroy(s);
    Fail(iereOutOfMemory, "not enough memory for " + std::to_string(W) + " x " + std::to_string(H) + " pixels");
    return false;
  }
  for (int32_t y = 0; y < H; ++y) {
    const uint32_t* src = SurfaceRow(s, y);
    uint8_t* row = bmp.GetScanLine(y);
    if (!row) continue;
    for (int32_t x = 0; x < W; ++x, row += 3) {
      // Bytes are stored blue, green, red, which is the order SecondPass compares against the
      // background.
      row[0] = uint8_t(src[x]);
      row[1] = uint8_t(src[x] >> 8);
      row[2] = uint8_t(src[x] >> 16);
    }
  }
  Cairo().cairo_surface_destroy(s);
  return true;
}

void TMetafileRead::SecondPass(int32_t W, int32_t H) {
  // This pass reports 50 to 100 percent.
  TMFPlayProgress progress{&fCall.Progress, 50, 100};
  cairo_surface_t* s = Render(fMeta, W, H, kKeyColour, progress);
  if (!s) {
    if (!fCall.Progress.IsAborting()) Fail(iereOutOfMemory, "not enough memory for the transparency pass");
    return;
  }
  // Packs the key the way a surface pixel holds it: r 3, g 2, b 1 give 0x030201.
  const uint32_t key = (uint32_t(kKeyColour.r) << 16) | (uint32_t(kKeyColour.g) << 8) | kKeyColour.b;
  const TRGB bg = fCall.IO ? fCall.IO->Background() : TRGB{255, 255, 255};
  TIEBitmap* image = fCall.Bitmap;
  TIEBitmap* alpha = image->AlphaChannel();
  for (int32_t y = 0; y < H; ++y) {
    const uint32_t* src = SurfaceRow(s, y);
    const uint8_t* first = image->GetScanLine(y);
    uint8_t* row = alpha->GetScanLine(y);
    if (!row || !first) continue;
    for (int32_t x = 0; x < W; ++x, first += 3) {
      // A pixel is clear only where the first pass shows the background and the second the key; a
      // shape drawn in the background colour differs in the second pass and stays opaque.
      const bool background = first[0] == bg.b && first[1] == bg.g && first[2] == bg.r;
      // The top byte of an RGB24 pixel is unused, so it is masked off before the comparison.
      row[x] = background && (src[x] & 0xFFFFFF) == key ? 0 : 255;
    }
  }
  alpha->SyncFull();
  Cairo().cairo_surface_destroy(s);
}

void ReadWMFCall(TIEReaderCall& Call) { TMetafileRead(Call, false).Run(); }
void ReadEMFCall(TIEReaderCall& Call) { TMetafileRead(Call, true).Run(); }

}  // namespace

// Maps Done / Total into From to To; 300 of 600 with a range of 50 to 100 gives 75. It reports
// only when the percentage changes, treats a Total of 0 as 1, and returns false once aborting.
bool TMFPlayProgress::Step(size_t Done, size_t Total) {
  if (!Progress) return true;
  const int32_t per = From + int32_t(double(To - From) * double(Done) / double(std::max<size_t>(Total, 1)));
  if (per != Last) {
    Last = per;
    Progress->Report(per);
  }
  return !Progress->IsAborting();
}

// Both detectors run the same header tests that the format descriptors list under Detect.
bool DetectWMF(TStream& Stream) { return IERunContentTest(Stream, TestWMF); }
bool DetectEMF(TStream& Stream) { return IERunContentTest(Stream, TestEMF); }

const TIEFormatDescriptor IEWMFFormat = {.FileType = ftWMF,
                                         .FullName = "Windows Metafile",
                                         .ShortName = "WMF",
                                         .Extensions = "WMF",
                                         .SuitableExtension = "wmf",
                                         .Detect = {TestWMF},
                                         .Read = ReadWMFCall,
                                         .Pipeline = {.Rendered = true},
    .Dialog = {.Caption = "Windows Metafile", .Common = "*.wmf"}};
const TIEFormatDescriptor IEEMFFormat = {.FileType = ftEMF,
                                         .FullName = "Enhanced Windows Metafile",
                                         .ShortName = "EMF",
                                         .Extensions = "EMF",
                                         .SuitableExtension = "emf",
                                         .Detect = {TestEMF},
                                         .Read = ReadEMFCall,
                                         .Pipeline = {.Rendered = true},
    .Dialog = {.Caption = "Enhanced Windows Metafile", .Common = "*.emf"}};
