// The GIF reader: the block structure of a GIF file, the image it selects,
// turned into bitmap rows and a transparency mask; and the composing load
// that draws the frames of an animation on the logical screen.
#include "gif/gifreader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/giflzw.h"
#include "iebitmap.h"
#include "iestrings.h"
#include "iecolorconvrows.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

// The most indices one stored byte of image data can give. After a clear
// code the k-th code adds at most k indices, and a full table (4,096
// entries) must be followed by a clear code, so about 4,090 codes of at
// most 12 bits (5.6 KB) give at most 8.4 million indices: 1,480 a byte.
constexpr double kMostIndicesPerByte = 1536;
// What one pixel costs at most while an image is read: its index and its
// three colour bytes (the mask and the canvas's alpha are smaller).
constexpr double kBytesPerPixel = 4;
// Images this wide or high, unless black-and-white, need a little data
// behind them: a forged size at the end of a file is refused.
constexpr int32_t kLargeSide = 65000;
constexpr int64_t kLargeImageTail = 2000;
constexpr int32_t kReadAhead = 65536;

constexpr uint8_t kExtension = 0x21, kDescriptor = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9, kComment = 0xFE;

struct TGIFTable {
  TRGB Entries[256] = {};
  int32_t Bits = 1;  // the file's table holds 2^Bits entries; the rest stay black
};

// The graphic control extension in front of an image.
struct TGIFControl {
  uint8_t Flags = 0;
  uint16_t Delay = 0;
  uint8_t Transparent = 0;
  bool HasTransparent() const { return Flags & 1; }
  TIEGIFAction Disposal() const { return TIEGIFAction((Flags >> 2) & 7); }
};

struct TGIFImage {
  int32_t Number = 0;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  bool HasLocal = false;
  TGIFTable Local;
  TGIFControl Control;
};

// An index buffer, zero-filled when made, so that pixels a decoder leaves
// alone are index 0 rather than whatever the memory held.
struct TFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using TIndexBuffer = std::unique_ptr<uint8_t, TFree>;

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::string Dimensions(int32_t Width, int32_t Height) { return std::to_string(Width) + " x " + std::to_string(Height); }

// ------------------------------------------------------------------ walker
// Reads the header and walks the blocks of one GIF stream, handing the
// images it is asked for to the caller and skipping the others.
class TGIFWalker : public TIEReaderBase {
public:
  TGIFWalker(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress)
      : TIEReaderBase("GIF", Progress), fStream(Stream), fParams(Params) {}

