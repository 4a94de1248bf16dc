// Video frames: AVI files built here byte by byte (uncompressed frames, so
// every pixel is known; forged headers), and clips coded by the ffmpeg
// program with groups of pictures longer than one frame, whose frame N must
// be the frame that ffmpeg's own frame selection gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "iemedia.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "imageio/detect_fixtures.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ AVI builder

using detectfix::Builder;

// A chunk: four-character code, little-endian size, data, padding to even.
Bytes Chunk(std::string_view id, const Bytes& data) {
  // The size field holds the unpadded data length; the zero pad byte for odd sizes is not counted
  // in it.
  Builder b;
  b.Text(id).LE32(uint32_t(data.size())).Append(data);
  if (data.size() & 1) b.U8(0);
  return b;
}
// The LIST chunk's data starts with the four-character list type, followed by the content.
Bytes List(std::string_view type, const Bytes& content) { return Chunk("LIST", Builder().Text(type).Append(content)); }

struct AVISpec {
  int32_t width = 6, height = 4;
  int32_t frames = 5;
  uint16_t bitCount = 24;  // 1, 4, 8 with a palette; 16 (5-5-5), 24, 32
  uint32_t rate = 25, scale = 1;
  // One value feeds both the strh length and the avih total frames, so a forged count is
  // consistent between the two headers.
  int64_t declaredLength = -1;  // strh length and avih total frames (-1: frames)
  // storedFrames can be smaller than the declared length, which builds a file whose frame chunks
  // end early.
  int32_t storedFrames = -1;    // frames whose chunks are written (-1: frames)
  bool index = true;
  bool audioOnly = false;
};

// The value frame k has at pixel (x, y) as blue, green, red (24-bit files),
// or as a palette index (palette files).
uint8_t Blue(int k) { return uint8_t(40 * k + 7); }
// Blue depends only on the frame, green on x and red on y, so one byte of row 0 identifies the
// frame: frame 2 has blue 87.
uint8_t Green(int x) { return uint8_t(30 * x); }
uint8_t Red(int y) { return uint8_t(50 * y + 3); }
// Wrapped to the palette size: for 4 bits, frame 1 at (3, 2) gives (1 + 3 + 4) % 16 = 8.
uint8_t PaletteIndex(int k, int x, int y, int bits) { return uint8_t((k + x + 2 * y) % (1 << bits)); }
TRGB PaletteEntry(int i) { return TRGB{uint8_t(i * 13), uint8_t(255 - i * 7), uint8_t(i * 29)}; }

// Bits per row rounded up to a multiple of 32: 6 pixels at 24 bits are 144 bits, (144 + 31) / 32 =
// 5 words, so 20 bytes.
int RowBytes(const AVISpec& s) { return ((s.width * s.bitCount + 31) / 32) * 4; }

// One frame as a bottom-up DIB with rows padded to 4 bytes.
Bytes FrameBits(const AVISpec& s, int k) {
  const int rowBytes = RowBytes(s);
  Bytes bits(size_t(rowBytes) * size_t(s.height), 0);
  for (int y = 0; y < s.height; ++y) {
    // The DIB is bottom-up: image row y is stored at row height - 1 - y.
    uint8_t* row = &bits[size_t(s.height - 1 - y) * size_t(rowBytes)];
    for (int x = 0; x < s.width; ++x) {
      switch (s.bitCount) {
        case 24: row[x * 3] = Blue(k), row[x * 3 + 1] = Green(x), row[x * 3 + 2] = Red(y); break;
        case 32: row[x * 4] = Blue(k), row[x * 4 + 1] = Green(x), row[x * 4 + 2] = Red(y); break;
        case 16: {
          // A 5-5-5 word with red in bits 10..14, green in 5..9 and blue in 0..4, stored
          // little-endian below.
          const uint16_t v = uint16_t((Red(y) >> 3) << 10 | (Green(x) >> 3) << 5 | (Blue(k) >> 3));
          row[x * 2] = uint8_t(v), row[x * 2 + 1] = uint8_t(v >> 8);
          break;
        }
        default: {
          const int bits = s.bitCount, perByte = 8 / bits;
          const uint8_t idx = PaletteIndex(k, x, y, bits);
          // Pixels are packed high bits first, so for 4 bits even x lands in the high nibble; the
          // buffer starts at zero, which lets |= place each index.
          row[x / perByte] |= uint8_t(idx << ((perByte - 1 - x % perByte) * bits));
        }
      }
    }
  }
  return bits;
}

