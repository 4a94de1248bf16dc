// The GIF reader and the composing load, on GIFs written here (the tests'
// own LZW encoder) and on an animation that ImageMagick made and composed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/gif/gif_testutil.h"
#include "gif/gifreader.h"
#include "gif/giflzw.h"
#include "iebitmap.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "refimage.h"
#include "testutil.h"

namespace {

using gif_test::Bytes;
using gif_test::Control;
using gif_test::Image;
using gif_test::RGB;
using gif_test::Writer;

// A palette whose entries have letters, so pictures read as text: '.' is a
// transparent pixel, '?' a colour the palette does not hold.
const std::vector<RGB> kPalette = {{0, 0, 0},       {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
// Each letter sits at the same position as its colour in kPalette, so 'K' is index 0 (black), 'R'
// index 1 and 'W' index 4; the eight letters cover the eight entries.
constexpr char kLetters[] = "KRGBWYCM";

// Indices from letters of kLetters.
Bytes Pixels(const std::string& letters) {
  Bytes b;
  // std::strchr finds the letter in kLetters, and subtracting the array's start gives its index,
  // so "RGK" becomes {1, 2, 0}; callers pass only letters of kLetters.
  for (char c : letters) b.push_back(uint8_t(std::strchr(kLetters, c) - kLetters));
  return b;
}

// Builds one image for the Writer from a position, a size and one letter per pixel, row by row;
// minimum code size 3 is what eight palette entries need, since indices 0 to 7 fit in three bits.
Image Img(int left, int top, int width, int height, const std::string& letters) {
  Image im;
  im.left = left;
  im.top = top;
  im.width = width;
  im.height = height;
  im.indices = Pixels(letters);
  im.minCodeSize = 3;
  return im;
}

// The picture as letters, rows separated by '|'.
std::string Letters(const testutil::RGBAImage& image) {
  // Walks the RGBA buffer row by row at four bytes a pixel: pixel (x, y) starts at byte (y * width
  // + x) * 4, so in a 4-wide image pixel (1, 2) starts at byte 36.
  std::string s;
  for (int32_t y = 0; y < image.height; ++y) {
    if (y) s += '|';
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
      // Alpha 0 gives '.' only when the image carries alpha; otherwise the colour is looked up
      // even if the alpha byte is 0.
      if (image.hasAlpha && p[3] == 0) {
        s += '.';
        continue;
      }
      char c = '?';
      // The palette entries are all distinct, so at most one of them can match and set the letter.
      for (size_t i = 0; i < kPalette.size(); ++i)
        if (kPalette[i].r == p[0] && kPalette[i].g == p[1] && kPalette[i].b == p[2]) c = kLetters[i];
      s += c;
    }
  }
  return s;
}
// Converts with testutil::BitmapToRGBA first, so both kinds of picture are checked the same way.
std::string Letters(const TIEBitmap& bmp) { return Letters(testutil::BitmapToRGBA(bmp)); }

// ReadStreamGIF on bytes, with what it hands back.
struct Read {
  TIEBitmap bmp;
  TIOParamsVals params;
  std::unique_ptr<TIEMask> mask;
  // Starts at -1, so a count the reader never set stands apart from any real count of images.
  int32_t count = -1;
  bool aborting = false;
  TIEReadError error;

  // index picks the image, preview asks for the record without pixels (the bitmap stays empty),
  // and native asks for the native pixel format (ie8p rather than ie24RGB for a general palette).
  explicit Read(const Bytes& file, int32_t index = 0, bool preview = false, bool native = false) {
    params.SetImageIndex(index);
    params.IsNativePixelFormat = native;
    TMemoryStream s(file);
    TProgressRec progress;
    // The reader reports failure through these two pointers, which is how aborting and error come
    // back to the test.
    progress.Aborting = &aborting;
    progress.Error = &error;
    ReadStreamGIF(s, &bmp, count, params, progress, preview, mask, false);
  }
};

// The image object's load (the composing one) on bytes.
struct Load {
  TImageIO io;
  int32_t result = 0;
  explicit Load(const Bytes& file, int32_t index = 0, bool raw = false) {
    io.Params().SetImageIndex(index);
    // With the raw flag the selected frame comes back at its own size, not composed onto the
    // screen.
    io.Params().SetGIF_RAWLoad(raw);
    TMemoryStream s(file);
    result = io.LoadFromStreamGIF(s);
  }
  TIEBitmap& bmp() { return *io.IEBitmap(); }
  TIOParamsVals& params() { return io.Params(); }
  // The message of the object's last error, printed when an assertion fails.
  std::string why() const { return io.LastError().Message; }
};

// ------------------------------------------------------------ the reader

TEST(GIFReader, SingleImageKeepsItsOwnSizePositionAndFields) {
  Writer w;
  // Screen 20 x 10, background index 3 (blue, as GIF_Background shows), version GIF87a and aspect
  // ratio 49.
  w.Header(20, 10, kPalette, 3, "GIF87a", 49);
  // Disposal 1 comes back as ioGIF_DontRemove, and transparent index 2 comes back as its palette
  // colour, green.
  w.GraphicControl({.disposal = 1, .delay = 7, .transparent = true, .index = 2});
  w.Add(Img(3, 2, 4, 2,
            "RGBK"
            "GKWR"))
      .Trailer();

  Read r(w.Data());
  ASSERT_FALSE(r.aborting) << r.error.Message;
  const TIOParamsVals& p = r.params;
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_EQ(p.GIF_ImageCount(), 1);
  EXPECT_EQ(p.GIF_Version(), "GIF87a");
  EXPECT_EQ(p.GIF_WinWidth(), 20);
  EXPECT_EQ(p.GIF_WinHeight(), 10);
  EXPECT_EQ(p.GIF_Ratio(), 49);
  EXPECT_EQ(p.GIF_Background(), CreateRGB(0, 0, 255));
  EXPECT_EQ(p.GIF_XPos(), 3);
  EXPECT_EQ(p.GIF_YPos(), 2);
  EXPECT_EQ(p.Width(), 4);
  EXPECT_EQ(p.Height(), 2);
  EXPECT_EQ(p.OriginalWidth(), 4);
  EXPECT_EQ(p.OriginalHeight(), 2);
  EXPECT_EQ(p.GIF_DelayTime(), 7);
  EXPECT_TRUE(p.GIF_FlagTranspColor());
  EXPECT_EQ(p.GIF_TranspColor(), CreateRGB(0, 255, 0));
  EXPECT_EQ(p.GIF_Action(), ioGIF_DontRemove);
  EXPECT_FALSE(p.GIF_Interlaced());
  // Three bits per sample follow from the eight-entry palette.
  EXPECT_EQ(p.BitsPerSample(), 3);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
  EXPECT_EQ(p.ColorMapCount(), 8);
  EXPECT_EQ(p.ColorMap()[1], CreateRGB(255, 0, 0));
  EXPECT_EQ(p.DpiX(), IEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(r.bmp.PixelFormat(), ie24RGB);
  EXPECT_EQ(Letters(r.bmp), "RGBK|GKWR");
  // The mask is 0 where the pixel has the transparent index 2 (the G pixels at (1, 0) and (0, 1))
  // and 255 elsewhere.
  ASSERT_TRUE(r.mask);
  EXPECT_EQ(r.mask->GetPixel(1, 0), 0);
  EXPECT_EQ(r.mask->GetPixel(0, 1), 0);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 255);

  // The load: no composition for a single image; the transparency becomes
  // the alpha channel and the transparent colour the object's background.
  Load l(w.Data());
  ASSERT_EQ(l.result, 1) << l.why();
  EXPECT_EQ(l.params().FileType(), ftGIF);
  EXPECT_EQ(l.params().GIF_XPos(), 3);
  EXPECT_EQ(l.params().GIF_Action(), ioGIF_DontRemove);
  // The same two green pixels become alpha 0 in the loaded bitmap.
  EXPECT_EQ(Letters(l.bmp()), "R.BK|.KWR");
  EXPECT_EQ(l.io.Background(), CreateRGB(0, 255, 0));
}

TEST(GIFReader, PixelFormatFollowsThePalette) {
  struct Case {
    std::vector<RGB> palette;
    bool native;
    TIEPixelFormat format;
  };
  const std::vector<RGB> bw = {{0, 0, 0}, {255, 255, 255}}, wb = {{255, 255, 255}, {0, 0, 0}},
                         two = {{255, 0, 0}, {0, 0, 255}};
  // Only a palette of black then white gives ie1g, native or not; white then black or any other
  // colours give ie24RGB, or ie8p when the native format is asked for.
  const Case cases[] = {
      {bw, false, ie1g},     {bw, true, ie1g},  {wb, false, ie24RGB},       {wb, true, ie8p},
      {two, false, ie24RGB}, {two, true, ie8p}, {kPalette, false, ie24RGB}, {kPalette, true, ie8p},
  };
  for (const Case& c : cases) {
    Image im = Img(0, 0, 3, 1, "KRK");
    // The indices are set directly, so each case uses entries 0 and 1 of its own palette; code
    // size 2 is the smallest the reader accepts, as MinimumCodeSizeOneFailsTwoToEightDecode shows.
    im.indices = {0, 1, 0};
    im.minCodeSize = 2;
    Writer w;
    w.Header(3, 1, c.palette).Add(im).Trailer();
    Read r(w.Data(), 0, false, c.native);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(r.bmp.PixelFormat(), c.format) << c.palette[0].r << " native " << c.native;
    const testutil::RGBAImage rgba = testutil::BitmapToRGBA(r.bmp);
    // Pixel 1 starts at byte 4 of the RGBA buffer; its red and blue must equal palette entry 1 in
    // every format.
    EXPECT_EQ(rgba.pixels[4 + 0], c.palette[1].r);
    EXPECT_EQ(rgba.pixels[4 + 2], c.palette[1].b);
    EXPECT_EQ(rgba.pixels[0], c.palette[0].r);
    if (c.format == ie8p) {
      EXPECT_EQ(r.bmp.PaletteUsed(), int32_t(c.palette.size()));
    }
  }
}

TEST(GIFReader, OneBitRowsOfNinePixelsKeepEveryPixel) {
  const std::vector<RGB> bw = {{0, 0, 0}, {255, 255, 255}};
  Image im;
  im.width = 9;
  im.height = 2;
  // Row 0 packs its first eight pixels most significant bit first: 1,0,1,1,0,0,1,0 is 0xB2; the
  // ninth pixel, 1, lands in the top bit of the next byte, 0x80. Row 1 gives eight zeros, 0x00,
  // then 0x80.
  im.indices = {1, 0, 1, 1, 0, 0, 1, 0, 1, /**/ 0, 0, 0, 0, 0, 0, 0, 0, 1};
  im.minCodeSize = 2;
  Writer w;
  w.Header(9, 2, bw).Add(im).Trailer();
  Read r(w.Data());
  ASSERT_EQ(r.bmp.PixelFormat(), ie1g);
  EXPECT_EQ(r.bmp.GetScanLine(0)[0], 0xB2);
  EXPECT_EQ(r.bmp.GetScanLine(0)[1], 0x80);  // the ninth pixel; bits 1 to 7 are 0
  EXPECT_EQ(r.bmp.GetScanLine(1)[0], 0x00);
  EXPECT_EQ(r.bmp.GetScanLine(1)[1], 0x80);
}

TEST(GIFReader, TransparentIndexThatNoPixelUsesGivesNoMask) {
  Writer w;
  // Index 5 is yellow, which "RG" never uses, so the reader builds no mask and the load adds no
  // alpha channel.
  w.Header(2, 1, kPalette).GraphicControl({.transparent = true, .index = 5}).Add(Img(0, 0, 2, 1, "RG")).Trailer();
  Read r(w.Data());
  ASSERT_FALSE(r.aborting);
  EXPECT_FALSE(r.mask);
  Load l(w.Data());
  EXPECT_FALSE(l.bmp().HasAlphaChannel());
  // With the index used, the mask comes back.
  Writer used;
  used.Header(2, 1, kPalette).GraphicControl({.transparent = true, .index = 2}).Add(Img(0, 0, 2, 1, "RG")).Trailer();
  EXPECT_TRUE(Read(used.Data()).mask);
}

TEST(GIFReader, InterlacedImagesComeOutInRowOrder) {
  // Heights 1, 2, 5 and 9 reach successively more interlace passes; at 9 the rows come from all
  // four passes (0 and 8, then 4, then 2 and 6, then the odd rows).
  for (int height : {1, 2, 5, 9}) {
    std::string rows;
    // Row y is two pixels of letter y mod 8, so each of the first eight rows differs and a row
    // placed wrongly shows up in the letters.
    for (int y = 0; y < height; ++y) rows += std::string(2, kLetters[y % 8]);
    Image im = Img(0, 0, 2, height, rows);
    im.interlaced = true;
    Writer w;
    w.Header(2, height, kPalette).Add(im).Trailer();
    Read r(w.Data());
    ASSERT_FALSE(r.aborting) << height;
    EXPECT_TRUE(r.params.GIF_Interlaced());
    std::string expected;
    for (int y = 0; y < height; ++y) expected += (y ? "|" : "") + rows.substr(size_t(y) * 2, 2);
    EXPECT_EQ(Letters(r.bmp), expected) << "height " << height;
  }
}

TEST(GIFReader, CommentsOfTheWholeFileOneLinePerSubBlock) {
  Writer w;
  w.Header(1, 1, kPalette);
  // The explicit length 7 keeps the zero bytes; the expected list shows a sub-block cut at its
  // first zero ("sec") and one that starts with a zero dropped.
  w.Comment({"first", std::string("sec\0ond", 7), std::string("\0hidden", 7), "third"});
  w.Add(Img(0, 0, 1, 1, "R"));
  w.Comment({"after the image"});
  w.Add(Img(0, 0, 1, 1, "G")).Trailer();
  const std::vector<std::string> expected = {"first", "sec", "third", "after the image"};
  EXPECT_EQ(Read(w.Data(), 0).params.GIF_Comments(), expected);
  // The composing load reads the file more than once, the comments once.
  Load l(w.Data(), 1);
  ASSERT_EQ(l.result, 2) << l.why();
  EXPECT_EQ(l.params().GIF_Comments(), expected);
}

TEST(GIFReader, GraphicControlOfTheSelectedImageOnly) {
  Writer w;
  w.Header(1, 1, kPalette);
  w.GraphicControl({.disposal = 1, .delay = 11}).Add(Img(0, 0, 1, 1, "R"));
  // Each graphic control applies only to the image after it: disposal 3 comes back as
  // ioGIF_RestorePrev, and the third image, with none, gets delay 0 and ioGIF_None.
  w.GraphicControl({.disposal = 3, .delay = 22, .transparent = true, .index = 4}).Add(Img(0, 0, 1, 1, "G"));
  w.Add(Img(0, 0, 1, 1, "B")).Trailer();
  struct Expect {
    int delay;
    TIEGIFAction action;
    bool transparent;
  };
  const Expect expect[] = {{11, ioGIF_DontRemove, false}, {22, ioGIF_RestorePrev, true}, {0, ioGIF_None, false}};
  for (int i = 0; i < 3; ++i) {
    Read r(w.Data(), i, true);
    EXPECT_EQ(r.params.GIF_DelayTime(), expect[i].delay) << i;
    EXPECT_EQ(r.params.GIF_Action(), expect[i].action) << i;
    EXPECT_EQ(r.params.GIF_FlagTranspColor(), expect[i].transparent) << i;
    // Even a preview of one image counts all three.
    EXPECT_EQ(r.count, 3);
  }
}

TEST(GIFReader, EndOfStreamIsTheTrailer) {
  Writer w;
  // No trailer byte: the read still ends with one image and its pixels.
  w.Header(2, 1, kPalette).Add(Img(0, 0, 2, 1, "RG"));
  Read noTrailer(w.Data());
  EXPECT_FALSE(noTrailer.aborting) << noTrailer.error.Message;
  EXPECT_EQ(noTrailer.count, 1);
  EXPECT_EQ(Letters(noTrailer.bmp), "RG");
  // A descriptor's introducer as the last byte starts no image.
  Bytes introducer = w.Data();
  // 0x2C is the image descriptor's introducer; with nothing after it the count stays 1 and nothing
  // aborts.
  introducer.push_back(0x2C);
  Read last(introducer);
  EXPECT_FALSE(last.aborting);
  EXPECT_EQ(last.count, 1);
}

TEST(GIFReader, IndexPastTheImagesFillsTheRecordOnly) {
  Writer w;
  w.Header(3, 2, kPalette).Comment({"note"}).Add(Img(0, 0, 1, 1, "R")).Add(Img(0, 0, 1, 1, "G")).Trailer();
  // Index 5 with only two images: the screen, comments and count are filled in, no error is raised
  // and the bitmap stays empty.
  Read r(w.Data(), 5);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.params.GIF_WinWidth(), 3);
  EXPECT_EQ(r.params.GIF_Comments().size(), 1u);
  EXPECT_TRUE(r.bmp.IsEmpty());
}

TEST(GIFReader, PreviewFillsTheRecordAndLeavesTheBitmap) {
  Writer w;
  w.Header(4, 4, kPalette).GraphicControl({.delay = 3}).Add(Img(1, 1, 2, 2, "RGBK")).Trailer();
  Read r(w.Data(), 0, true);
  EXPECT_FALSE(r.aborting);
  EXPECT_TRUE(r.bmp.IsEmpty());
  EXPECT_EQ(r.params.Width(), 2);
  EXPECT_EQ(r.params.GIF_DelayTime(), 3);
  EXPECT_EQ(r.params.ColorMapCount(), 8);

  TImageIO io;
  TMemoryStream s(w.Data());
  // ParamsFromStream fills the file type and image count without a load.
  io.ParamsFromStream(s);
  EXPECT_EQ(io.Params().FileType(), ftGIF);
  EXPECT_EQ(io.Params().ImageCount(), 1);
}

TEST(GIFReader, MinimumCodeSizeOneFailsTwoToEightDecode) {
  // Only code size 1 is refused, with the message naming the range 2 to 9; sizes 2 to 8 decode to
  // "RK".
  for (int m = 1; m <= 8; ++m) {
    Image im = Img(0, 0, 2, 1, "RK");
    im.indices = {1, 0};
    im.minCodeSize = m;
    Writer w;
    w.Header(2, 1, kPalette).Add(im).Trailer();
    Read r(w.Data());
    EXPECT_EQ(r.aborting, m == 1) << m;
    if (m == 1)
      EXPECT_EQ(r.error.Message, "GIF: image 0: its minimum code size is outside 2 to 9");
    else
      EXPECT_EQ(Letters(r.bmp), "RK") << m;
  }
}

// A routine that reads nothing.
void StuckDecoder(TStream&, int32_t, int32_t, bool, uint8_t*) {}

// A decoder in the record replaces the reader's own; the stuck one reads nothing, so the read
// aborts with the LZW message and leaves the bitmap empty.
TEST(GIFReader, DecoderRoutineIsTheRecordsThenTheGlobalOne) {
  Writer w;
  w.Header(2, 1, kPalette).Add(Img(0, 0, 2, 1, "RG")).Trailer();
  {
    TIOParamsVals p;
    p.SetGIF_LZWDecompFunc(StuckDecoder);
    TMemoryStream s(w.Data());
    TIEBitmap bmp;
    bool aborting = false;
    TIEReadError error;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Error = &error;
    int32_t n = 0;
    std::unique_ptr<TIEMask> mask;
    ReadStreamGIF(s, &bmp, n, p, progress, false, mask, false);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(error.Message, "GIF: image 0: its LZW data cannot be decoded");
    EXPECT_TRUE(bmp.IsEmpty());
  }
  // The global default is saved, cleared so the fresh TImageIO has no replacement to pick up, and
  // put back at the end so later tests see it unchanged.
  TGIFLZWDecompFunc saved = IEGlobalSettings().DefGIF_LZWDECOMPFUNC;
  IEGlobalSettings().DefGIF_LZWDECOMPFUNC = nullptr;
  TImageIO io;  // no replacement anywhere: the reader's own decoder runs
  TMemoryStream s(w.Data());
  EXPECT_NE(io.LoadFromStreamGIF(s), -1) << io.LastError().Message;
  EXPECT_FALSE(io.IEBitmap()->IsEmpty());
  IEGlobalSettings().DefGIF_LZWDECOMPFUNC = saved;
}

TEST(GIFReader, ProgressReportsOfTheSelectedImage) {
  Writer w;
  w.Header(2, 1, kPalette).Add(Img(0, 0, 2, 1, "RG")).Trailer();
  TImageIO io;
  std::vector<int32_t> seen;
  io.OnProgress = [&](TImageIO*, int32_t per) { seen.push_back(per); };
  TMemoryStream s(w.Data());
  io.LoadFromStreamGIF(s);
  // The reports rise 0, 30, 70, 100, then start again at 0 and reach 100.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 30, 70, 100, 0, 100}));
}

// ------------------------------------------------------------ bad input

TEST(GIFReader, BadInputIsRefusedWithAReason) {
  // Each frame's raw data is the LZW of a single index, whatever size the frame declares, so the
  // sizes far outgrow the bytes.
  auto huge = [](int screen, int image, int frames) {
    Writer w;
    w.Header(screen, screen, kPalette);
    for (int i = 0; i < frames; ++i) {
      Image im = Img(0, 0, image, image, "");
      const Bytes data = gif_test::LZWEncode({1}, 3);
      // rawData replaces the encoding of indices; data lives until w.Add has copied it.
      im.rawData = &data;
      w.Add(im);
    }
    return w.Trailer().Data();
  };
  Image pastTable = Img(0, 0, 4, 4, "");
  const Bytes badCodes = {0xF8, 0xFF, 0xFF};  // clear, then codes past the table
  pastTable.rawData = &badCodes;
  Writer pastTableFile;
  pastTableFile.Header(4, 4, kPalette).Add(pastTable).Trailer();
  Writer noImage;
  noImage.Header(4, 4, kPalette).Comment({"only a comment"}).Trailer();

  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"not a GIF", Bytes{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B},
       "GIF: the data does not start with \"GIF\""},
      {"signature only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "GIF: the file ends inside its header"},
      {"header only", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "GIF: the file ends after its header"},
      {"a 65535 x 65535 image over a few bytes", huge(65535, 65535, 1),
       "GIF: image 0 of 65535 x 65535 pixels cannot come from the 6 bytes left in the file"},
      {"a 65535 x 65535 screen with two frames", huge(65535, 1, 2),
       "GIF: image 0: drawing frames on a screen of 65535 x 65535 asks for more than the 68 bytes of the file can "
       "describe"},
      {"codes past the table", pastTableFile.Data(), "GIF: image 0: a code lies beyond the string table"},
      {"no image", noImage.Data(), "GIF: the file holds no image"},
  };
  // Every case must fail with -1, set the object's Aborting flag and give exactly the listed
  // reason.
  for (const Case& c : cases) {
    Load l(c.file);
    EXPECT_EQ(l.result, -1) << c.name;
    EXPECT_TRUE(l.io.Aborting()) << c.name;
    EXPECT_EQ(l.why(), c.reason) << c.name;
  }
  // A huge screen with one image shows the image at its own size.
  Load single(huge(65535, 1, 1));
  EXPECT_EQ(single.result, 1) << single.why();
  EXPECT_EQ(single.bmp().Width(), 1);
}