  // Header, screen and global table into the record; false (aborted, with a
  // reason) when there is nothing to walk.
  bool ReadHeader() {
    if (fProgress.IsAborting()) return false;
    fSize = fStream.Size();
    uint8_t h[13];
    const int64_t got = fStream.Read(h, sizeof h);
    if (got < 3 || std::memcmp(h, "GIF", 3) != 0) return Refuse(iereInvalid, "the data does not start with \"GIF\"");
    if (got < int64_t(sizeof h)) return Refuse(iereTruncated, "the file ends inside its header");
    TIOParamsVals& p = fParams;
    p.SetGIF_Version(std::string(reinterpret_cast<const char*>(h), 6));
    p.SetGIF_WinWidth(LE16(h + 6));
    p.SetGIF_WinHeight(LE16(h + 8));
    p.SetGIF_Ratio(h[12]);
    p.fDpiX = IEGlobalSettings().DefaultDPIX;
    p.fDpiY = IEGlobalSettings().DefaultDPIY;
    p.SetSamplesPerPixel(1);
    fGlobal.Bits = (h[10] & 7) + 1;
    if (h[10] & 0x80) {
      ReadTable(fGlobal);
      p.SetGIF_Background(fGlobal.Entries[h[11]]);
    } else {
      // Not the previous file's background: the composition fills with it.
      p.SetGIF_Background(IEBlack);
      // An image with neither table indexes this one: a grey ramp over the
      // size the header names, so that its pixels stay told apart.
      const int32_t n = 1 << fGlobal.Bits;
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i * 255 / (n - 1));
        fGlobal.Entries[i] = CreateRGB(v, v, v);
      }
    }
    if (fStream.Position() >= fSize) return Refuse(iereTruncated, "the file ends after its header");
    return true;
  }

  // The block loop to the trailer or the end of the stream (the last byte is
  // always taken as the trailer). Take(image) says whether an image is read:
  // Read(image) then gets the stream at its minimum code size byte and
  // answers false to end the walk there; other images are skipped.
  template <class TTake, class TRead>
  void Walk(bool CollectComments, TTake Take, TRead Read) {
    TGIFControl control;
    uint8_t b = 0;
    while (!fProgress.IsAborting() && ReadByte(b) && fStream.Position() < fSize) {
      if (b == kTrailer) break;
      if (b == kExtension) {
        uint8_t label = 0;
        if (!ReadByte(label)) break;
        if (label == kGraphicControl)
          ReadControl(control);
        else if (label == kComment && CollectComments)
          ReadComment();
        else
          SkipSubBlocks();
      } else if (b == kDescriptor) {
        TGIFImage image;
        if (!ReadDescriptor(image)) break;
        image.Control = control;
        control = TGIFControl();
        if (!Take(image)) {
          SkipImageData();
        } else if (!Read(image)) {
          break;
        }
        ++fNumImages;
      }
      // Any other byte between blocks is passed over.
    }
  }

  // The selected image's fields and, unless Preview, its indices; then the
  // colour map. False (aborted, or asked to stop) when the walk must end.
  bool ReadSelected(const TGIFImage& Image, bool Preview, bool Report, TIndexBuffer& Indices) {
    if (Report) fProgress.Report(30);
    if (fProgress.IsAborting()) return false;
    const TGIFTable& table = TableOf(Image);
    TIOParamsVals& p = fParams;
    p.SetGIF_TranspColor(table.Entries[Image.Control.Transparent]);
    p.SetGIF_XPos(Image.Left);
    p.SetGIF_YPos(Image.Top);
    p.SetWidth(Image.Width);
    p.SetOriginalWidth(Image.Width);
    p.SetHeight(Image.Height);
    p.SetOriginalHeight(Image.Height);
    p.SetGIF_DelayTime(Image.Control.Delay);
    p.SetGIF_FlagTranspColor(Image.Control.HasTransparent());
    p.SetGIF_Interlaced(Image.Interlaced);
    p.SetGIF_Action(Image.Control.Disposal());
    if (Preview) {
      SkipImageData();
    } else {
      if (!Decode(Image, Indices)) return false;
      if (Report) fProgress.Report(70);
      if (fProgress.IsAborting()) return false;
    }
    p.SetBitsPerSample(table.Bits);
    p.SetColorMap(table.Entries, 1 << table.Bits);
    return true;
  }

  const TGIFTable& TableOf(const TGIFImage& Image) const { return Image.HasLocal ? Image.Local : fGlobal; }
  int32_t NumImages() const { return fNumImages; }
  // Bytes from the position to the end of the stream.
  int64_t Left() { return fSize - fStream.Position(); }
  int64_t Size() const { return fSize; }

