// The load pipeline driven by readers registered in the test: a fake internal
// reader put in the place of a real format's row, and a format added at run
// time with its own routines (a non-internal registry row).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "imageio.h"
#include "loopback_http.h"
#include "testutil.h"

namespace {

// "FAKEIMG" w h (one byte each) then w*h grey bytes.
std::string FakeImage(uint8_t w, uint8_t h, uint8_t grey) {
  // Seven magic bytes come first, then width and height as one byte each, so sizes stay within
  // 255; the w * h body length is computed in size_t.
  std::string s = "FAKEIMG";
  s += char(w);
  s += char(h);
  s.append(size_t(w) * h, char(grey));
  return s;
}

// Reads the fake format; leaves DpiX at 0 so the pipeline must fix it.
void ReadFake(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview) {
  char magic[7];
  uint8_t wh[2];
  // Any short or wrong header aborts through Progress rather than a return value; the pipeline
  // sees the abort and fails the load, as the failing-reader test expects.
  if (!Stream.ReadExact(magic, 7) || std::memcmp(magic, "FAKEIMG", 7) != 0 || !Stream.ReadExact(wh, 2)) {
    Progress.Abort();
    return;
  }
  Params.SetWidth(wh[0]);
  Params.SetHeight(wh[1]);
  // With DpiX 0 the pipeline supplies its default, which the tests expect as 300, while DpiY 72
  // passes through unchanged.
  Params.fDpiX = 0;
  Params.fDpiY = 72;
  // A preview stops after size and resolution, which is how ParamsFromFile learns Width without
  // allocating pixels.
  if (Preview) return;
  if (!Bitmap->Allocate(wh[0], wh[1], ie24RGB)) {
    Progress.Abort();
    return;
  }
  std::vector<uint8_t> row(wh[0]);
  for (int y = 0; y < wh[1]; ++y) {
    if (!Stream.ReadExact(row.data(), wh[0])) {
      Progress.Abort();
      return;
    }
    uint8_t* out = Bitmap->GetScanLine(y);
    // Each grey byte fills all three channels of its 24-bit pixel.
    for (int x = 0; x < wh[0]; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[size_t(x)];
    // (y + 1) * 100 / h ends at exactly 100 on the last row; for h = 3 the reports are 33, 66 and
    // 100.
    Progress.Report((y + 1) * 100 / wh[1]);
  }
}

// Adapts ReadFake to the descriptor's single call-record signature so it can take the place of the
// PNG row's Read.
void FakeRowReader(TIEReaderCall& c) { ReadFake(c.Stream, c.Bitmap, c.Params, c.Progress, c.Preview); }

// Detection by content: true when the first seven bytes are the magic. The second argument is not
// used.
bool TryFake(TStream& Stream, int32_t) {
  char magic[7];
  return Stream.ReadExact(magic, 7) && std::memcmp(magic, "FAKEIMG", 7) == 0;
}

// File type of the run-time format; loads that use it report this value in Params().FileType().
constexpr int32_t kFakeId = 1000;

class Pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = testutil::MakeTempDir();
    // A run-time format with its own routines...
    TIEFileFormatInfo info;
    info.FileType = kFakeId;
    info.FullName = "Fake Test Image";
    info.Extensions = "FAK";
    info.InternalFormat = false;
    info.ReadFunction = ReadFake;
    info.TryFunction = TryFake;
    // Registered in SetUp and removed in TearDown, so each test starts with the same two fake
    // rows.
    RegisterFormatInfo(info);
    // ...and the same reader in the place of the PNG format's reader.
    const TIEFormatDescriptor* png = IEFindFormat(ftPNG);
    ASSERT_NE(png, nullptr);
    // The copy keeps PNG's names and extensions and swaps only Read, so .png files and ftPNG reach
    // the fake reader.
    fakePNG_ = *png;
    fakePNG_.Read = FakeRowReader;
    // The pointer returned here is what TearDown registers again to put PNG's row back.
    previousPNG_ = IERegisterFormat(fakePNG_);
  }
  void TearDown() override {
    UnregisterFormatInfo(kFakeId);
    // Restoring the row keeps the fake reader out of tests in other suites.
    if (previousPNG_) IERegisterFormat(*previousPNG_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)system(cmd.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
  TIEFormatDescriptor fakePNG_;
  const TIEFormatDescriptor* previousPNG_ = nullptr;
};

struct Counter {
  int finish = 0;
  std::vector<int> progress;
  void Attach(TImageIO& io) {
    // Both lambdas capture this, so a Counter must live as long as the TImageIO that holds them.
    io.OnFinishWork = [this](TImageIO*) { ++finish; };
    io.OnProgress = [this](TImageIO*, int p) { progress.push_back(p); };
  }
};

TEST_F(Pipeline, InternalRowLoadsFixesDpiAndFinishesOnce) {
  // The upper-case extension must still resolve to the PNG row, which now holds the fake reader.
  std::string path = Write("a.PNG", FakeImage(4, 3, 200));  // upper-case extension
  TImageIO io;
  Counter c;
  c.Attach(io);
  ASSERT_TRUE(io.LoadFromFile(path, -1));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(c.finish, 1);
  ASSERT_FALSE(c.progress.empty());
  EXPECT_EQ(c.progress.back(), 100);
  EXPECT_EQ(io.IEBitmap()->Width(), 4);
  // Row 2 is the last of three; its first byte is the red channel of pixel 0, the grey 200.
  EXPECT_EQ(io.IEBitmap()->GetScanLine(2)[0], 200);
  EXPECT_EQ(io.Params().DpiX(), 300) << "a reader leaving DpiX 0 gets the default";
  EXPECT_EQ(io.Params().DpiY(), 72);
  EXPECT_EQ(io.Params().FileType(), ftPNG);
  EXPECT_EQ(io.Params().FileName(), ie::FromUTF8(path));
}

TEST_F(Pipeline, UnknownExtensionChangesNothingButFinishes) {
  std::string good = Write("a.png", FakeImage(2, 2, 10));
  std::string odd = Write("b.xyz", FakeImage(5, 5, 10));
  std::string none = Write("noextension", FakeImage(5, 5, 10));
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(good, -1));
  Counter c;
  c.Attach(io);
  // The .bak path is never written, yet it fails with false rather than raising EFOpenError, so
  // the extension is judged before the file is opened. Each failure still fires OnFinishWork,
  // giving 3.
  for (const std::string& p : {odd, none, dir_ + "/c.tif.bak"}) {
    EXPECT_FALSE(io.LoadFromFile(p, -1)) << p;
    EXPECT_TRUE(io.Aborting());
  }
  EXPECT_EQ(c.finish, 3);
  EXPECT_EQ(io.Params().FileName(), ie::FromUTF8(good)) << "the record is untouched";
  EXPECT_EQ(io.IEBitmap()->Width(), 2) << "the bitmap is untouched";
}

TEST_F(Pipeline, MissingFileRaisesAfterTheFinishStep) {
  TImageIO io;
  Counter c;
  c.Attach(io);
  std::string path = dir_ + "/missing.png";
  try {
    io.LoadFromFile(path, -1);
    FAIL() << "expected EFOpenError";
  } catch (const EFOpenError& e) {
    // The message quotes the path and then the system's error text.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". No such file or directory");
  }
  // OnFinishWork ran before the exception left LoadFromFile, so listeners hear of the end even
  // when the load throws.
  EXPECT_EQ(c.finish, 1);
  EXPECT_TRUE(io.Aborting());
}

TEST_F(Pipeline, EmptyNameAndFailingReader) {
  TImageIO io;
  Counter c;
  c.Attach(io);
  // An empty name fails quietly with false, unlike a missing file.
  EXPECT_FALSE(io.LoadFromFile(std::u16string(), -1));
  EXPECT_TRUE(io.Aborting());
  std::string bad = Write("bad.png", "NOTFAKE......");
  EXPECT_FALSE(io.LoadFromFile(bad, -1));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), ftPNG) << "written by the wrapper after the reader";
  EXPECT_EQ(c.finish, 2);
}