TEST(GIFReader, EndlessExtensionsAndThousandsOfFramesEndInTime) {
  Writer w;
  w.Header(3, 3, kPalette);
  // 20,000 application extensions of one sub-block each, and 10,000 frames of one pixel.
  for (int i = 0; i < 20000; ++i) w.Extension(0xFF, {"x"});
  for (int i = 0; i < 10000; ++i) {
    // Disposals cycle through 0 to 3 and positions through the 3 x 3 screen, so every kind of
    // disposal is composed thousands of times.
    w.GraphicControl({.disposal = i % 4});
    w.Add(Img(i % 3, (i / 3) % 3, 1, 1, std::string(1, kLetters[i % 8])));
  }
  w.Trailer();
  // Composing up to the last frame must return all 10,000 images with the index kept as asked.
  Load l(w.Data(), 9999);
  EXPECT_EQ(l.result, 10000) << l.why();
  EXPECT_EQ(l.params().GIF_ImageIndex(), 9999);
  EXPECT_EQ(l.bmp().Width(), 3);
  // Extensions without their terminator up to the end of the file.
  Bytes open = Writer().Header(3, 3, kPalette).Data();
  // 0x21 and 0xFE start a comment extension, and 1, 'c' is a one-byte sub-block; no terminator
  // follows, so each extension runs into the next until the file ends.
  for (int i = 0; i < 50000; ++i) open.insert(open.end(), {0x21, 0xFE, 1, 'c'});
  Read r(open);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.count, 0);
  EXPECT_FALSE(r.params.GIF_Comments().empty());
}