private:
  bool ReadByte(uint8_t& b) { return fStream.Read(&b, 1) == 1; }

  // A table cut short by the end of the stream keeps black for what is missing.
  void ReadTable(TGIFTable& Table) {
    uint8_t rgb[256 * 3] = {};
    const int32_t n = 1 << Table.Bits;
    fStream.Read(rgb, int64_t(n) * 3);
    IERowRGBToBGR(rgb, reinterpret_cast<uint8_t*>(Table.Entries), n);
  }

  bool ReadDescriptor(TGIFImage& Image) {
    uint8_t d[9];
    if (fStream.Read(d, sizeof d) != int64_t(sizeof d)) return false;  // a cut descriptor is no image
    Image.Number = fNumImages;
    Image.Left = LE16(d);
    Image.Top = LE16(d + 2);
    Image.Width = LE16(d + 4);
    Image.Height = LE16(d + 6);
    Image.Interlaced = d[8] & 0x40;
    if (d[8] & 0x80) {
      Image.HasLocal = true;
      Image.Local.Bits = (d[8] & 7) + 1;
      ReadTable(Image.Local);
    }
    return true;
  }

  // Sub-blocks up to the terminator or the end of the stream.
  void SkipSubBlocks() {
    uint8_t n = 0;
    while (ReadByte(n) && n != 0) fStream.Seek(n, soCurrent);
  }
  void SkipImageData() {
    uint8_t minCodeSize = 0;
    if (ReadByte(minCodeSize)) SkipSubBlocks();
  }

  // Read as sub-blocks like every extension, so that a control block of
  // another size cannot put the walk out of step with the blocks.
  void ReadControl(TGIFControl& Control) {
    uint8_t n = 0;
    if (!ReadByte(n) || n == 0) return;
    uint8_t c[255];
    const int64_t got = fStream.Read(c, n);
    if (got >= 4) {
      Control.Flags = c[0];
      Control.Delay = LE16(c + 1);
      Control.Transparent = c[3];
    }
    if (got == n) SkipSubBlocks();
  }

  // Each sub-block up to its first NUL byte is one line, when not empty.
  void ReadComment() {
    uint8_t n = 0;
    char text[255];
    while (ReadByte(n) && n != 0) {
      const int64_t got = fStream.Read(text, n);
      const size_t have = size_t(std::max<int64_t>(got, 0));
      const void* nul = std::memchr(text, 0, have);
      const size_t len = nul ? size_t(static_cast<const char*>(nul) - text) : have;
      if (len) fParams.GIF_Comments().emplace_back(text, len);
      if (got < n) return;
    }
  }

  bool Decode(const TGIFImage& Image, TIndexBuffer& Indices) {
    const std::string what = "image " + std::to_string(Image.Number);
    const double pixels = double(Image.Width) * Image.Height;
    if (!IEPlausibleWork(pixels * kBytesPerPixel, double(Left()), kBytesPerPixel * kMostIndicesPerByte))
      return Refuse(iereInvalid, what + " of " + Dimensions(Image.Width, Image.Height) +
                                     " pixels cannot come from the " + std::to_string(Left()) +
                                     " bytes left in the file");
    Indices.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(pixels), 1), 1)));
    if (!Indices)
      return Refuse(iereOutOfMemory,
                    what + ": not enough memory for " + Dimensions(Image.Width, Image.Height) + " pixels");
    // The record's or the settings' routine is a user's replacement; without
    // one the reader's own decoder runs.
    TGIFLZWDecompFunc routine = fParams.GIF_LZWDecompFunc();
    if (!routine) routine = IEGlobalSettings().DefGIF_LZWDECOMPFUNC;
    if (!routine) routine = GIFLZWDecompress;
    const int64_t start = fStream.Position();
    TGIFLZWResult result = glzOK;
    if (routine == GIFLZWDecompress)
      result = GIFLZWDecode(fStream, Image.Height, Image.Width, Image.Interlaced, Indices.get());
    else
      routine(fStream, Image.Height, Image.Width, Image.Interlaced, Indices.get());
    if (fStream.Position() == start) {
      Indices.reset();
      return Refuse(iereInvalid,
                    what + ": " + (result != glzOK ? GIFLZWResultText(result) : "its LZW data cannot be decoded"));
    }
    return true;
  }

  TStream& fStream;
  TIOParamsVals& fParams;
  int64_t fSize = 0;
  TGIFTable fGlobal;
  int32_t fNumImages = 0;
};

// ------------------------------------------------------------------ pixels
bool IsBlackAndWhite(const TIOParamsVals& p) {
  return p.BitsPerSample() == 1 && p.ColorMapCount() == 2 && p.ColorMap()[0] == IEBlack && p.ColorMap()[1] == IEWhite;
}

TIEPixelFormat ImageFormat(const TIOParamsVals& p) {
  if (IsBlackAndWhite(p)) return ie1g;
  return p.IsNativePixelFormat ? ie8p : ie24RGB;
}

