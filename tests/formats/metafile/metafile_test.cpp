// The metafile player on pictures written here: sizes and the target size
// rules, transparency, the drawing state (objects, map modes, world
// transform, save/restore, clipping, paths), text and bitmaps, damaged and
// hostile records; and the corpus pictures against their references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iebitmap.h"
#include "ieformat.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "refimage.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }

// ------------------------------------------------------------ EMF writer

// An enhanced metafile of Width x Height device pixels on a reference
// device of 4 pixels per millimetre.
class Emf {
public:
  Emf(int32_t Width, int32_t Height, uint16_t Handles = 8) {
    Put32(b, 1);
    Put32(b, 108);
    for (int32_t v : {0, 0, Width, Height}) Put32(b, uint32_t(v));
    for (int32_t v : {0, 0, Width * 25, Height * 25}) Put32(b, uint32_t(v));  // 0.01 mm
    Put32(b, 0x464D4520);
    Put32(b, 0x10000);
    Put32(b, 0);  // bytes, patched
    Put32(b, 0);  // records, patched
    Put16(b, Handles);
    Put16(b, 0);
    for (uint32_t v : {0u, 0u, 0u, 1000u, 1000u, 250u, 250u, 0u, 0u, 0u, 250000u, 250000u}) Put32(b, v);
  }
  Emf& Rec(uint32_t Type, const std::vector<uint32_t>& Words) {
    Put32(b, Type);
    Put32(b, uint32_t(8 + 4 * Words.size()));
    for (uint32_t w : Words) Put32(b, w);
    ++records;
    return *this;
  }
  // Records with a bounds rectangle first.
  Emf& Bounded(uint32_t Type, std::vector<uint32_t> Words) {
    Words.insert(Words.begin(), {0, 0, 0, 0});
    return Rec(Type, Words);
  }
  Emf& Raw(const Bytes& r) {
    b.insert(b.end(), r.begin(), r.end());
    ++records;
    return *this;
  }
  Bytes Done() {
    Rec(14, {0, 16, 20});
    Bytes out = b;
    const uint32_t n = uint32_t(out.size());
    std::memcpy(out.data() + 48, &n, 4);
    std::memcpy(out.data() + 52, &records, 4);
    return out;
  }

private:
  Bytes b;
  uint32_t records = 1;
};

// Common records.
constexpr uint32_t kNullPen = 0x80000008, kNullBrush = 0x80000005;
void SolidBrush(Emf& e, uint32_t Slot, uint32_t Colour) {
  e.Rec(39, {Slot, 0, Colour, 0});
  e.Rec(37, {Slot});
}
void Rect(Emf& e, int32_t l, int32_t t, int32_t r, int32_t b) {
  e.Rec(43, {uint32_t(l), uint32_t(t), uint32_t(r), uint32_t(b)});
}

// ------------------------------------------------------------ WMF writer

// A placeable metafile whose picture covers (0,0)-(Width,Height) at 72
// units per inch: Width x Height pixels.
class Wmf {
public:
  Wmf(int16_t Width, int16_t Height, uint16_t Objects = 8) {
    Put32(b, 0x9AC6CDD7);
    Put16(b, 0);
    for (int16_t v : {int16_t(0), int16_t(0), Width, Height}) Put16(b, uint16_t(v));
    Put16(b, 72);
    Put32(b, 0);
    Put16(b, 0);
    for (uint16_t v : {1, 9, 0x300}) Put16(b, v);
    Put32(b, 0);  // size, patched
    Put16(b, Objects);
    Put32(b, 0);
    Put16(b, 0);
  }
  Wmf& Rec(uint16_t Function, const std::vector<uint16_t>& Words) {
    Put32(b, uint32_t(3 + Words.size()));
    Put16(b, Function);
    for (uint16_t w : Words) Put16(b, w);
    return *this;
  }
  Bytes Done() {
    Rec(0, {});
    Bytes out = b;
    const uint32_t words = uint32_t((out.size() - 22) / 2);
    std::memcpy(out.data() + 22 + 6, &words, 4);
    return out;
  }

private:
  Bytes b;
};