TEST_F(Pipeline, ExplicitFormatOverridesTheExtension) {
  std::string path = Write("photo.jpg", FakeImage(3, 3, 1));
  TImageIO io;
  // The explicit ftPNG wins over the .jpg extension, and the fake reader behind PNG reads the
  // content.
  EXPECT_TRUE(io.LoadFromFile(path, ftPNG));
  EXPECT_EQ(io.Params().FileType(), ftPNG);
}

TEST_F(Pipeline, NonInternalRowByExtensionAndByContent) {
  std::string path = Write("x.fak", FakeImage(6, 2, 50));
  TImageIO io;
  Counter c;
  c.Attach(io);
  ASSERT_TRUE(io.LoadFromFile(path, -1));
  // The run-time row is found by its registered FAK extension although the file name is
  // lower-case.
  EXPECT_EQ(io.Params().FileType(), kFakeId);
  EXPECT_EQ(io.IEBitmap()->Width(), 6);
  EXPECT_EQ(c.finish, 1);

  std::string bytes = FakeImage(7, 1, 9);
  TMemoryStream ms(bytes.data(), bytes.size());
  // A stream has no name or extension, so the format comes from TryFake on the content, and
  // FileName is cleared.
  ASSERT_TRUE(io.LoadFromStream(ms));
  EXPECT_EQ(io.IEBitmap()->Width(), 7);
  EXPECT_TRUE(io.Params().FileName().empty());
}