// Index 1 is white; any other index is black (0 is, and indices the
// two-entry table does not hold have no colour).
void PackRow(const uint8_t* In, uint8_t* Out, int32_t Width) {
  int32_t x = 0;
  for (; x + 8 <= Width; x += 8) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b = uint8_t((b << 1) | (In[x + k] == 1));
    *Out++ = b;
  }
  if (x < Width) {
    uint8_t b = 0;
    for (int k = 7; x < Width; ++x, --k) b = uint8_t(b | ((In[x] == 1) << k));
    *Out = b;
  }
}

// The large-image rule and the refusal of images without pixels, shared by
// the image as stored and the frames of a composition.
bool CheckImage(TGIFWalker& Walker, const TGIFImage& Image, TIEPixelFormat Format) {
  const std::string what = "image " + std::to_string(Image.Number);
  if (Format != ie1g && (Image.Width > kLargeSide || Image.Height > kLargeSide) && Walker.Left() < kLargeImageTail)
    return Walker.Refuse(iereTruncated, what + " is " + Dimensions(Image.Width, Image.Height) +
                                            " pixels but fewer than " + std::to_string(kLargeImageTail) +
                                            " bytes follow it");
  return true;
}

// The selected image into Bitmap, with its transparency into Mask.
bool BuildBitmap(TGIFWalker& Walker, const TGIFImage& Image, const uint8_t* Indices, TIOParamsVals& p,
                 TIEBitmap& Bitmap, std::unique_ptr<TIEMask>& Mask, bool IgnoreAlpha) {
  const int32_t w = Image.Width, h = Image.Height;
  const TIEPixelFormat format = ImageFormat(p);
  if (!CheckImage(Walker, Image, format)) return false;
  if (!Bitmap.Allocate(w, h, format)) {
    const std::string what = "image " + std::to_string(Image.Number);
    if (w == 0 || h == 0) return Walker.Refuse(iereInvalid, what + " has no pixels (" + Dimensions(w, h) + ")");
    return Walker.Refuse(iereOutOfMemory, what + ": not enough memory for " + Dimensions(w, h) + " pixels");
  }
  const int64_t rowLen = Bitmap.RowLen();
  if (format == ie1g) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = Bitmap.GetScanLine(y);
      std::memset(row, 0, size_t(rowLen));
      PackRow(Indices + size_t(y) * size_t(w), row, w);
    }
  } else if (format == ie8p) {
    for (int32_t i = 0; i < 256; ++i) Bitmap.SetPalette(i, i < p.ColorMapCount() ? p.ColorMap()[i] : IEBlack);
    Bitmap.SetPaletteUsed(1 << p.BitsPerSample());
    for (int32_t y = 0; y < h; ++y) std::memcpy(Bitmap.GetScanLine(y), Indices + size_t(y) * size_t(w), size_t(w));
  } else {
    uint32_t lut[256];
    IEMakeIndexLut(p.ColorMap(), p.ColorMapCount(), lut);
    for (int32_t y = 0; y < h; ++y) IERowIndexToBGR(Indices + size_t(y) * size_t(w), Bitmap.GetScanLine(y), w, lut);
  }
  if (IgnoreAlpha || !Image.Control.HasTransparent()) return true;
  if (!Mask) Mask = std::make_unique<TIEMask>();
  Mask->AllocateBits(w, h, 8);
  Mask->Fill(255);
  const uint8_t t = Image.Control.Transparent;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = Indices + size_t(y) * size_t(w);
    uint8_t* m = Mask->GetScanLine(y);
    for (int32_t x = 0; x < w; ++x)
      if (in[x] == t) m[x] = 0;
  }
  Mask->SyncFull();
  if (Mask->Full()) Mask.reset();
  return true;
}

}  // namespace