void WmfBrush(Wmf& w, uint32_t Colour) { w.Rec(0x02FC, {0, uint16_t(Colour), uint16_t(Colour >> 16), 0}); }
void WmfRect(Wmf& w, int16_t l, int16_t t, int16_t r, int16_t b) {
  w.Rec(0x041B, {uint16_t(b), uint16_t(r), uint16_t(t), uint16_t(l)});
}

// ------------------------------------------------------------ loading

// What a load leaves in the record.
struct Fields {
  int32_t width = 0, height = 0, originalHeight = 0, bitsPerSample = 0, samplesPerPixel = 0, fileType = 0;
};

struct Loaded {
  bool ok = false;
  TIEReadError error;
  testutil::RGBAImage image;
  Fields params;
};

Loaded Load(const Bytes& File, int32_t W = -1, int32_t H = -1, bool Alpha = true, bool Import = true) {
  TImageIO io;
  TIEMemoryViewStream s(File.data(), File.size());
  Loaded r;
  r.ok = Import ? io.ImportMetafile(s, W, H, Alpha) : io.LoadFromStream(s);
  r.error = io.LastError();
  if (r.ok) r.image = testutil::BitmapToRGBA(*io.IEBitmap());
  const TIOParamsVals& p = io.Params();
  r.params = {p.Width(), p.Height(), p.OriginalHeight(), p.BitsPerSample(), p.SamplesPerPixel(), p.FileType()};
  return r;
}

struct Px {
  uint8_t r, g, b, a;
};
Px At(const testutil::RGBAImage& i, int x, int y) {
  const uint8_t* p = &i.pixels[(size_t(y) * size_t(i.width) + size_t(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}
bool Is(const Px& p, uint8_t r, uint8_t g, uint8_t b) { return p.r == r && p.g == g && p.b == b; }

// ------------------------------------------------------------ sizes

TEST(Metafile, SizesFollowTheHeaderAndTheTargetRules) {
  const Bytes emf = Emf(12000, 6000).Done();
  struct Case {
    int32_t w, h, wantW, wantH;
  };
  // The default MaxImageEMFSize holds the larger side to 8000.
  const Case cases[] = {{-1, -1, 8000, 4000}, {300, -1, 300, 150}, {-1, 300, 600, 300},
                        {40, 70, 40, 70},     {0, 0, 8000, 4000},  {20000, 100, 8000, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const Loaded r = Load(emf, c.w, c.h, false);
    ASSERT_TRUE(r.ok) << r.error.Message;
    EXPECT_EQ(r.image.width, c.wantW);
    EXPECT_EQ(r.image.height, c.wantH);
    EXPECT_EQ(r.params.width, c.wantW);
    EXPECT_EQ(r.params.originalHeight, c.wantH);
    EXPECT_EQ(r.params.bitsPerSample, 8);
    EXPECT_EQ(r.params.samplesPerPixel, 3);
    EXPECT_EQ(r.params.fileType, ftEMF);
  }
  // A placeable WMF counts 72 of its units to the inch.
  const Loaded w = Load(Wmf(144, 72).Done());
  ASSERT_TRUE(w.ok) << w.error.Message;
  EXPECT_EQ(w.image.width, 144);
  EXPECT_EQ(w.image.height, 72);
  EXPECT_EQ(w.params.fileType, ftWMF);
}

TEST(Metafile, ParametersOnlyGivesTheOwnSizeWithoutDrawing) {
  TImageIO io;
  const Bytes emf = Emf(320, 200).Done();
  TIEMemoryViewStream s(emf.data(), emf.size());
  io.ParamsFromStream(s);
  EXPECT_EQ(io.Params().FileType(), ftEMF);
  EXPECT_EQ(io.Params().Width(), 320);
  EXPECT_EQ(io.Params().Height(), 200);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty() || io.IEBitmap()->Width() != 320);
}

TEST(Metafile, RefusesWithAReason) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  Bytes noSize;
  {
    // A WMF without a placeable header or a window extent.
    Wmf w(10, 10);
    noSize = w.Done();
    noSize.erase(noSize.begin(), noSize.begin() + 22);
  }
  const Case cases[] = {
      {"0 wide", Emf(0, 50).Done(), "EMF: the picture is 0 x"},
      {"0 high WMF", Wmf(40, 0).Done(), "WMF: the picture is 40 x 0"},
      {"no size", noSize, "WMF: the picture has no size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded r = Load(c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.Message.rfind(c.message, 0), 0u) << r.error.Message;
  }
}

// ------------------------------------------------------------ transparency

TEST(Metafile, UndrawnPixelsAreTransparentAndDrawnOnesKeepTheirColour) {
  // A red square, and one filled with the second pass's key colour.
  Emf e(40, 20);
  e.Rec(37, {kNullPen});
  SolidBrush(e, 1, RGB(255, 0, 0));
  Rect(e, 0, 0, 10, 10);
  SolidBrush(e, 2, RGB(3, 2, 1));
  Rect(e, 20, 0, 30, 10);
  const Bytes file = e.Done();
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 5, 5), 255, 0, 0));
  EXPECT_EQ(At(r.image, 5, 5).a, 255);
  EXPECT_EQ(At(r.image, 35, 15).a, 0);
  EXPECT_EQ(At(r.image, 15, 5).a, 0);
  // A drawn pixel of the key colour stays drawn.
  EXPECT_TRUE(Is(At(r.image, 25, 5), 3, 2, 1));
  EXPECT_EQ(At(r.image, 25, 5).a, 255);
  // Without alpha the background shows (the image object's: black).
  const Loaded opaque = Load(file, -1, -1, false);
  ASSERT_TRUE(opaque.ok);
  EXPECT_FALSE(opaque.image.hasAlpha);
  EXPECT_TRUE(Is(At(opaque.image, 35, 15), 0, 0, 0));
}