Bytes MakeAVI(const AVISpec& s) {
  const uint32_t length = uint32_t(s.declaredLength >= 0 ? s.declaredLength : s.frames);
  const int stored = s.storedFrames >= 0 ? s.storedFrames : s.frames;
  const bool palette = s.bitCount <= 8;
  Builder avih;
  // The first field is microseconds per frame, 1000000 * scale / rate (40000 for 25/1), written as
  // 0 when the rate is 0; flag 0x10 is set only when an index is written.
  avih.LE32(s.rate ? uint32_t(1000000ull * s.scale / s.rate) : 0).LE32(0).LE32(0).LE32(s.index ? 0x10 : 0);
  // Total frames, then 1 stream, the width and height, and 16 reserved bytes.
  avih.LE32(length).LE32(0).LE32(1).LE32(0).LE32(uint32_t(s.width)).LE32(uint32_t(s.height)).Fill(16);

  Builder strh, strf;
  // Video streams take scale and rate from the spec; the audio-only stream declares 8000 per
  // second.
  strh.Text(s.audioOnly ? "auds" : "vids").LE32(0).LE32(0).LE16(0).LE16(0).LE32(0);
  strh.LE32(s.audioOnly ? 1 : s.scale).LE32(s.audioOnly ? 8000 : s.rate).LE32(0);
  strh.LE32(length).LE32(0).LE32(0xFFFFFFFF).LE32(s.audioOnly ? 1 : 0);
  strh.LE16(0).LE16(0).LE16(uint16_t(s.width)).LE16(uint16_t(s.height));
  if (s.audioOnly) {
    // PCM format: one channel, 8000 samples per second, 8000 bytes per second, block align 1, 8
    // bits.
    strf.LE16(1).LE16(1).LE32(8000).LE32(8000).LE16(1).LE16(8);
  } else {
    // A 40-byte bitmap header: a positive height marks bottom-up rows, one plane and compression
    // 0.
    strf.LE32(40).LE32(uint32_t(s.width)).LE32(uint32_t(s.height)).LE16(1).LE16(s.bitCount).LE32(0);
    strf.LE32(uint32_t(int64_t(RowBytes(s)) * s.height)).LE32(0).LE32(0);
    // Palette files declare 2^bits colours, each written below as blue, green, red and a zero
    // byte.
    strf.LE32(palette ? (1u << s.bitCount) : 0).LE32(0);
    if (palette)
      for (int i = 0; i < (1 << s.bitCount); ++i) {
        const TRGB c = PaletteEntry(i);
        strf.U8(c.b).U8(c.g).U8(c.r).U8(0);
      }
  }
  const Bytes hdrl = Builder().Append(Chunk("avih", avih)).Append(
      List("strl", Builder().Append(Chunk("strh", strh)).Append(Chunk("strf", strf))));

  Builder movi, idx1;
  for (int k = 0; k < stored; ++k) {
    const Bytes data = s.audioOnly ? Bytes(8, uint8_t(k)) : FrameBits(s, k);
    const char* id = s.audioOnly ? "00wb" : "00db";
    // Each entry holds id, flags, offset and size. The offset counts from the "movi" type code,
    // which sits 4 bytes before the first chunk, hence movi.Size() + 4; the size is the unpadded
    // data length.
    idx1.Text(id).LE32(0x10).LE32(uint32_t(movi.Size() + 4)).LE32(uint32_t(data.size()));  // offset from "movi"
    movi.Append(Chunk(id, data));
  }
  Builder riff;
  riff.Append(List("hdrl", hdrl)).Append(List("movi", movi));
  // Without an index the reader has to find the frames by walking movi, which the forged and cut
  // cases rely on.
  if (s.index) riff.Append(Chunk("idx1", idx1));
  // The RIFF form type "AVI " leads the content.
  return Chunk("RIFF", Builder().Text("AVI ").Append(riff));
}