TEST_F(Pipeline, UnknownContentFromAStreamFailsWithoutFinishing) {
  TImageIO io;
  Counter c;
  c.Attach(io);
  const char junk[] = "this is no image at all, just some text that matches nothing";
  TMemoryStream ms(junk, sizeof junk);
  EXPECT_FALSE(io.LoadFromStream(ms));
  EXPECT_TRUE(io.Aborting());
  // When no row recognises the content, the stream load ends before the finish step, unlike the
  // file loads above, each of which fired it.
  EXPECT_EQ(c.finish, 0);
}

TEST_F(Pipeline, ParamsOnlyReadsNoPixels) {
  std::string path = Write("p.fak", FakeImage(9, 4, 1));
  TImageIO io;
  // A params-only read fills FileType and Width through the preview path and leaves the bitmap
  // empty.
  io.ParamsFromFile(path);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), kFakeId);
  EXPECT_EQ(io.Params().Width(), 9);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  io.ParamsFromFile(dir_ + "/nothing-here.fak");
  // A missing file resets FileType to ftUnknown without raising.
  EXPECT_EQ(io.Params().FileType(), ftUnknown);
}

TEST_F(Pipeline, WebLoadsGoThroughContentDetection) {
  LoopbackHttpServer::Response image;
  image.body = FakeImage(5, 5, 77);
  LoopbackHttpServer server(image);
  TImageIO io;
  Counter c;
  c.Attach(io);
  // An http address passed to LoadFromFile is downloaded; the body is detected by content as a
  // stream is, so FileName stays empty.
  ASSERT_TRUE(io.LoadFromFile(ie::FromUTF8(server.BaseAddress() + "/pic.fak"), -1));
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_TRUE(io.Params().FileName().empty());

  LoopbackHttpServer::Response page;
  page.status = 404;
  page.body = "<html><body>Not Found</body></html>";
  LoopbackHttpServer errorServer(page);
  // A 404 status fails the load even though a body arrives.
  EXPECT_FALSE(io.LoadFromURL(ie::FromUTF8(errorServer.BaseAddress() + "/pic.fak")));
  EXPECT_TRUE(io.Aborting());
}