// ------------------------------------------------------------ ReadStreamGIF
void ReadStreamGIF(TStream& Stream, TIEBitmap* Bitmap, int32_t& NumImages, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha) {
  NumImages = 0;
  Progress.Report(0);
  TIEBufferedReadStream input(&Stream, kReadAhead, false);
  TGIFWalker walker(input, IOParams, Progress);
  if (!walker.ReadHeader()) return;
  if (!Preview && !Bitmap) {
    walker.Fail(iereInvalid, "there is no bitmap to read into");
    return;
  }
  const int32_t selected = IOParams.GIF_ImageIndex();
  walker.Walk(
      true, [&](const TGIFImage& image) { return image.Number == selected; },
      [&](const TGIFImage& image) {
        TIndexBuffer indices;
        if (!walker.ReadSelected(image, Preview, true, indices)) return false;
        return Preview || BuildBitmap(walker, image, indices.get(), IOParams, *Bitmap, AlphaChannel, IgnoreAlpha);
      });
  NumImages = walker.NumImages();
  IOParams.SetImageCount(NumImages);
  if (!Progress.IsAborting()) Progress.Report(100);
}

// ----------------------------------------------------------------- composing
namespace {

struct TRect {
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // X1, Y1 exclusive
  int64_t Width() const { return X1 - X0; }
  int64_t Height() const { return Y1 - Y0; }
  bool IsEmpty() const { return X1 <= X0 || Y1 <= Y0; }
};

TRect ImageRect(const TGIFImage& Image) {
  return TRect{Image.Left, Image.Top, int64_t(Image.Left) + Image.Width, int64_t(Image.Top) + Image.Height};
}

// The logical screen while frames are drawn on it. It lives in the target
// bitmap itself (ie24RGB with an alpha channel), so no copy of a whole
// screen is made where it can be avoided: the state that disposal 3 goes
// back to is the rectangle the frame changes, or the whole screen when the
// frame resizes it.
class TGIFCanvas {
public:
  TGIFCanvas(TIEBitmap& Bitmap, TRGB Background) : fBitmap(Bitmap), fBackground(Background) {}

  bool IsEmpty() const { return fEmpty; }
  double Area() const { return fEmpty ? 0 : double(fBitmap.Width()) * fBitmap.Height(); }
  double SavedArea() const { return double(fSaved.Rect.Width()) * double(fSaved.Rect.Height()); }
  // Whether Prepare makes the screen or changes its size for this frame.
  bool WillResize(int32_t Width, int32_t Height) const {
    return fEmpty || fBitmap.Width() < Width || fBitmap.Height() < Height;
  }
  TRect Clip(TRect r) const {
    r.X1 = std::min<int64_t>(r.X1, fBitmap.Width());
    r.Y1 = std::min<int64_t>(r.Y1, fBitmap.Height());
    return r;
  }

  // Disposal 2: back to the background, transparent.
  void ClearRect(const TRect& Rect) {
    if (!fEmpty) Fill(Clip(Rect), 0);
  }

  // Before a frame with disposal 3 is drawn at FrameRect on a screen of at
  // least Width x Height: what preparing and drawing it changes.
  void Save(const TRect& FrameRect, int32_t Width, int32_t Height) {
    fSaved = TSaved();
    fSaved.Exists = true;
    fSaved.Empty = fEmpty;
    if (fEmpty) return;
    fSaved.Width = fBitmap.Width();
    fSaved.Height = fBitmap.Height();
    fSaved.Rect = WillResize(Width, Height) ? TRect{0, 0, fSaved.Width, fSaved.Height} : Clip(FrameRect);
    const TRect& r = fSaved.Rect;
    if (r.IsEmpty()) return;
    const size_t w = size_t(r.Width());
    fSaved.Pixels.resize(w * 3 * size_t(r.Height()));
    fSaved.Alpha.resize(w * size_t(r.Height()));
    TIEBitmap& alpha = *fBitmap.AlphaChannel();
    for (int64_t y = r.Y0; y < r.Y1; ++y) {
      const size_t i = size_t(y - r.Y0);
      std::memcpy(&fSaved.Pixels[i * w * 3], fBitmap.GetScanLine(int32_t(y)) + r.X0 * 3, w * 3);
      std::memcpy(&fSaved.Alpha[i * w], alpha.GetScanLine(int32_t(y)) + r.X0, w);
    }
  }