// ------------------------------------------------------------ helpers

class TempDir {
public:
  TempDir() : path_(testutil::MakeTempDir()) {}
  // Removes the directory together with every file written into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return File(name);
  }

private:
  std::string path_;
};

// Widens each char on its own; the tests pass only ASCII paths through it.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

Bytes BitmapBytes(const TIEBitmap& b) {
  Bytes out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    // Copies three bytes per pixel, the layout of the ie24RGB bitmaps the tests check.
    out.insert(out.end(), row, row + b.Width() * 3);
  }
  return out;
}

// std::system returns 0 only when the command ran and exited with status 0.
bool HaveFFmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Frame N of a clip as ffmpeg's frame selection gives it, blue-green-red rows.
Bytes FFmpegFrame(const TempDir& dir, const std::string& clip, int n) {
  // The select filter keeps the frame whose index is n; the comma is escaped for the filter
  // syntax. Raw bgr24 output compares byte for byte with BitmapBytes.
  const std::string out = dir.File("frame" + std::to_string(n) + ".bgr");
  if (!Shell("ffmpeg -nostdin -y -i " + clip + " -vf 'select=eq(n\\," + std::to_string(n) +
           ")' -frames:v 1 -pix_fmt bgr24 -f rawvideo " + out))
    return {};
  // An empty result means ffmpeg failed; callers assert on it or let WorstDifference report a size
  // mismatch.
  return testutil::ReadFileBytes(out);
}

int WorstDifference(const Bytes& a, const Bytes& b) {
  // 256 exceeds any byte difference, so a size mismatch fails every bound below 256.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// ------------------------------------------------------------ hand-made AVI

TEST(VideoAVI, FramesCountDelayAndPixels) {
  TempDir dir;
  // The default spec is 6 x 4 with 5 frames at 25/1, hence the 40 ms frame delay.
  const std::string file = dir.Write("clip.avi", MakeAVI({}));
  TImageIO io;
  ASSERT_EQ(io.OpenAVIFile(U16(file)), 5) << io.LastError().Message;
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().ImageCount(), 5);
  EXPECT_EQ(io.Params().AVI_FrameCount(), 5);
  EXPECT_DOUBLE_EQ(io.Params().AVI_FrameDelayTime(), 40.0);
  // Out of order, backwards included: each frame is its own.
  for (int k : {3, 0, 4, 1, 1, 2}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(io.LoadFromAVI(k)) << io.LastError().Message;
    const TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    ASSERT_EQ(b.Width(), 6);
    ASSERT_EQ(b.Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const uint8_t* p = b.GetScanLine(y) + x * 3;
        ASSERT_EQ(p[0], Blue(k));
        ASSERT_EQ(p[1], Green(x));
        ASSERT_EQ(p[2], Red(y));
      }
  }
  EXPECT_EQ(io.Params().BitsPerSample(), 8);
  EXPECT_EQ(io.Params().SamplesPerPixel(), 3);
  EXPECT_EQ(io.Params().Width(), 6);
  EXPECT_EQ(io.Params().OriginalHeight(), 4);
  io.CloseAVIFile();
  // After CloseAVIFile no frame can be loaded.
  EXPECT_FALSE(io.LoadFromAVI(0)) << "closed";
}

TEST(VideoAVI, IndexOutsideTheFramesLeavesTheBitmap) {
  TempDir dir;
  const std::string file = dir.Write("clip.avi", MakeAVI({}));
  TImageIO io;
  ASSERT_EQ(io.OpenAVIFile(U16(file)), 5);
  ASSERT_TRUE(io.LoadFromAVI(2));
  const Bytes before = BitmapBytes(*io.IEBitmap());
  // One past the last frame, a negative index and a huge one all fail the same way.
  for (int k : {5, -1, 1 << 30}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(io.LoadFromAVI(k));
    EXPECT_EQ(BitmapBytes(*io.IEBitmap()), before);
    EXPECT_NE(io.LastError().Message.find("no frame"), std::string::npos) << io.LastError().Message;
  }
  // The file stays usable.
  EXPECT_TRUE(io.LoadFromAVI(4));
}

