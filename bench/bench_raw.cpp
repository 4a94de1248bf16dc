// The camera RAW reader against LibRaw's own dcraw_emu (Debian's libraw-bin)
// with the same options (bilinear demosaicing, daylight balance, linear
// 16-bit sRGB from LibRaw, which our reader then develops with its curve),
// whole process against whole process, on an uncompressed 4000 x 3000
// 12-bit DNG written into the temporary folder at run time; and the
// parameters-only read (camera, size, GPS) against our full load.
//
//   bench_raw                  the benchmarks, then the ratios
//   bench_raw --decode PATH    one load through the image object
//   bench_raw --params PATH    one parameters-only read
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_setup.h"
#include "formats.h"
#include "ieparams.h"
#include "imageio.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
// The file lives outside the temporary folder of the other benchmarks, so a file left by an
// earlier run is reused as it stands.
const std::string kFile = "/tmp/marvolin_bench_4000x3000.dng";

// A little-endian DNG: IFD0 holds the RGGB sensor data, a GPS directory
// follows it.
class TDngWriter {
public:
  // Data holds the value's bytes already little-endian; Count is in units of Type, not bytes, so
  // the callers below pass both.
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, std::vector<uint8_t> Data) {
    fEntries.push_back({Tag, Type, Count, std::move(Data)});
  }
  void Short(uint16_t Tag, std::vector<uint16_t> v) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) d.insert(d.end(), {uint8_t(x), uint8_t(x >> 8)});
    Add(Tag, 3, uint32_t(v.size()), d);
  }
  void Long(uint16_t Tag, uint32_t v) { Add(Tag, 4, 1, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  // Each pair becomes numerator then denominator as 32-bit words; type 5 is unsigned rational, and
  // 10 (signed) is passed for negative entries.
  void Ratio(uint16_t Tag, std::vector<std::pair<int32_t, int32_t>> v, uint16_t Type = 5) {
    std::vector<uint8_t> d;
    for (auto [n, m] : v)
      for (uint32_t x : {uint32_t(n), uint32_t(m)}) d.insert(d.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    Add(Tag, Type, uint32_t(v.size()), d);
  }
  // The count includes the terminating zero, as TIFF ASCII values require.
  void Text(uint16_t Tag, const std::string& s) { Add(Tag, 2, uint32_t(s.size() + 1), std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1)); }
  // The directory at offset At, with its longer values after it.
  std::vector<uint8_t> Directory(uint32_t At) const {
    std::vector<uint8_t> b, extra;
    auto put = [](std::vector<uint8_t>& o, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) o.push_back(uint8_t(v >> (8 * i)));
    };
    put(b, uint32_t(fEntries.size()), 2);
    // Values too long to sit in an entry follow the directory: 2 bytes of count, 12 per entry,
    // then 4 bytes of next-directory offset.
    const uint32_t extraAt = At + 2 + uint32_t(fEntries.size()) * 12 + 4;
    for (const auto& e : fEntries) {
      put(b, e.Tag, 2);
      put(b, e.Type, 2);
      put(b, e.Count, 4);
      // Values of four bytes or fewer go inline in the entry, zero-padded to the full four bytes.
      if (e.Data.size() <= 4) {
        std::vector<uint8_t> v = e.Data;
        v.resize(4);
        b.insert(b.end(), v.begin(), v.end());
      } else {
        put(b, extraAt + uint32_t(extra.size()), 4);
        extra.insert(extra.end(), e.Data.begin(), e.Data.end());
        // Each out-of-line value starts on an even offset, as TIFF asks.
        if (extra.size() % 2) extra.push_back(0);
      }
    }
    // A zero next-directory offset ends the chain after this directory.
    put(b, 0, 4);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
  }

private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Data;
  };
  std::vector<TEntry> fEntries;  // added in tag order
};

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  // The sensor data sits right after the 8-byte header; 4000 × 3000 × 2 bytes = 24,000,000, so
  // IFD0 starts at 24,000,008.
  const uint32_t dataAt = 8, dataBytes = kWidth * kHeight * 2, ifd0At = dataAt + dataBytes;
  TDngWriter gps;
  // GPS latitude and longitude are degrees, minutes and hundredths of seconds as rationals, with
  // their reference letters in tags 1 and 3.
  gps.Add(0, 1, 4, {2, 3, 0, 0});
  gps.Text(1, "N");
  gps.Ratio(2, {{48, 1}, {51, 1}, {2964, 100}});
  gps.Text(3, "E");
  gps.Ratio(4, {{2, 1}, {17, 1}, {4020, 100}});
  TDngWriter ifd0;
  ifd0.Long(254, 0);
  ifd0.Long(256, kWidth);
  ifd0.Long(257, kHeight);
  ifd0.Short(258, {16});
  ifd0.Short(259, {1});
  ifd0.Short(262, {32803});
  ifd0.Text(271, "Marvolin");
  ifd0.Text(272, "Bench Camera");
  ifd0.Long(273, dataAt);
  ifd0.Short(277, {1});
  ifd0.Long(278, kHeight);
  ifd0.Long(279, dataBytes);
  ifd0.Short(284, {1});
  // A 2 × 2 pattern; the bytes 0, 1, 1, 2 name red, green, green, blue, the same RGGB order the
  // pixel loop below follows.
  ifd0.Short(33421, {2, 2});
  ifd0.Add(33422, 1, 4, {0, 1, 1, 2});
  // IFD0 with its long values must fit in these 2048 bytes, since the resize below pads the
  // directory up to exactly this offset.
  const uint32_t gpsAt = ifd0At + 2048;  // past IFD0 and its values
  ifd0.Long(34853, gpsAt);
  ifd0.Add(50706, 1, 4, {1, 4, 0, 0});
  ifd0.Text(50708, "Marvolin Bench Camera");
  // The white level matches the 12-bit scale of the samples written below.
  ifd0.Long(50717, 4095);
  ifd0.Ratio(50721, {{32405, 10000}, {-15371, 10000}, {-4985, 10000}, {-9693, 10000}, {18760, 10000},
                     {416, 10000}, {556, 10000}, {-2040, 10000}, {10572, 10000}}, 10);
  ifd0.Ratio(50728, {{1, 1}, {1, 1}, {1, 1}});
  ifd0.Short(50778, {21});

  std::ofstream out(kFile, std::ios::binary);
  // "II" marks little-endian and 42 is the TIFF magic; the last four bytes point at IFD0 past the
  // sensor data.
  const uint8_t header[8] = {'I', 'I', 42, 0, uint8_t(ifd0At), uint8_t(ifd0At >> 8), uint8_t(ifd0At >> 16),
                             uint8_t(ifd0At >> 24)};
  out.write(reinterpret_cast<const char*>(header), 8);
  std::vector<uint8_t> row(size_t(kWidth) * 2), rgb(size_t(kWidth) * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    benchsetup::PhotoRow(int(y), int(kWidth), int(kHeight), rgb.data());
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The position inside the 2 × 2 cell picks the channel: 0 is red, 3 is blue, 1 and 2 are
      // green; e.g. x = 1, y = 0 gives 1, green.
      const int c = (y % 2) * 2 + (x % 2) == 0 ? 0 : (y % 2) * 2 + (x % 2) == 3 ? 2 : 1;
      // Scales 8-bit to 12-bit: 255 gives 4095, 128 gives 2055.
      const uint16_t v = uint16_t(rgb[size_t(x) * 3 + size_t(c)] * 4095 / 255);
      row[size_t(x) * 2] = uint8_t(v);
      row[size_t(x) * 2 + 1] = uint8_t(v >> 8);
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  std::vector<uint8_t> d0 = ifd0.Directory(ifd0At);
  d0.resize(gpsAt - ifd0At, 0);
  const std::vector<uint8_t> dg = gps.Directory(gpsAt);
  out.write(reinterpret_cast<const char*>(d0.data()), std::streamsize(d0.size()));
  out.write(reinterpret_cast<const char*>(dg.data()), std::streamsize(dg.size()));
  // A failed write anywhere above shows up here as false.
  return bool(out);
}