  // Disposal 3: the screen as it was before the previous frame.
  void Restore() {
    if (!fSaved.Exists) return;
    if (fSaved.Empty) {
      fEmpty = true;
      return;
    }
    // A frame that resized the screen saved all of it.
    Resize(fSaved.Width, fSaved.Height);
    const TRect& r = fSaved.Rect;
    if (r.IsEmpty()) return;
    const size_t w = size_t(r.Width());
    TIEBitmap& alpha = *fBitmap.AlphaChannel();
    for (int64_t y = r.Y0; y < r.Y1; ++y) {
      const size_t i = size_t(y - r.Y0);
      std::memcpy(fBitmap.GetScanLine(int32_t(y)) + r.X0 * 3, &fSaved.Pixels[i * w * 3], w * 3);
      std::memcpy(alpha.GetScanLine(int32_t(y)) + r.X0, &fSaved.Alpha[i * w], w);
    }
  }

  // The screen for a frame that needs Width x Height: a new one is
  // background and transparent. One narrower or lower becomes that size,
  // its content kept at the top left and the new area opaque background.
  bool Prepare(int32_t Width, int32_t Height) {
    if (fEmpty) {
      if (!fBitmap.Allocate(Width, Height, ie24RGB)) return false;
      fEmpty = false;
      Fill(TRect{0, 0, Width, Height}, 0);
      return true;
    }
    if (!WillResize(Width, Height)) return true;
    const int32_t ow = fBitmap.Width(), oh = fBitmap.Height();
    Resize(Width, Height);
    Fill(TRect{ow, 0, Width, std::min(oh, Height)}, 255);
    Fill(TRect{0, oh, Width, Height}, 255);
    return true;
  }

  // Opaque pixels replace the screen's and make it opaque; transparent ones
  // leave it as it was.
  void Draw(const TGIFImage& Image, const uint8_t* Indices, const uint32_t* Lut) {
    TIEBitmap& alpha = *fBitmap.AlphaChannel();
    alpha.SetFull(false);
    const TRect r = Clip(ImageRect(Image));
    if (r.IsEmpty()) return;
    const int32_t w = int32_t(r.Width());
    const bool keyed = Image.Control.HasTransparent();
    const uint8_t key = Image.Control.Transparent;
    for (int64_t y = r.Y0; y < r.Y1; ++y) {
      const uint8_t* in = Indices + size_t(y - Image.Top) * size_t(Image.Width);
      uint8_t* out = fBitmap.GetScanLine(int32_t(y)) + r.X0 * 3;
      uint8_t* a = alpha.GetScanLine(int32_t(y)) + r.X0;
      if (!keyed) {
        IERowIndexToBGR(in, out, w, Lut);
        std::memset(a, 255, size_t(w));
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        if (in[x] == key) continue;
        const uint32_t v = Lut[in[x]];
        out[3 * x] = uint8_t(v);
        out[3 * x + 1] = uint8_t(v >> 8);
        out[3 * x + 2] = uint8_t(v >> 16);
        a[x] = 255;
      }
    }
  }

private:
  struct TSaved {
    bool Exists = false;
    bool Empty = true;
    int32_t Width = 0, Height = 0;
    TRect Rect;
    std::vector<uint8_t> Pixels, Alpha;
  };

  // The dimension that shrinks goes first, so that a screen is never, even
  // for a moment, as wide as one and as high as the other.
  void Resize(int32_t Width, int32_t Height) {
    if (Height < fBitmap.Height()) {
      fBitmap.SetHeight(Height);
      fBitmap.SetWidth(Width);
    } else {
      if (Width != fBitmap.Width()) fBitmap.SetWidth(Width);
      if (Height != fBitmap.Height()) fBitmap.SetHeight(Height);
    }
  }

  void Fill(const TRect& r, uint8_t AlphaValue) {
    if (r.IsEmpty()) return;
    const size_t w = size_t(r.Width());
    if (fRow.size() < w * 3) {
      fRow.resize(w * 3);
      for (size_t x = 0; x < w; ++x) std::memcpy(&fRow[x * 3], &fBackground, 3);
    }
    TIEBitmap& alpha = *fBitmap.AlphaChannel();
    for (int64_t y = r.Y0; y < r.Y1; ++y) {
      std::memcpy(fBitmap.GetScanLine(int32_t(y)) + r.X0 * 3, fRow.data(), w * 3);
      std::memset(alpha.GetScanLine(int32_t(y)) + r.X0, AlphaValue, w);
    }
  }