TEST(VideoAVI, BitDepthFollowsTheStreamsPixels) {
  struct Case {
    uint16_t bitCount;
    int32_t bits, samples;
  };
  // Each case is {bitCount, bits per sample, samples}: 5-5-5 files report 5 bits x 3 samples,
  // palette files one sample, and every file still decodes to ie24RGB.
  const Case cases[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 3}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitCount);
    AVISpec s;
    s.bitCount = c.bitCount;
    s.width = 16;
    const std::string file = dir.Write("d" + std::to_string(c.bitCount) + ".avi", MakeAVI(s));
    TImageIO io;
    ASSERT_EQ(io.OpenAVIFile(U16(file)), 5) << io.LastError().Message;
    ASSERT_TRUE(io.LoadFromAVI(1)) << io.LastError().Message;
    EXPECT_EQ(io.Params().BitsPerSample(), c.bits);
    EXPECT_EQ(io.Params().SamplesPerPixel(), c.samples);
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
    if (c.bitCount <= 8) {
      // Palette files are checked at pixel (3, 2) of frame 1 against the colour of that pixel's
      // index.
      const TRGB want = PaletteEntry(PaletteIndex(1, 3, 2, c.bitCount));
      const uint8_t* p = io.IEBitmap()->GetScanLine(2) + 3 * 3;
      EXPECT_EQ(p[0], want.b);
      EXPECT_EQ(p[1], want.g);
      EXPECT_EQ(p[2], want.r);
    }
  }
}

TEST(VideoAVI, ForgedAndBrokenFilesFailWithAReason) {
  struct Case {
    const char* name;
    AVISpec spec;
    bool opens;            // OpenAVIFile succeeds
    int32_t frame;         // then this frame is asked for
    bool frameLoads;
    const char* reason;    // part of the reason for the failure
  };
  AVISpec forgedCount;
  // 2^31 frames declared with no index, so the count cannot be checked against index entries.
  forgedCount.declaredLength = 0x80000000u;
  forgedCount.index = false;
  AVISpec zeroRate;
  zeroRate.rate = 0;
  AVISpec giant;
  // The header describes 65535 x 65535 frames but no frame data follows, so the open must refuse.
  giant.width = 65535, giant.height = 65535, giant.frames = 0, giant.storedFrames = 0;
  AVISpec noVideo;
  noVideo.audioOnly = true;
  AVISpec cut;
  // Five frames declared, only two stored, no index: the file opens and frame 4 fails.
  cut.declaredLength = 5, cut.storedFrames = 2, cut.index = false;
  const Case cases[] = {
      {"count of 2^31 in the header", forgedCount, true, 4, true, ""},
      {"count of 2^31, a frame past the data", forgedCount, true, 20, false, "ends before frame"},
      {"rate 0", zeroRate, true, 3, true, ""},
      {"65535 x 65535 frames", giant, false, 0, false, "more than the file's data can hold"},
      {"no video stream", noVideo, false, 0, false, "no video stream"},
      {"frames missing", cut, true, 4, false, "ends before frame"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write("f.avi", MakeAVI(c.spec));
    TImageIO io;
    const int32_t count = io.OpenAVIFile(U16(file));
    // Any positive count counts as opened; the exact count is checked only by the bound below.
    ASSERT_EQ(count > 0, c.opens) << io.LastError().Message;
    // Aborting is set exactly when the open fails.
    EXPECT_EQ(io.Aborting(), !c.opens);
    if (c.opens) {
      // A forged count is cut to what the bytes can hold.
      EXPECT_LE(count, int32_t(testutil::ReadFileBytes(file).size() / 8));
      // The demuxer takes a rate of 0 for 25 frames per second.
      if (c.spec.rate == 0) {
        // 40 ms, the delay of 25 frames per second.
        EXPECT_EQ(io.Params().AVI_FrameDelayTime(), 40.0);
      }
      ASSERT_EQ(io.LoadFromAVI(c.frame), c.frameLoads) << io.LastError().Message;
      if (c.frameLoads) {
        // Row 0's first byte is the frame's blue, which identifies the frame that was loaded.
        EXPECT_EQ(io.IEBitmap()->GetScanLine(0)[0], Blue(c.frame));
      }
    }
    // This also covers the cases that do not open, since their frameLoads is false and their
    // reason is checked here.
    if (!c.frameLoads) {
      EXPECT_NE(io.LastError().Message.find(c.reason), std::string::npos) << io.LastError().Message;
    }
  }
}

TEST(VideoAVI, AMissingFileOpensNoFrames) {
  TImageIO io;
  for (const char* name : {"/nonexistent/clip.avi", "/nonexistent/clip.mpg"}) {
    SCOPED_TRACE(name);
    // The extension picks the AVI or media open; both must give 0 frames with an I/O error.
    EXPECT_EQ(std::string(name).ends_with(".avi") ? io.OpenAVIFile(U16(name)) : io.OpenMediaFile(U16(name)), 0);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastError().Kind, iereIOError) << io.LastError().Message;
    // A failed open does not make LoadFromFile throw; it returns false.
    EXPECT_NO_THROW(EXPECT_FALSE(io.LoadFromFile(name)));
    EXPECT_TRUE(io.Aborting());
  }
}