TEST(Metafile, LoadFromFileDrawsWithTransparency) {
  Wmf w(30, 30);
  WmfBrush(w, RGB(0, 0, 255));
  w.Rec(0x012D, {0});  // select slot 0
  WmfRect(w, 10, 10, 20, 20);
  const std::string path = testutil::MakeTempDir() + "/square.wmf";
  const Bytes file = w.Done();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(path));
  const testutil::RGBAImage img = testutil::BitmapToRGBA(*io.IEBitmap());
  EXPECT_TRUE(Is(At(img, 15, 15), 0, 0, 255));
  EXPECT_EQ(At(img, 15, 15).a, 255);
  EXPECT_EQ(At(img, 2, 2).a, 0);
  EXPECT_EQ(io.Params().FileType(), ftWMF);
}

// The drawing library is loaded by the first picture a process draws. Run
// alone, as ctest runs each test, both threads reach that load together.
TEST(Metafile, TwoThreadsDrawingTheFirstPicturesBothDraw) {
  Emf e(20, 20);
  e.Rec(37, {kNullPen});
  SolidBrush(e, 1, RGB(0, 128, 0));
  Rect(e, 0, 0, 10, 10);
  const Bytes emf = e.Done();
  Wmf w(20, 20);
  WmfBrush(w, RGB(0, 128, 0));
  w.Rec(0x012D, {0});
  WmfRect(w, 0, 0, 10, 10);
  const Bytes wmf = w.Done();
  Loaded fromEmf, fromWmf;
  std::thread other([&] { fromWmf = Load(wmf); });
  fromEmf = Load(emf);
  other.join();
  for (const Loaded* r : {&fromEmf, &fromWmf}) {
    ASSERT_TRUE(r->ok) << r->error.Message;
    EXPECT_TRUE(Is(At(r->image, 5, 5), 0, 128, 0));
    EXPECT_EQ(At(r->image, 15, 15).a, 0);
  }
}

// ------------------------------------------------------------ drawing state

TEST(Metafile, MapModesAndWorldTransformPlaceTheFigures) {
  // Logical 0-10 mapped onto the 40 x 40 device, then moved by the world
  // transform: the square lands at 20-40.
  Emf e(40, 40);
  e.Rec(37, {kNullPen});
  SolidBrush(e, 1, RGB(0, 128, 0));
  e.Rec(17, {8});                                                                  // MM_ANISOTROPIC
  e.Rec(9, {20, 20});                                                              // window extent
  e.Rec(11, {40, 40});                                                             // viewport extent
  e.Rec(36, {FloatBits(1), 0, 0, FloatBits(1), FloatBits(10), FloatBits(10), 4});  // MWT_SET
  Rect(e, 0, 0, 10, 10);
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 30, 30), 0, 128, 0));
  EXPECT_TRUE(Is(At(r.image, 10, 10), 0, 0, 0));
  EXPECT_TRUE(Is(At(r.image, 19, 30), 0, 0, 0));
}

