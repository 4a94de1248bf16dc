// The GIF load against giflib's DGifSlurp on the same bytes in memory:
// a 1500 x 1000 picture of 256 colours, and a 100-frame animation whose last
// frame the load composes (giflib decodes every frame and composes none).
// Both files are written once with giflib's encoder at start.
//
//   bench_gif        the benchmarks, then the ratios
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

using Bytes = std::vector<uint8_t>;

int WriteToBytes(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A 256-colour palette spread over the colour cube.
ColorMapObject* Palette() {
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = GifColorType{GifByteType((i >> 5) * 36), GifByteType(((i >> 2) & 7) * 36), GifByteType((i & 3) * 85)};
  return GifMakeMapObject(256, colors);
}

// A noisy photograph quantised to the palette above (3 bits of red, 3 of green, 2
// of blue): short strings in the noisy parts, long ones where it is flat.
Bytes Picture(int width, int height, uint32_t seed) {
  Bytes px(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t rgb[3];
      benchratio::PhotoPixel(x, y, width, height, 6, seed, rgb);
      px[size_t(y) * size_t(width) + size_t(x)] = uint8_t((rgb[0] >> 5) << 5 | (rgb[1] >> 5) << 2 | (rgb[2] >> 6));
    }
  return px;
}

void PutImage(GifFileType* gif, int left, int top, int width, int height, const Bytes& px) {
  EGifPutImageDesc(gif, left, top, width, height, false, nullptr);
  for (int y = 0; y < height; ++y)
    EGifPutLine(gif, const_cast<GifPixelType*>(px.data() + size_t(y) * size_t(width)), width);
}

void PutControl(GifFileType* gif, int disposal, int transparent) {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = disposal;
  gcb.DelayTime = 4;
  gcb.TransparentColor = transparent;
  GifByteType ext[4];
  const size_t n = EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
}

Bytes MakeSingle() {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteToBytes, &err);
  ColorMapObject* map = Palette();
  EGifPutScreenDesc(gif, 1500, 1000, 8, 0, map);
  PutImage(gif, 0, 0, 1500, 1000, Picture(1500, 1000, 7));
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A 480 x 360 scene, then 99 sprites of 120 x 90 moving over it with a
// transparent index and the three disposal methods in turn.
Bytes MakeAnimation() {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteToBytes, &err);
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = Palette();
  EGifPutScreenDesc(gif, 480, 360, 8, 0, map);
  PutControl(gif, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR);
  PutImage(gif, 0, 0, 480, 360, Picture(480, 360, 3));
  Bytes sprite = Picture(120, 90, 11);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      if ((x - 60) * (x - 60) + (y - 45) * (y - 45) > 40 * 40) sprite[size_t(y) * 120 + size_t(x)] = 0;
  for (int i = 1; i < 100; ++i) {
    static const int kDisposal[3] = {DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS};
    PutControl(gif, kDisposal[i % 3], 0);
    PutImage(gif, (i * 17) % 360, (i * 11) % 270, 120, 90, sprite);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

const Bytes& Single() {
  static const Bytes b = MakeSingle();
  return b;
}
const Bytes& Animation() {
  static const Bytes b = MakeAnimation();
  return b;
}

struct TReadState {
  const Bytes* data;
  size_t pos;
};
int ReadFromBytes(GifFileType* gif, GifByteType* buf, int n) {
  auto* s = static_cast<TReadState*>(gif->UserData);
  const size_t k = std::min(size_t(n), s->data->size() - s->pos);
  std::memcpy(buf, s->data->data() + s->pos, k);
  s->pos += k;
  return int(k);
}

bool SlurpWithGifLib(const Bytes& file) {
  TReadState state{&file, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&state, ReadFromBytes, &err);
  if (!gif) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK;
  benchmark::DoNotOptimize(gif->SavedImages);
  DGifCloseFile(gif, &err);
  return ok;
}

bool LoadWithImageIO(TImageIO& io, const Bytes& file, int32_t index, bool native) {
  io.Params().SetImageIndex(index);
  io.Params().IsNativePixelFormat = native;
  TIEMemoryViewStream s(file.data(), file.size());
  return io.LoadFromStreamGIF(s) > 0;
}

// The image object is loaded once untimed: its bitmap's pages are then in
// place, as for an object that loads again.
void Ours(benchmark::State& state, const Bytes& file, int32_t index, bool native) {
  TImageIO io;
  LoadWithImageIO(io, file, index, native);
  for (auto _ : state)
    if (!LoadWithImageIO(io, file, index, native)) state.SkipWithError("load failed");
  state.counters["MPix"] = double(io.IEBitmap()->Width()) * io.IEBitmap()->Height() / 1e6;
}

void BM_GifLib_Single(benchmark::State& state) {
  for (auto _ : state)
    if (!SlurpWithGifLib(Single())) state.SkipWithError("giflib failed");
}
void BM_Ours_Single(benchmark::State& state) { Ours(state, Single(), 0, false); }
void BM_Ours_Single_Native(benchmark::State& state) { Ours(state, Single(), 0, true); }
void BM_GifLib_Animation(benchmark::State& state) {
  for (auto _ : state)
    if (!SlurpWithGifLib(Animation())) state.SkipWithError("giflib failed");
}
void BM_Ours_Animation_Last(benchmark::State& state) { Ours(state, Animation(), 99, false); }
void BM_Ours_Animation_First(benchmark::State& state) { Ours(state, Animation(), 0, false); }

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// on a shared machine: the ratios then compare medians of interleaved runs.
BENCHMARK(BM_GifLib_Single)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ours_Single)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ours_Single_Native)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_GifLib_Animation)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ours_Animation_Last)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ours_Animation_First)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  std::printf("single image %zu bytes, animation %zu bytes\n", Single().size(), Animation().size());
  return benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nratios (goal: the single image <= 1.0 of giflib's DGifSlurp)\n");
    reporter.PrintRatio("BM_Ours_Single", "BM_GifLib_Single");
    reporter.PrintRatio("BM_Ours_Single_Native", "BM_GifLib_Single");
    reporter.PrintRatio("BM_Ours_Animation_Last", "BM_GifLib_Animation");
    reporter.PrintRatio("BM_Ours_Animation_First", "BM_GifLib_Animation");
  });
}