// For each cut of the file the helper hands over, both loaders at images 0 and 2 may succeed or
// fail, but any failure message must start with "GIF: " (rfind at position 0 tests the prefix).
TEST(GIFReader, EveryPrefixEndsCleanly) {
  Writer w;
  w.Header(6, 4, kPalette, 2).Comment({"a", "b"});
  w.GraphicControl({.disposal = 2, .transparent = true, .index = 0})
      .Add(Img(0, 0, 3, 2,
               "RKG"
               "BKW"));
  Image second = Img(2, 1, 4, 3,
                     "YYCC"
                     "MMKK"
                     "RRGG");
  second.interlaced = true;
  // A local palette of colours outside kPalette, so its pixels come out as '?'.
  second.local = {{1, 2, 3},    {4, 5, 6},    {7, 8, 9},    {10, 11, 12},
                  {13, 14, 15}, {16, 17, 18}, {19, 20, 21}, {22, 23, 24}};
  w.GraphicControl({.disposal = 3}).Add(second).Add(Img(5, 3, 1, 1, "W")).Trailer();
  testutil::ForEachPrefix(w.Data(), [](const Bytes& cut) {
    for (int index : {0, 2}) {
      Load l(cut, index);
      if (l.result < 0) {
        EXPECT_EQ(l.why().rfind("GIF: ", 0), 0u) << cut.size() << ": " << l.why();
      }
      Read r(cut, index);
      if (r.aborting) {
        EXPECT_EQ(r.error.Message.rfind("GIF: ", 0), 0u) << cut.size();
      }
    }
  });
}