TEST(VideoAVI, LoadFromFileFailsWhenTheFrameCannotBeHad) {
  TempDir dir;
  AVISpec cut;
  cut.declaredLength = 5, cut.storedFrames = 2, cut.index = false;
  const std::string file = dir.Write("cut.avi", MakeAVI(cut));
  TImageIO io;
  int finished = 0;
  // Counts the end-of-work calls; it runs after the failed load as well as the successful one.
  io.OnFinishWork = [&](TImageIO*) { ++finished; };
  // LoadFromFile takes the frame from ImageIndex.
  io.Params().SetImageIndex(1);
  ASSERT_TRUE(io.LoadFromFile(file)) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftAVI);
  EXPECT_EQ(io.IEBitmap()->GetScanLine(0)[0], Blue(1));
  io.Params().SetImageIndex(4);
  // Frame 4 is past the two stored frames, so the load fails as truncated, yet the file type is
  // still recorded.
  EXPECT_FALSE(io.LoadFromFile(file));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastError().Kind, iereTruncated) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftAVI);
  EXPECT_EQ(finished, 2);
}

// The every-prefix test over the stream entry: a cut file opens and decodes,
// or fails with a reason; never a crash or a read outside the data.
TEST(VideoAVI, EveryPrefixOfAClip) {
  AVISpec s;
  // The 2 x 2 frames with two of them keep the file short, so every prefix stays cheap to try.
  s.width = 2, s.height = 2, s.frames = 2;
  const Bytes file = MakeAVI(s);
  int opened = 0;
  testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
    TIEMemoryViewStream stream(prefix.data(), prefix.size());
    bool aborting = false;
    TIEReadError error;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Error = &error;
    // A null result must come with both the aborting flag and a failed error set.
    std::unique_ptr<TIEVideoSource> video = IEOpenVideo(stream, nullptr, ievcAVI, progress);
    if (!video) {
      ASSERT_TRUE(aborting);
      ASSERT_TRUE(error.Failed()) << prefix.size();
      return;
    }
    ++opened;
    TIEBitmap bitmap;
    // The last frame is decoded because it lies deepest in the data, so most prefixes cut it off.
    if (!video->DecodeFrame(video->FrameCount() - 1, bitmap, progress)) {
      ASSERT_TRUE(error.Failed()) << prefix.size();
    }
  });
  // At least one prefix, such as the full file, has to open.
  EXPECT_GT(opened, 0);
}

