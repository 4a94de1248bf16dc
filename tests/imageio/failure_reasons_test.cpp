// Why a load failed: every failed load through the pipeline keeps a reason
// of its own kind, with a message that names the format and what was wrong,
// and a later load starts without it.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ieexceptions.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a whole sample file from the test corpus folder as raw bytes, for loads by file and by
// stream.
Bytes Corpus(const std::string& name) { return testutil::ReadFileBytes(testutil::CorpusDir() + "/" + name); }

// Keeps at most the first n bytes, and an input already shorter than n comes back whole, so a cut
// never grows the data; Cut(photo, 400) is a 400-byte head that the JPEG reader must report as
// truncated.
Bytes Cut(Bytes b, size_t n) {
  b.resize(std::min(n, b.size()));
  return b;
}

// A baseline JPEG frame header declaring Width x Height, then nothing of the
// scan: a few hundred bytes that ask for gigabytes.
Bytes JPEGDeclaring(uint16_t Width, uint16_t Height) {
  // Height and width go in high byte first, taken by shifting: 65000 gives the bytes 0xFD and
  // 0xE8.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(Height >> 8), uint8_t(Height), uint8_t(Width >> 8),
             uint8_t(Width), 0x01, 0x01, 0x11, 0x00};
  // A quantisation table and a DC/AC Huffman table pair so that the header is whole.
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  // Appends 64 table entries of value 1 after the segment's five leading bytes.
  dqt.resize(dqt.size() + 64, 1);
  Bytes dht = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
               0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
  Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  // The quantisation table goes in after the first two bytes, ahead of the frame header, while the
  // Huffman tables and the scan header follow the header.
  b.insert(b.begin() + 2, dqt.begin(), dqt.end());
  b.insert(b.end(), dht.begin(), dht.end());
  b.insert(b.end(), sos.begin(), sos.end());
  // Only 400 zero bytes of scan follow, far less than the declared size needs; the case built from
  // this expects the size reason ("more than"), not a truncation.
  b.resize(b.size() + 400, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// One row of the table in EachFailedFileLoadSaysWhy: what to write, under which name (the
// extension is part of the case), and the kind and message fragment that the failure must carry.
struct ReasonCase {
  const char* name;
  std::string fileName;  // written into a fresh folder
  Bytes bytes;
  TIEReadErrorKind kind;
  const char* message;  // a part of the message
};

// Each test gets a fresh temporary folder from SetUp, and TearDown removes it with a shell rm -rf,
// so the folder path must not contain a single quote.
class FailureReasons : public ::testing::Test {
protected:
  void SetUp() override { dir_ = testutil::MakeTempDir(); }
  void TearDown() override { (void)system(("rm -rf '" + dir_ + "'").c_str()); }
  // Writes the bytes under name in the test's folder, replacing any file already there, and
  // returns the full path for LoadFromFile.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::string dir_;
};

TEST_F(FailureReasons, EachFailedFileLoadSaysWhy) {
  const Bytes tiff = Corpus("tiff/Arbitro.tiff");
  const Bytes bigTIFF = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes photo = Corpus("gps/DSCN0010.jpg");
  const ReasonCase cases[] = {
      {"truncated TIFF", "cut.tif", Cut(tiff, 100), iereTruncated, "TIFF: the file ends before"},
      {"BigTIFF without a directory", "big.tif", bigTIFF, iereInvalid, "TIFF: no BigTIFF directory can be read"},
      {"no byte order", "text.tif", Bytes(64, 'x'), iereInvalid, "TIFF: the header"},
      {"truncated JPEG", "cut.jpg", Cut(photo, 400), iereTruncated, "JPEG: the file ends before the image does"},
      {"no JPEG data", "text.jpg", Bytes(300, 'x'), iereInvalid, "JPEG: no JPEG data"},
      {"JPEG declaring 65000 x 65000", "huge.jpg", JPEGDeclaring(65000, 65000), iereInvalid,
       "JPEG: an image of 65000 x 65000 pixels is more than"},
      {"unknown extension", "photo.xyz", photo, iereUnsupported, "extension \".xyz\""},
      {"no extension", "photo", photo, iereUnsupported, "no extension"},
      {"truncated PNG", "cut.png", Cut(Corpus("png/hopper.png"), 2000), iereTruncated,
       "PNG: the file ends before the image does"},
      {"PNG declaring 100000 x 100000", "huge.png", Corpus("broken/png_huge.png"), iereInvalid,
       "PNG: an image of 100000 x 100000 pixels is more than the file's"},
      {"truncated HD Photo", "p.hdp", Cut(Corpus("hdphoto/gen_rgb24_422_odd.hdp"), 2000), iereTruncated,
       "HD Photo: the file ends before its image data does"},
      {"truncated PSD", "cut.psd", Cut(Corpus("psd/hopper.psd"), 150000), iereTruncated, "PSD: "},
  };
  // One TImageIO serves every case, so each case also checks that its reason replaces the one left
  // by the case before.
  TImageIO io;
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(io.LoadFromFile(Write(c.fileName, c.bytes), -1));
    // A failed load leaves the object in its aborting state.
    EXPECT_TRUE(io.Aborting());
    // Streaming the message puts the actual text into the failure report when the kind differs.
    EXPECT_EQ(io.LastError().Kind, c.kind) << io.LastError().Message;
    // The message need only contain the fragment, so wording after it may change freely.
    EXPECT_NE(io.LastError().Message.find(c.message), std::string::npos) << io.LastError().Message;
  }
  // A load that works starts without the last failure's reason.
  ASSERT_TRUE(io.LoadFromFile(Write("ok.jpg", photo), -1));
  // The successful load must clear the reason left by the last failed case.
  EXPECT_FALSE(io.LastError().Failed());
}