TEST(Metafile, SaveRestoreAndClippingScopeTheState) {
  Emf e(40, 20);
  e.Rec(37, {kNullPen});
  SolidBrush(e, 1, RGB(255, 0, 0));
  e.Rec(33, {});  // SaveDC
  SolidBrush(e, 2, RGB(0, 0, 255));
  e.Rec(30, {0, 0, 10, 20});  // clip to the left quarter
  Rect(e, 0, 0, 20, 20);      // blue, clipped at 10
  e.Rec(34, {uint32_t(-1)});  // RestoreDC: red, no clip
  Rect(e, 20, 0, 40, 20);
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 5, 10), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 15, 10), 0, 0, 0));
  EXPECT_TRUE(Is(At(r.image, 30, 10), 255, 0, 0));
}

TEST(Metafile, PathsFillWhatTheyEnclose) {
  // A triangle built in a path bracket from 16-bit points, then filled.
  Emf e(40, 40);
  e.Rec(37, {kNullPen});
  SolidBrush(e, 1, RGB(255, 255, 0));
  e.Rec(59, {});
  e.Bounded(86, {3, (0) | (0u << 16), 40u | (0u << 16), 0u | (40u << 16)});
  e.Rec(60, {});
  e.Bounded(62, {});
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 5, 5), 255, 255, 0));
  EXPECT_TRUE(Is(At(r.image, 35, 35), 0, 0, 0));
}

TEST(Metafile, StrokesUseThePenWidthInDevicePixels) {
  Emf e(40, 40);
  e.Rec(38, {1, 0, 6, 0, RGB(0, 0, 255)});  // solid pen 6 wide
  e.Rec(37, {1});
  e.Rec(27, {0, 20});   // MoveToEx
  e.Rec(54, {40, 20});  // LineTo
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 20, 18), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 20, 22), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 20, 25), 0, 0, 0));
}

// A cross-hatched fill shows the brush colour on the background colour; a
// pie from 3 o'clock to 12 o'clock runs counter-clockwise over the top
// right quarter.
TEST(Metafile, HatchesAndPies) {
  Emf e(80, 40);
  e.Rec(37, {kNullPen});
  e.Rec(18, {2});                        // opaque background
  e.Rec(25, {RGB(255, 255, 255)});       // white
  e.Rec(39, {1, 2, RGB(255, 0, 0), 4});  // HS_CROSS in red
  e.Rec(37, {1});
  Rect(e, 0, 0, 40, 40);
  SolidBrush(e, 2, RGB(0, 0, 255));
  e.Rec(47, {40, 0, 80, 40, 80, 20, 60, 0});  // Pie
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  int red = 0, white = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      red += Is(At(r.image, x, y), 255, 0, 0);
      white += Is(At(r.image, x, y), 255, 255, 255);
    }
  EXPECT_GT(red, 200);
  EXPECT_GT(white, 800);
  EXPECT_TRUE(Is(At(r.image, 70, 10), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 50, 30), 0, 0, 0));
  EXPECT_TRUE(Is(At(r.image, 70, 30), 0, 0, 0));
}