// ------------------------------------------------------------ composition

TEST(GIFCompose, ThreeFramesOnTheLogicalScreen) {
  Writer w;
  w.Header(5, 3, kPalette, 4);
  w.GraphicControl({.disposal = 1})
      .Add(Img(0, 0, 5, 3,
               "RRRRR"
               "RRRRR"
               "RRRRR"));
  w.GraphicControl({.disposal = 1}).Add(Img(1, 1, 2, 1, "GG"));
  w.GraphicControl({.disposal = 1, .transparent = true, .index = 0})
      .Add(Img(3, 0, 2, 3,
               "BK"
               "KB"
               "BB"))
      .Trailer();
  // Frame 0 fills the screen with R; frame 1 puts GG at (1, 1); frame 2 at x 3 treats index 0 (K)
  // as transparent, so row 0 "BK" gives RRRBR and row 1 "KB" gives RGGRB.
  Load l(w.Data(), 2);
  ASSERT_EQ(l.result, 3) << l.why();
  EXPECT_EQ(Letters(l.bmp()), "RRRBR|RGGRB|RRRBB");
  EXPECT_EQ(l.bmp().Width(), 5);
  EXPECT_EQ(l.params().GIF_XPos(), 0);
  EXPECT_EQ(l.params().GIF_YPos(), 0);
  EXPECT_EQ(l.params().GIF_Action(), ioGIF_DrawBackground);
  EXPECT_EQ(l.params().GIF_ImageIndex(), 2);
  EXPECT_EQ(l.params().ImageCount(), 3);
  EXPECT_EQ(l.params().Width(), 2);  // the record describes the last frame read
  EXPECT_EQ(l.bmp().PixelFormat(), ie24RGB);
  // Frame 0 alone: the screen outside it is the background, transparent.
  Writer small;
  // Background index 4 is white; frame 0 sits at (1, 0), so the rest of the screen is background
  // under alpha 0.
  small.Header(4, 2, kPalette, 4).Add(Img(1, 0, 2, 1, "RG")).Add(Img(0, 0, 1, 1, "B")).Trailer();
  Load first(small.Data(), 0);
  ASSERT_EQ(first.result, 2);
  EXPECT_EQ(Letters(first.bmp()), ".RG.|....");
  EXPECT_EQ(testutil::BitmapToRGBA(first.bmp()).pixels[0], 255);  // background white under alpha 0
  // An index past the last image shows the last one composed.
  Load past(small.Data(), 7);
  EXPECT_EQ(Letters(past.bmp()), "BRG.|....");
  EXPECT_EQ(past.params().GIF_ImageIndex(), 7);
}