TEST_F(FailureReasons, AMissingFileRaisesAndKeepsTheReason) {
  TImageIO io;
  // A missing file throws EFOpenError rather than returning false, yet LastError is still filled
  // in, and it names the file.
  EXPECT_THROW(io.LoadFromFile(dir_ + "/missing.jpg", -1), EFOpenError);
  EXPECT_EQ(io.LastError().Kind, iereIOError);
  EXPECT_NE(io.LastError().Message.find("missing.jpg"), std::string::npos);

  // Reading only the parameters of the same missing file does not throw here; the file type falls
  // back to unknown and the I/O reason is kept.
  io.ParamsFromFile(dir_ + "/missing.jpg");
  EXPECT_EQ(io.Params().FileType(), ftUnknown);
  EXPECT_EQ(io.LastError().Kind, iereIOError);
}

TEST_F(FailureReasons, StreamLoadsAndParameterReadsSayWhyToo) {
  TImageIO io;
  // Two hundred 'z' bytes match no format, so the reason is unsupported rather than invalid.
  TMemoryStream unknown(Bytes(200, 'z'));
  EXPECT_FALSE(io.LoadFromStream(unknown));
  EXPECT_EQ(io.LastError().Kind, iereUnsupported);
  EXPECT_NE(io.LastError().Message.find("no known image format"), std::string::npos);

  TMemoryStream cut(Cut(Corpus("gps/DSCN0010.jpg"), 400));
  // With the format forced to JPEG, a parameter read of a cut file also fails as truncated and
  // resets the file type to unknown.
  io.ParamsFromStreamFormat(cut, ftJPEG);
  EXPECT_EQ(io.Params().FileType(), ftUnknown);
  EXPECT_EQ(io.LastError().Kind, iereTruncated) << io.LastError().Message;

  TMemoryStream text(Bytes(64, 'x'));
  io.ParamsFromStreamFormat(text, ftTIFF);
  EXPECT_EQ(io.LastError().Kind, iereInvalid);
  // rfind with position 0 returns 0 only when the message starts with "TIFF: ".
  EXPECT_EQ(io.LastError().Message.rfind("TIFF: ", 0), 0u) << io.LastError().Message;
}

TEST_F(FailureReasons, ACancelFromTheProgressHandlerIsACancel) {
  TImageIO io;
  // The handler asks to abort at the first progress value strictly between 0 and 100, so the load
  // must end as cancelled rather than as damaged data.
  io.OnProgress = [&io](TImageIO*, int32_t per) {
    if (per > 0 && per < 100) io.SetAborting(true);
  };
  EXPECT_FALSE(io.LoadFromFile(Write("a.jpg", Corpus("gps/DSCN0010.jpg")), -1));
  EXPECT_EQ(io.LastError().Kind, iereCancelled) << io.LastError().Message;
}

// A reader that runs out of memory: the error still reaches the caller, and
// the reason says memory, not damaged data.
void ThrowBadAlloc(TIEReaderCall&) { throw std::bad_alloc(); }

TEST_F(FailureReasons, OutOfMemoryIsNotADamagedFile) {
  // The TIFF descriptor is copied with only its reader swapped; IERegisterFormat returns the
  // descriptor it replaced, which is registered again after the load so later tests read TIFF
  // normally.
  TIEFormatDescriptor failing = *IEFindFormat(ftTIFF);
  failing.Read = ThrowBadAlloc;
  const TIEFormatDescriptor* previous = IERegisterFormat(failing);
  ASSERT_NE(previous, nullptr);
  TImageIO io;
  // std::bad_alloc reaches the caller as an exception, while format errors in the other tests make
  // the load return false.
  EXPECT_THROW(io.LoadFromFile(Write("a.tif", Corpus("tiff/Arbitro.tiff")), -1), std::bad_alloc);
  IERegisterFormat(*previous);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastError().Kind, iereOutOfMemory) << io.LastError().Message;
  EXPECT_EQ(io.LastError().Message.rfind("TIFF: ", 0), 0u) << io.LastError().Message;
}

}  // namespace