void BM_Ours_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {benchprocess::Self(), "--decode", kFile});
}
void BM_DcrawEmu_WholeProcess(benchmark::State& State) {
  // "-Z -" sends the developed image to standard output, which Run discards.
  benchprocess::Time(State, {"dcraw_emu", "-q", "0", "-4", "-Z", "-", kFile});
}
void BM_OursParamsOnly_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {benchprocess::Self(), "--params", kFile});
}
BENCHMARK(BM_Ours_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DcrawEmu_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
// Three starts per repetition, so each repetition reports the mean of three short runs.
BENCHMARK(BM_OursParamsOnly_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  // The modes the benchmarks start this program in; they return 0 only on success, which Time
  // checks.
  if (argc == 3 && (std::string(argv[1]) == "--decode" || std::string(argv[1]) == "--params")) {
    IERegisterDefaultFormats();
    TImageIO io;
    if (std::string(argv[1]) == "--decode") return io.LoadFromFile(std::string(argv[2])) ? 0 : 1;
    io.ParamsFromFile(std::string(argv[2]));
    const TIOParamsVals& p = io.Params();
    // A camera name and a GPS latitude show that the parameters-only path read both IFD0 and the
    // GPS directory.
    return !io.Aborting() && !p.RAW_Camera().empty() && !p.EXIF_GPSLatitude_Str().empty() ? 0 : 1;
  }
  if (!MakeFile()) {
    std::fprintf(stderr, "cannot write %s\n", kFile.c_str());
    return 1;
  }
  return benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nwhole process against dcraw_emu -q 0 -4 (goal: at most 1.05)\n");
    reporter.PrintRatio("BM_Ours_WholeProcess", "BM_DcrawEmu_WholeProcess");
    std::printf("parameters only against our full load (goal: at most 0.1)\n");
    reporter.PrintRatio("BM_OursParamsOnly_WholeProcess", "BM_Ours_WholeProcess");
  });
}