TEST(GIFCompose, DisposalToBackgroundClearsTheFramesRectangle) {
  Writer w;
  w.Header(4, 2, kPalette, 5);
  w.GraphicControl({.disposal = 1})
      .Add(Img(0, 0, 4, 2,
               "RRRR"
               "RRRR"));
  w.GraphicControl({.disposal = 2})
      .Add(Img(1, 0, 2, 2,
               "GG"
               "GG"));
  w.Add(Img(3, 1, 1, 1, "B")).Trailer();
  // Frame 1 has disposal 2, so its 2 x 2 area is cleared before frame 2 draws B at (3, 1), leaving
  // R..R|R..B.
  Load l(w.Data(), 2);
  ASSERT_EQ(l.result, 3) << l.why();
  EXPECT_EQ(Letters(l.bmp()), "R..R|R..B");
  // The cleared pixels hold the background colour (yellow) under alpha 0.
  const testutil::RGBAImage rgba = testutil::BitmapToRGBA(l.bmp());
  // Pixel 1 holds yellow, background index 5: red 255, green 255, blue 0.
  EXPECT_EQ(rgba.pixels[4 + 0], 255);
  EXPECT_EQ(rgba.pixels[4 + 1], 255);
  EXPECT_EQ(rgba.pixels[4 + 2], 0);
}