// A server that sends no content length could send without end: the
// download stops at the settings' cap and the load fails, saying why.
TEST_F(Pipeline, WebLoadsStopAtTheDownloadCap) {
  LoopbackHttpServer::Response endless;
  endless.body = FakeImage(100, 100, 5);
  endless.sendContentLength = false;
  LoopbackHttpServer server(endless);
  // The cap is global, so the old value is put back right after the call and no later test sees
  // 4000.
  const int64_t saved = IEGlobalSettings().MaxDownloadSize;
  IEGlobalSettings().MaxDownloadSize = 4000;
  TImageIO io;
  // The body is 9 + 100 * 100 = 10009 bytes, above the 4000-byte cap.
  const bool loaded = io.LoadFromURL(ie::FromUTF8(server.BaseAddress() + "/pic.fak"));
  IEGlobalSettings().MaxDownloadSize = saved;
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.LastError().Message.find("larger than 4000 bytes"), std::string::npos) << io.LastError().Message;
  // Within the cap the same image loads.
  EXPECT_TRUE(io.LoadFromURL(ie::FromUTF8(server.BaseAddress() + "/pic.fak")));
}

TEST_F(Pipeline, BadWebAddressesFailAfterTheFinishStep) {
  TImageIO io;
  Counter c;
  c.Attach(io);
  // One host that cannot resolve and one address with user information; each fails with false
  // rather than an exception and still fires the finish step.
  for (const char* url : {"http://example.invalid", "http://user@example.invalid/a.jpg"}) {
    EXPECT_FALSE(io.LoadFromURL(ie::FromUTF8(url))) << url;
    EXPECT_TRUE(io.Aborting());
  }
  EXPECT_EQ(c.finish, 2);
}

// The view side of the pipeline: the attached view's bitmap is the target and
// the view hears of the resolution and the new image.
struct FakeView : IIEImageView {
  TIEBitmap bitmap;
  int dpiCalls = 0, changed = 0;
  int32_t dpiX = 0, dpiY = 0;
  // The pipeline loads into this bitmap instead of one of its own, as the IEBitmap check confirms.
  TIEBitmap* ViewBitmap() override { return &bitmap; }
  // Counts the calls and keeps the last resolution the pipeline reports.
  void ViewSetDpi(int32_t x, int32_t y) override {
    ++dpiCalls;
    dpiX = x;
    dpiY = y;
  }
  void ViewSetBackground(TRGB) override {}
  void ViewImageChanged() override { ++changed; }
};

TEST_F(Pipeline, AttachedViewReceivesImageAndResolution) {
  FakeView view;
  TImageIO io(&view);
  EXPECT_EQ(io.IEBitmap(), &view.bitmap);
  ASSERT_TRUE(io.LoadFromFile(Write("v.png", FakeImage(3, 2, 5)), -1));
  EXPECT_EQ(view.bitmap.Width(), 3);
  // One load reports exactly one image change.
  EXPECT_EQ(view.changed, 1);
  // The view hears the pipeline's default 300 for the DpiX the reader left at 0.
  EXPECT_EQ(view.dpiX, 300);
  EXPECT_EQ(view.dpiY, 72);
}

TEST_F(Pipeline, SquarePixelAdjustment) {
  TImageIO io;
  io.SetAutoAdjustDPI(true);
  // 4 x 3 at 300 x 72 dpi: width >= height, so the height grows to 3 / 72 * 300.
  ASSERT_TRUE(io.LoadFromFile(Write("s.png", FakeImage(4, 3, 9)), -1));
  // 3 / 72 * 300 is 12.5, and the bitmap ends with 12 rows; DpiY takes DpiX's 300 so the pixels
  // are square.
  EXPECT_EQ(io.IEBitmap()->Height(), 12);
  EXPECT_EQ(io.Params().DpiY(), 300);
}

}  // namespace