// Text: UTF-16 through fontconfig; dark pixels only near where it stands.
TEST(Metafile, TextIsDrawnWhereItsAlignmentPutsIt) {
  Emf e(200, 60);
  std::vector<uint32_t> font(2 + 90, 0);
  font[0] = 1;
  font[1] = uint32_t(-40);  // 40-pixel characters
  font[5] = 700;            // bold
  const char16_t face[] = u"DejaVu Sans";
  for (size_t i = 0; i < std::size(face) - 1; i += 2)
    font[8 + i / 2] = uint32_t(face[i]) | (i + 1 < std::size(face) - 1 ? uint32_t(face[i + 1]) << 16 : 0);
  e.Rec(82, font);
  e.Rec(37, {1});
  e.Rec(24, {RGB(255, 255, 255)});  // white text
  e.Rec(18, {1});                   // transparent background
  const std::u16string text = u"HIH";
  std::vector<uint32_t> rec = {0, 0, 0, 0, 1, FloatBits(1), FloatBits(1), 10, 10, uint32_t(text.size()), 76, 0,
                               0, 0, 0, 0, 0};
  for (size_t i = 0; i < text.size(); i += 2)
    rec.push_back(uint32_t(text[i]) | (i + 1 < text.size() ? uint32_t(text[i + 1]) << 16 : 0));
  e.Rec(84, rec);
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  int lit = 0, stray = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool white = At(r.image, x, y).r > 128;
      const bool inside = x >= 8 && x < 130 && y >= 8 && y < 55;
      lit += white && inside;
      stray += white && !inside;
    }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(stray, 0);
}

// A 2 x 2 bottom-up 24-bit bitmap stretched over the whole picture.
TEST(Metafile, BitmapsAreStretchedRightWayUp) {
  Bytes rec;
  const uint32_t bmiOff = 80, bitsOff = 120;
  for (uint32_t v :
       {81u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 2u, bmiOff, 40u, bitsOff, 16u, 0u, 0x00CC0020u, 40u, 40u})
    Put32(rec, v);
  for (uint32_t v : {40u, 2u, 2u}) Put32(rec, v);
  Put16(rec, 1);
  Put16(rec, 24);
  for (int i = 0; i < 6; ++i) Put32(rec, 0);
  // Rows bottom-up: bottom row blue, green; top row red, white.
  for (uint8_t v : {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0}) rec.push_back(v);
  const uint32_t size = uint32_t(rec.size());
  std::memcpy(rec.data() + 4, &size, 4);
  Emf e(40, 40);
  e.Raw(rec);
  const Loaded r = Load(e.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 5, 5), 255, 0, 0));
  EXPECT_TRUE(Is(At(r.image, 35, 5), 255, 255, 255));
  EXPECT_TRUE(Is(At(r.image, 5, 35), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 35, 35), 0, 255, 0));
}

TEST(Metafile, WmfObjectsTakeTheLowestFreeSlot) {
  Wmf w(30, 10, 2);
  WmfBrush(w, RGB(255, 0, 0));  // slot 0
  WmfBrush(w, RGB(0, 255, 0));  // slot 1
  w.Rec(0x01F0, {0});           // delete slot 0
  WmfBrush(w, RGB(0, 0, 255));  // slot 0 again
  WmfBrush(w, RGB(9, 9, 9));    // table full: dropped
  w.Rec(0x012D, {0});
  WmfRect(w, 0, 0, 10, 10);
  w.Rec(0x012D, {1});
  WmfRect(w, 10, 0, 20, 10);
  w.Rec(0x012D, {7});  // outside the table: nothing changes
  WmfRect(w, 20, 0, 30, 10);
  const Loaded r = Load(w.Done(), -1, -1, false);
  ASSERT_TRUE(r.ok) << r.error.Message;
  EXPECT_TRUE(Is(At(r.image, 5, 5), 0, 0, 255));
  EXPECT_TRUE(Is(At(r.image, 15, 5), 0, 255, 0));
  EXPECT_TRUE(Is(At(r.image, 25, 5), 0, 255, 0));
}

// ------------------------------------------------------------ hostile data