TEST(GIFCompose, RestorePreviousTwiceInARow) {
  Writer w;
  w.Header(4, 1, kPalette);
  w.GraphicControl({.disposal = 1}).Add(Img(0, 0, 4, 1, "RRRR"));
  w.GraphicControl({.disposal = 3}).Add(Img(0, 0, 2, 1, "GG"));
  w.GraphicControl({.disposal = 3}).Add(Img(1, 0, 2, 1, "BB"));
  w.Add(Img(3, 0, 1, 1, "W")).Trailer();
  // Frame 1 shows GGRR and restores RRRR; frame 2 then shows RBBR and restores RRRR again, so
  // frame 3 adds only W at x 3.
  const char* expected[] = {"RRRR", "GGRR", "RBBR", "RRRW"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Letters(Load(w.Data(), i).bmp()), expected[i]) << i;
  // Restoring to before the first frame gives the empty screen again.
  Writer first;
  first.Header(3, 1, kPalette).GraphicControl({.disposal = 3}).Add(Img(0, 0, 3, 1, "RRR"));
  first.Add(Img(2, 0, 1, 1, "G")).Trailer();
  // Frame 0 restores to the screen as it was before any frame, fully transparent, so only G shows.
  EXPECT_EQ(Letters(Load(first.Data(), 1).bmp()), "..G");
}