TEST(VideoAVI, StreamAndParametersByContent) {
  TempDir dir;
  const Bytes bytes = MakeAVI({});
  TImageIO io;
  // Without a registry row a stream load by content stays refused.
  TIEMemoryViewStream stream(bytes.data(), bytes.size());
  // The load by stream refuses the AVI bytes.
  EXPECT_FALSE(io.LoadFromStream(stream));
  EXPECT_TRUE(io.Aborting());
  // Parameters only, the format given (as a load by detected content does),
  // reach the frame count and size.
  io.ParamsFromFileFormat(U16(dir.Write("p.dat", bytes)), ftAVI);
  // With the type given, reading only the parameters succeeds.
  EXPECT_FALSE(io.Aborting()) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftAVI);
  EXPECT_EQ(io.Params().ImageCount(), 5);
  EXPECT_EQ(io.Params().Width(), 6);
  EXPECT_EQ(io.Params().Height(), 4);
}

// ------------------------------------------------------------ coded clips

struct Clip {
  const char* name;
  const char* file;
  // Options placed before the output path; -g sets the group of pictures length and -bf the number
  // of B-frames.
  const char* codec;  // ffmpeg options of the coding
  int32_t fileType;
};

class VideoClip : public ::testing::TestWithParam<Clip> {};

// testsrc changes every frame (a moving gradient and a counter), so a frame
// one off is far from the one asked for.
TEST_P(VideoClip, FrameNIsFfmpegsFrameN) {
  // Skipped rather than failed where the ffmpeg program cannot be run.
  if (!HaveFFmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed (scripts/install-deps.sh installs it)";
  const Clip& c = GetParam();
  TempDir dir;
  const std::string clip = dir.File(c.file);
  // 40 frames of the testsrc source, 64 x 48 at 25 frames per second, coded with the case's
  // options.
  ASSERT_TRUE(Shell(std::string("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 40 ") + c.codec +
                  " " + clip));
  TImageIO io;
  const bool avi = c.fileType == ftAVI;
  const int32_t count = avi ? io.OpenAVIFile(U16(clip)) : io.OpenMediaFile(U16(clip));
  ASSERT_EQ(count, 40) << io.LastError().Message;
  // 25 frames per second gives 40 ms, whichever parameter set the format reports in.
  EXPECT_NEAR(avi ? io.Params().AVI_FrameDelayTime() : io.Params().MEDIAFILE_FrameDelayTime(), 40.0, 1e-9);
  // The order jumps forward and back and asks for neighbouring frames, so each load has to seek
  // and decode within a group of pictures rather than step on.
  for (int n : {0, 17, 11, 12, 39, 1, 30, 29}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(avi ? io.LoadFromAVI(n) : io.LoadFromMediaFile(n)) << io.LastError().Message;
    const Bytes want = FFmpegFrame(dir, clip, n);
    ASSERT_FALSE(want.empty());
    // Each byte may differ from ffmpeg's frame by at most 2.
    EXPECT_LE(WorstDifference(BitmapBytes(*io.IEBitmap()), want), 2);
  }
  Bytes before = BitmapBytes(*io.IEBitmap());
  // count is one past the last frame; the failure must leave the bitmap as it was.
  EXPECT_FALSE(avi ? io.LoadFromAVI(count) : io.LoadFromMediaFile(count));
  EXPECT_EQ(BitmapBytes(*io.IEBitmap()), before);

  // The file load takes frame ImageIndex and the type of the extension.
  TImageIO file;
  // The load by file takes frame 21 and gets its type from the extension.
  file.Params().SetImageIndex(21);
  ASSERT_TRUE(file.LoadFromFile(clip)) << file.LastError().Message;
  EXPECT_EQ(file.Params().FileType(), c.fileType);
  EXPECT_EQ(file.Params().ImageCount(), 40);
  EXPECT_LE(WorstDifference(BitmapBytes(*file.IEBitmap()), FFmpegFrame(dir, clip, 21)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, VideoClip,
    ::testing::Values(Clip{"mpeg4_avi", "clip.avi", "-c:v mpeg4 -g 12 -bf 0", ftAVI},
                      Clip{"mpeg4_bframes_avi", "clip.avi", "-c:v mpeg4 -g 12 -bf 2", ftAVI},
                      Clip{"mpeg1_ps", "clip.mpg", "-c:v mpeg1video -g 12 -bf 2 -f mpeg", ftMPEG},
                      Clip{"wmv2_asf", "clip.wmv", "-c:v wmv2 -g 12", ftWMV}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