TEST(Metafile, HostileRecordsAreSkippedOrStopPlayback) {
  std::vector<std::pair<const char*, Bytes>> files;
  {
    Emf e(50, 50);
    e.Bounded(86, {0x7FFFFFFF, 0});          // a polygon of 2^31 points
    e.Bounded(8, {0x10000000, 4, 1, 2, 3});  // counts past the record
    e.Rec(37, {0x7FFFFFFE});                 // a handle outside the table
    e.Rec(40, {12345});
    for (int i = 0; i < 100000; ++i) e.Rec(33, {});  // SaveDC nested 100,000 deep
    e.Rec(34, {uint32_t(-100000)});
    e.Rec(59, {});  // a path that never ends
    e.Bounded(86, {2, 0, 0x00100010});
    e.Rec(36, {0, 0, 0, 0, 0, 0, 4});  // a singular world transform
    files.push_back({"emf", e.Done()});
  }
  {
    Emf e(50, 50);
    Bytes bad;
    Put32(bad, 43);
    Put32(bad, 0xFFFFFFF0);  // a size past the file
    e.Raw(bad);
    files.push_back({"emf size", e.Done()});
  }
  {
    Wmf w(50, 50);
    w.Rec(0x0324, {0xFFFF, 1, 2});                               // 65535 points in 2 words
    w.Rec(0x0538, {0xFFFF, 3});                                  // a poly-polygon with no room
    w.Rec(0x0a32, {5, 5, 0xFFFF, 0});                            // text longer than its record
    w.Rec(0x0521, {0xFFF0, 0x4141});                             // a position past the end, after the text
    w.Rec(0x0a32, {5, 5, 1, 0x0006});                            // a rectangle the record does not hold
    w.Rec(0x0f43, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 40, 0, 0, 0});  // a bitmap cut short
    w.Rec(0x012D, {999});
    files.push_back({"wmf", w.Done()});
  }
  for (auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Loaded r = Load(file);
    EXPECT_TRUE(r.ok) << r.error.Message;
    EXPECT_EQ(r.image.width, 50);
  }
}

TEST(Metafile, EveryPrefixEndsCleanly) {
  Emf e(16, 16);
  e.Rec(37, {kNullBrush});
  e.Rec(38, {1, 0, 2, 0, RGB(0, 0, 255)});
  e.Rec(37, {1});
  e.Bounded(86, {3, 0, 15, 15u << 16});
  e.Rec(42, {2, 2, 12, 12});
  testutil::ForEachPrefix(e.Done(), [](const Bytes& prefix) {
    TImageIO io;
    TIEMemoryViewStream s(prefix.data(), prefix.size());
    io.ImportMetafile(s, -1, -1, true);
  });
  Wmf w(16, 16);
  WmfBrush(w, RGB(1, 2, 3));
  w.Rec(0x012D, {0});
  w.Rec(0x0418, {12, 12, 2, 2});
  testutil::ForEachPrefix(w.Done(), [](const Bytes& prefix) {
    TImageIO io;
    TIEMemoryViewStream s(prefix.data(), prefix.size());
    io.LoadFromStream(s);
  });
}

// ------------------------------------------------------------ corpus

// The references were drawn by another program: compared loosely, the share
// of pixels within 32 of the reference.
TEST(MetafileCorpus, PicturesLookLikeTheirReferences) {
  const testutil::TsvTable t = testutil::ReadTsv(testutil::CorpusDir() + "/manifest.tsv");
  const int cFile = t.Column("file"), cCat = t.Column("category"), cRef = t.Column("ref");
  int compared = 0;
  for (const auto& row : t.rows) {
    if (row[size_t(cCat)] != "metafile" || row[size_t(cRef)] == "-") continue;
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile(testutil::CorpusDir() + "/" + row[size_t(cFile)])) << row[size_t(cFile)];
    testutil::RGBAImage ref, img = testutil::BitmapToRGBA(*io.IEBitmap());
    ASSERT_TRUE(testutil::ReadPNG(testutil::CorpusDir() + "/" + row[size_t(cRef)], ref));
    ASSERT_EQ(img.width, ref.width);
    ASSERT_EQ(img.height, ref.height);
    size_t close = 0, n = size_t(img.width) * size_t(img.height);
    for (size_t i = 0; i < n; ++i) {
      // Where we left the picture transparent, the reference shows white.
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        const int ours = img.pixels[4 * i + 3] ? img.pixels[4 * i + size_t(c)] : 255;
        ok = ok && std::abs(ours - int(ref.pixels[4 * i + size_t(c)])) <= 32;
      }
      close += ok;
    }
    const double share = double(close) / double(n);
    std::printf("metafile %s: %.4f of the pixels within 32 of the reference\n", row[size_t(cFile)].c_str(), share);
    EXPECT_GE(share, 0.9) << row[size_t(cFile)];
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