TEST(GIFCompose, FramesLargerThanTheScreenGrowIt) {
  Writer w;
  w.Header(2, 1, kPalette, 4);
  w.Add(Img(0, 0, 2, 1, "RR"));
  w.GraphicControl({.disposal = 3})
      .Add(Img(0, 0, 3, 2,
               "GGG"
               "GGG"));
  w.Add(Img(0, 0, 1, 1, "B")).Trailer();
  // Frame 1 is 3 x 2 on a 2 x 1 screen, so the composed picture takes its size.
  Load grown(w.Data(), 1);
  EXPECT_EQ(Letters(grown.bmp()), "GGG|GGG");
  // Undoing the large frame gives back the screen of its old size.
  Load after(w.Data(), 2);
  EXPECT_EQ(Letters(after.bmp()), "BR");
  // A frame that grows the screen for good: the new area is opaque background.
  Writer kept;
  kept.Header(2, 1, kPalette, 4)
      .Add(Img(0, 0, 2, 1, "RR"))
      .Add(Img(0, 0, 1, 2,
               "G"
               "G"))
      .Trailer();
  // The 1 x 2 frame adds a row; its uncovered pixel at (1, 1) is opaque background, white at index
  // 4.
  EXPECT_EQ(Letters(Load(kept.Data(), 1).bmp()), "GR|GW");
  // The screen takes each frame's size: a tall frame after a wide one keeps
  // the top left of what was drawn (never a screen as wide as one and as high
  // as the other).
  Writer both;
  both.Header(2, 2, kPalette, 4)
      .Add(Img(0, 0, 4, 1, "RRRR"))
      .Add(Img(0, 0, 1, 3,
               "G"
               "G"
               "G"))
      .Trailer();
  EXPECT_EQ(Letters(Load(both.Data(), 0).bmp()), "RRRR|....");
  // Frame 0 gave a 4 x 2 screen with row 1 transparent; frame 1 makes it 2 x 3, keeps the top-left
  // 2 x 2 (RR over ..), draws G down column 0 and fills the new row's other pixel with white.
  EXPECT_EQ(Letters(Load(both.Data(), 1).bmp()), "GR|G.|GW");
}