  TIEBitmap& fBitmap;
  const TRGB fBackground;
  bool fEmpty = true;
  TSaved fSaved;
  std::vector<uint8_t> fRow;  // background pixels, one row's worth
};

// What composing has cost so far, in pixels handled, against what the file
// can describe: a few bytes cannot make the reader fill a giant screen, or
// draw thousands of frames with no data behind them.
class TWorkBudget {
public:
  explicit TWorkBudget(int64_t StreamSize) : fStreamSize(double(StreamSize)) {}
  bool Spend(double Pixels) {
    fSpent += Pixels;
    return IEPlausibleWork(fSpent * kBytesPerPixel, fStreamSize, kBytesPerPixel * kMostIndicesPerByte);
  }
  int64_t StreamSize() const { return int64_t(fStreamSize); }

private:
  double fStreamSize;
  double fSpent = 0;
};

}  // namespace

int32_t LoadGIFComposed(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TIOParamsVals& p = IOParams;
  Bitmap.RemoveAlphaChannel(false, IEWhite);
  if (p.GIF_RAWLoad()) {
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    ReadStreamGIF(Stream, &Bitmap, count, p, Progress, false, mask, false);
    if (Progress.IsAborting()) return count;
    const int32_t index = p.GIF_ImageIndex();
    if (index < 0 || index >= count)
      Progress.Fail(iereInvalid,
                    "GIF: image " + std::to_string(index) + " was asked for; the file holds " + std::to_string(count));
    else if (mask)
      Bitmap.AlphaChannel()->CopyFromTIEMask(mask.get());
    return count;
  }

  // The number of images first (and the header and comments): whether there
  // is more than one decides how the frames are drawn.
  const int64_t start = Stream.Position();
  TIEBufferedReadStream input(&Stream, kReadAhead, false);
  TProgressRec quiet = Progress;  // the same abort flag and reason, no reports
  quiet.fOnProgress = nullptr;
  const int32_t wanted = p.GIF_ImageIndex();
  Progress.Report(0);
  int32_t count = 0;
  {
    TGIFWalker counter(input, p, quiet);
    if (!counter.ReadHeader()) return 0;
    counter.Walk(
        true, [](const TGIFImage&) { return false; }, [](const TGIFImage&) { return false; });
    count = counter.NumImages();
  }
  p.SetImageCount(count);
  if (Progress.IsAborting()) return count;
  if (count == 0) {
    Progress.Fail(iereInvalid, "GIF: the file holds no image");
    return 0;
  }
  // An index past the last image shows the last one, composed.
  const int32_t last = wanted >= 0 && wanted < count ? wanted : count - 1;

  input.Seek(start, soBeginning);
  // The frames' own reports when only the first is wanted; per frame otherwise.
  TGIFWalker walker(input, p, wanted == 0 ? Progress : quiet);
  if (!walker.ReadHeader()) return count;
  TGIFCanvas canvas(Bitmap, p.GIF_Background());
  TWorkBudget budget(walker.Size());
  TIEPixelFormat composedFormat = ienull;
  TIEGIFAction previousDisposal = ioGIF_None;
  TRect previousRect;
  walker.Walk(
      false, [&](const TGIFImage& image) { return image.Number <= last; },
      [&](const TGIFImage& image) {
        TIndexBuffer indices;
        if (!walker.ReadSelected(image, false, wanted == 0, indices)) return false;
        if (count == 1) {
          std::unique_ptr<TIEMask> mask;
          if (!BuildBitmap(walker, image, indices.get(), p, Bitmap, mask, false)) return false;
          if (mask) Bitmap.AlphaChannel()->CopyFromTIEMask(mask.get());
          if (wanted == 0) Progress.Report(100);  // the end of the image's own read
          Progress.Report(0);
          return false;
        }
        const TIEPixelFormat format = ImageFormat(p);
        if (!CheckImage(walker, image, format)) return false;
        const int32_t width = std::max(p.GIF_WinWidth(), image.Width);
        const int32_t height = std::max(p.GIF_WinHeight(), image.Height);
        const std::string what = "image " + std::to_string(image.Number);
        // Drawing, saving and clearing the frame; restoring what was saved;
        // a screen made or resized (and saved whole before that).
        double work = 3.0 * image.Width * image.Height;
        if (previousDisposal == ioGIF_RestorePrev) work += canvas.SavedArea();
        if (canvas.WillResize(width, height)) work += double(width) * height + canvas.Area();
        if (!budget.Spend(work))
          return walker.Refuse(iereInvalid, what + ": drawing frames on a screen of " + Dimensions(width, height) +
                                                " asks for more than the " + std::to_string(budget.StreamSize()) +
                                                " bytes of the file can describe");

        if (previousDisposal == ioGIF_RestorePrev)
          canvas.Restore();
        else if (previousDisposal == ioGIF_DrawBackground)
          canvas.ClearRect(previousRect);
        if (image.Control.Disposal() == ioGIF_RestorePrev) canvas.Save(ImageRect(image), width, height);
        if (!canvas.Prepare(width, height))
          return walker.Refuse(iereOutOfMemory,
                               what + ": not enough memory for a screen of " + Dimensions(width, height));
        uint32_t lut[256];
        IEMakeIndexLut(p.ColorMap(), p.ColorMapCount(), lut);
        canvas.Draw(image, indices.get(), lut);

        previousRect = ImageRect(image);
        previousDisposal = image.Control.Disposal();
        composedFormat = format;
        p.SetGIF_Action(ioGIF_DrawBackground);
        p.SetGIF_XPos(0);
        p.SetGIF_YPos(0);
        if (wanted == 0) Progress.Report(100);
        Progress.Report(int32_t(int64_t(image.Number) * 100 / count));
        return image.Number < last && !Progress.IsAborting();
      });
  // The composed screen in the pixel format the last frame drawn has as stored.
  if (composedFormat != ienull && composedFormat != ie24RGB) Bitmap.SetPixelFormat(composedFormat);
  return count;
}