TEST(GIFCompose, LastFramesPixelFormatAndRawLoad) {
  const std::vector<RGB> bw = {{0, 0, 0}, {255, 255, 255}};
  Writer w;
  w.Header(3, 1, bw);
  Image im = Img(0, 0, 3, 1, "");
  im.indices = {0, 1, 0};
  im.minCodeSize = 2;
  w.Add(im);
  im.indices = {1};
  im.width = 1;
  w.Add(im).Trailer();
  Load composed(w.Data(), 1);
  // Two-colour black-white palette, so the composed result stays ie1g; W at (0, 0) over KWK gives
  // WWK.
  EXPECT_EQ(composed.bmp().PixelFormat(), ie1g);
  EXPECT_EQ(Letters(composed.bmp()), "WWK");

  Load raw(w.Data(), 1, true);
  ASSERT_EQ(raw.result, 2) << raw.why();
  EXPECT_EQ(raw.bmp().Width(), 1);
  // The raw load of index 2 fails, since the file holds images 0 and 1 only.
  Load rawPast(w.Data(), 2, true);
  EXPECT_EQ(rawPast.result, -1);
  EXPECT_EQ(rawPast.why(), "GIF: image 2 was asked for; the file holds 2");
}

// ImageMagick's own composition of the same animation (tests/formats/gif/fixtures).
bool ReadPAM(const std::string& path, testutil::RGBAImage& out) {
  std::ifstream f(path, std::ios::binary);
  std::string line;
  int depth = 0;
  while (std::getline(f, line) && line != "ENDHDR") {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "WIDTH") in >> out.width;
    if (key == "HEIGHT") in >> out.height;
    if (key == "DEPTH") in >> depth;
  }
  if (depth != 4) return false;
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  f.read(reinterpret_cast<char*>(out.pixels.data()), std::streamsize(out.pixels.size()));
  out.hasAlpha = true;
  // False when the stream could not supply all the pixel bytes.
  return bool(f);
}

TEST(GIFCompose, MatchesImageMagicksCoalesce) {
  const std::string dir = std::string(MARVOLIN_SOURCE_DIR) + "/tests/formats/gif/fixtures/";
  const Bytes file = testutil::ReadFileBytes(dir + "anim.gif");
  ASSERT_FALSE(file.empty());
  // Frames 1 to 3 of a four-image animation are each composed and compared with the matching
  // reference.
  for (int frame = 1; frame <= 3; ++frame) {
    testutil::RGBAImage ref;
    ASSERT_TRUE(ReadPAM(dir + "anim_coalesce_" + std::to_string(frame) + ".pam", ref));
    Load l(file, frame);
    ASSERT_EQ(l.result, 4) << l.why();
    const auto cmp = testutil::CompareWithReference(testutil::BitmapToRGBA(l.bmp()), ref, true);
    EXPECT_TRUE(cmp.sizeMatches) << frame;
    // Worst colour and alpha differences of 0 mean an exact match in every pixel.
    EXPECT_EQ(cmp.worstColour, 0) << frame << " at " << cmp.worstX << "," << cmp.worstY;
    EXPECT_EQ(cmp.worstAlpha, 0) << frame << " at " << cmp.worstX << "," << cmp.worstY;
  }
}

}  // namespace