// ---------------------------------------------------------------- descriptor
namespace {

void ReadGIFCall(TIEReaderCall& c) {
  if (c.Preview) {
    std::unique_ptr<TIEMask> none;
    ReadStreamGIF(c.Stream, c.Bitmap, c.ImageCount, c.Params, c.Progress, true, none, true);
    return;
  }
  if (!c.Bitmap) {
    c.Progress.Fail(iereInvalid, "GIF: there is no bitmap to read into");
    return;
  }
  c.ImageCount = LoadGIFComposed(c.Stream, *c.Bitmap, c.Params, c.Progress);
  if (c.IO)
    c.IO->SetBackground(c.Params.GIF_FlagTranspColor() ? c.Params.GIF_TranspColor() : c.Params.GIF_Background());
}

bool TestGIF(TIEDetectInput& in) { return in.Avail > 13 && in.HeadIs("GIF", 3); }

}  // namespace

// The wrapper composes frames itself and never pushes the resolution to a
// view; file loads name the file after the finish step.
const TIEFormatDescriptor IEGIFFormat = {
    .FileType = ftGIF,
    .FullName = "CompuServe Bitmap",
    .ShortName = "GIF",
    .Extensions = "GIF",
    .SuitableExtension = "gif",
    .DialogPage = ppGIF,
    .Writable = true,
    .Detect = {TestGIF},
    .Read = ReadGIFCall,
    .Pipeline = {.ReturnsImageCount = true, .PushDpiFile = false, .PushDpiStream = false, .FileNameAfterFinish = true},
    .TypeDetail = [](const TIOParamsVals& p) { return std::string(p.GIF_Interlaced() ? " Interlaced" : ""); },
    .FrameDelay = [](const TIOParamsVals& p) { return ie::SaturateToInt32(double(p.GIF_DelayTime()) * 10); },
    .Dialog = {.Caption = "CompuServe Bitmap", .Common = "*.gif"}};
