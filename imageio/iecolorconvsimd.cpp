// Vector forms of the hot row routines (RGB, Gray8 and YCbCr to blue-green-
// red), chosen once per process by what the processor offers. Each computes
// exactly what its portable form in iecolorconvrows.cpp computes; the YCbCr
// constants are the same, so the results are bit-identical.
#include <array>
#include <cstddef>
#include <vector>

#include "iecolorconvrows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IE_X86 1
#endif

namespace {

// The YCbCr constants of the portable form: red and blue as 16-bit high
// products of 4 (c - 128) (the same as >> 14), green in 32 bits from 16-bit
// multiply-adds of (Cb, Cr) pairs, C = H * 1024 + L, with the -128 offsets
// folded into the bias.
using namespace IEYCbCrFixed;
constexpr int16_t kRedCr16 = int16_t(kRedCr), kBlueCb16 = int16_t(kBlueCb);
constexpr int16_t kGreenCbH = -353, kGreenCbL = 615, kGreenCrH = -732, kGreenCrL = 738;
static_assert(kGreenCbH * 1024 + kGreenCbL == kGreenCb && kGreenCrH * 1024 + kGreenCrL == kGreenCr);
constexpr int32_t kGreenBias0 = kGreenBias - 128 * (kGreenCb + kGreenCr);

constexpr int32_t PairConst(int16_t cb, int16_t cr) {
  return int32_t(uint32_t(uint16_t(cb)) | (uint32_t(uint16_t(cr)) << 16));
}

template <size_t N, typename F>
constexpr std::array<uint8_t, N> MakeIndex(F f) {
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = f(i);
  return a;
}

#ifdef IE_X86

// ------------------------------------------------------------------ SSSE3

alignas(16) constexpr auto kSwap16 =
    MakeIndex<16>([](size_t i) { return uint8_t(i >= 12 ? i : i - i % 3 + 2 - i % 3); });
alignas(16) constexpr auto kGray16_0 = MakeIndex<16>([](size_t i) { return uint8_t(i / 3); });
alignas(16) constexpr auto kGray16_1 = MakeIndex<16>([](size_t i) { return uint8_t((16 + i) / 3); });
alignas(16) constexpr auto kGray16_2 = MakeIndex<16>([](size_t i) { return uint8_t((32 + i) / 3); });

__attribute__((target("ssse3"))) void RGBToBGR_SSSE3(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const size_t n = size_t(Width) * 3;
  const __m128i idx = _mm_load_si128(reinterpret_cast<const __m128i*>(kSwap16.data()));
  size_t i = 0;
  // Four pixels per step; the store's last four bytes are the next pixel's
  // bytes unchanged, overwritten by the following step.
  for (; i + 16 <= n; i += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_shuffle_epi8(v, idx));
  }
  IERowRGBToBGR_Portable(In + i, Out + i, int32_t((n - i) / 3));
}

__attribute__((target("ssse3"))) void Gray8ToBGR_SSSE3(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m128i i0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kGray16_0.data()));
  const __m128i i1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kGray16_1.data()));
  const __m128i i2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kGray16_2.data()));
  int32_t p = 0;
  for (; p + 16 <= Width; p += 16) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + p));
    uint8_t* o = Out + size_t(p) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(g, i0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_shuffle_epi8(g, i1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_shuffle_epi8(g, i2));
  }
  IERowGray8ToBGR_Portable(In + p, Out + size_t(p) * 3, Width - p);
}

// Eight pixels, 24 bytes, per step: channel c of pixel p (p < 8) into 16-bit
// lane p, from bytes 0-15 (first index) or 16-23 (second); 0x80 gives zero.
constexpr uint8_t Pick16(size_t i, size_t channel, bool high) {
  if (i % 2) return 0x80;
  const size_t src = (i / 2) * 3 + channel;
  return high ? (src >= 16 ? uint8_t(src - 16) : 0x80) : (src < 16 ? uint8_t(src) : 0x80);
}
alignas(16) constexpr auto kY_Lo = MakeIndex<16>([](size_t i) { return Pick16(i, 0, false); });
alignas(16) constexpr auto kY_Hi = MakeIndex<16>([](size_t i) { return Pick16(i, 0, true); });
alignas(16) constexpr auto kCb_Lo = MakeIndex<16>([](size_t i) { return Pick16(i, 1, false); });
alignas(16) constexpr auto kCb_Hi = MakeIndex<16>([](size_t i) { return Pick16(i, 1, true); });
alignas(16) constexpr auto kCr_Lo = MakeIndex<16>([](size_t i) { return Pick16(i, 2, false); });
alignas(16) constexpr auto kCr_Hi = MakeIndex<16>([](size_t i) { return Pick16(i, 2, true); });
// After packing, BG holds b0..b7 g0..g7 and RR holds r0..r7 twice; output
// byte j of the 24 is channel (j % 3) of pixel j / 3.
constexpr uint8_t PutBG(size_t j) {
  const size_t p = j / 3, c = j % 3;
  return c == 0 ? uint8_t(p) : (c == 1 ? uint8_t(8 + p) : 0x80);
}
constexpr uint8_t PutR(size_t j) { return j % 3 == 2 ? uint8_t(j / 3) : 0x80; }
alignas(16) constexpr auto kOutBG0 = MakeIndex<16>([](size_t i) { return PutBG(i); });
alignas(16) constexpr auto kOutR0 = MakeIndex<16>([](size_t i) { return PutR(i); });
alignas(16) constexpr auto kOutBG1 = MakeIndex<16>([](size_t i) { return i < 8 ? PutBG(16 + i) : uint8_t(0x80); });
alignas(16) constexpr auto kOutR1 = MakeIndex<16>([](size_t i) { return i < 8 ? PutR(16 + i) : uint8_t(0x80); });

// Green offsets of four (Cb, Cr) pairs: (pairs . H) * 1024 + pairs . L + bias, >> 20.
inline __m128i Green128(__m128i pairs, __m128i kH, __m128i kL, __m128i kBias) {
  __m128i t = _mm_slli_epi32(_mm_madd_epi16(pairs, kH), 10);
  t = _mm_add_epi32(_mm_add_epi32(t, _mm_madd_epi16(pairs, kL)), kBias);
  return _mm_srai_epi32(t, 20);
}

inline __m128i Load16(const std::array<uint8_t, 16>& a) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data()));
}

__attribute__((target("ssse3"))) void YCbCrToBGR_SSSE3(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m128i yLo = Load16(kY_Lo), yHi = Load16(kY_Hi), cbLo = Load16(kCb_Lo), cbHi = Load16(kCb_Hi),
                crLo = Load16(kCr_Lo), crHi = Load16(kCr_Hi);
  const __m128i oBG0 = Load16(kOutBG0), oR0 = Load16(kOutR0), oBG1 = Load16(kOutBG1), oR1 = Load16(kOutR1);
  const __m128i k512 = _mm_set1_epi16(512), kRed = _mm_set1_epi16(kRedCr16), kBlue = _mm_set1_epi16(kBlueCb16);
  const __m128i kH = _mm_set1_epi32(PairConst(kGreenCbH, kGreenCrH));
  const __m128i kL = _mm_set1_epi32(PairConst(kGreenCbL, kGreenCrL));
  const __m128i kBias = _mm_set1_epi32(kGreenBias0);
  auto green = [&](__m128i pairs) { return Green128(pairs, kH, kL, kBias); };
  int32_t p = 0;
  for (; p + 8 <= Width; p += 8) {
    const uint8_t* s = In + size_t(p) * 3;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i y = _mm_or_si128(_mm_shuffle_epi8(v0, yLo), _mm_shuffle_epi8(v1, yHi));
    const __m128i cb = _mm_or_si128(_mm_shuffle_epi8(v0, cbLo), _mm_shuffle_epi8(v1, cbHi));
    const __m128i cr = _mm_or_si128(_mm_shuffle_epi8(v0, crLo), _mm_shuffle_epi8(v1, crHi));
    const __m128i r = _mm_add_epi16(y, _mm_mulhi_epi16(_mm_sub_epi16(_mm_slli_epi16(cr, 2), k512), kRed));
    const __m128i b = _mm_add_epi16(y, _mm_mulhi_epi16(_mm_sub_epi16(_mm_slli_epi16(cb, 2), k512), kBlue));
    const __m128i g = _mm_add_epi16(
        y, _mm_packs_epi32(green(_mm_unpacklo_epi16(cb, cr)), green(_mm_unpackhi_epi16(cb, cr))));
    const __m128i bg = _mm_packus_epi16(b, g);  // saturation clamps to 0..255
    const __m128i rr = _mm_packus_epi16(r, r);
    uint8_t* o = Out + size_t(p) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_or_si128(_mm_shuffle_epi8(bg, oBG0), _mm_shuffle_epi8(rr, oR0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16),
                     _mm_or_si128(_mm_shuffle_epi8(bg, oBG1), _mm_shuffle_epi8(rr, oR1)));
  }
  IERowYCbCrToBGR_Portable(In + size_t(p) * 3, Out + size_t(p) * 3, Width - p);
}

// ------------------------------------------------------------------- AVX2
// Eight pixels per 128-bit lane (lane 0 pixels 0-7, lane 1 pixels 8-15 of
// each group of 16). Fewer shuffles than the SSSE3 form: the chroma goes
// straight into (Cb, Cr) word pairs, which feed both the green multiply-adds
// and one high product giving blue and red offsets side by side; luma comes
// doubled to match, and its low word is the 32-bit luma for green. Each
// lane's 16 source bytes hold every byte its shuffle needs (bytes 0-15 for
// pixels 0-3, 8-23 for pixels 4-7), so no result is put together from two
// shuffles before the arithmetic. Same arithmetic as the portable form, so
// the same bytes.
#define IE_AVX2 __attribute__((target("avx2")))

// Word j of a lane takes source byte Src(j) - Base (the lane's load starts
// at byte Base of the group's 24), high byte zero.
template <typename F>
constexpr std::array<uint8_t, 16> Words(size_t Base, F Src) {
  std::array<uint8_t, 16> a{};
  for (size_t j = 0; j < 8; ++j) {
    a[2 * j] = uint8_t(Src(j) - Base);
    a[2 * j + 1] = 0x80;
  }
  return a;
}
// (Cb, Cr) of pixels 0-3 from bytes 0-15, of pixels 4-7 from bytes 8-23;
// luma of the same pixels, each twice.
alignas(16) constexpr auto kCbCr8_0 = Words(0, [](size_t j) { return 3 * (j / 2) + 1 + j % 2; });
alignas(16) constexpr auto kCbCr8_1 = Words(8, [](size_t j) { return 3 * (4 + j / 2) + 1 + j % 2; });
alignas(16) constexpr auto kLumaTwice0 = Words(0, [](size_t j) { return 3 * (j / 2); });
alignas(16) constexpr auto kLumaTwice1 = Words(8, [](size_t j) { return 3 * (4 + j / 2); });

// After packing, X1 holds b0 r0 b1 r1 b2 r2 b3 r3 g0..g7 and X2 holds
// b4 r4 .. b7 r7 g0..g7. Output byte k of the 24 (pixel k / 3, channel
// k % 3 in blue-green-red order) is at byte At(k) of X1 or X2 (InX2).
constexpr bool InX2(size_t k) { return k % 3 == 1 ? k / 3 >= 5 : k / 3 >= 4; }
constexpr uint8_t At(size_t k) {
  const size_t p = k / 3, c = k % 3;
  return c == 1 ? uint8_t(8 + p) : uint8_t(2 * (p % 4) + (c == 2));
}
constexpr std::array<uint8_t, 16> Place(size_t First, bool FromX2) {
  std::array<uint8_t, 16> a{};
  for (size_t i = 0; i < 16; ++i) {
    const size_t k = First + i;
    a[i] = k < 24 && InX2(k) == FromX2 ? At(k) : uint8_t(0x80);
  }
  return a;
}
alignas(16) constexpr auto kOut0X1 = Place(0, false);
alignas(16) constexpr auto kOut0X2 = Place(0, true);
alignas(16) constexpr auto kOut1X2 = Place(16, true);
static_assert(Place(16, false)[0] == 0x80 && Place(16, false)[7] == 0x80, "bytes 16-23 come from X2 alone");

IE_AVX2 inline __m256i Both(const std::array<uint8_t, 16>& a) { return _mm256_broadcastsi128_si256(Load16(a)); }

IE_AVX2 inline __m256i Load32(const uint8_t* At) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At)); }

// Green of four pixels in 32 bits: luma + ((pairs . H) * 1024 + pairs . L + bias) >> 20.
IE_AVX2 inline __m256i Green256(__m256i Pairs, __m256i Luma, __m256i kH, __m256i kL, __m256i kBias,
                                __m256i kLow16) {
  __m256i t = _mm256_slli_epi32(_mm256_madd_epi16(Pairs, kH), 10);
  t = _mm256_add_epi32(_mm256_add_epi32(t, _mm256_madd_epi16(Pairs, kL)), kBias);
  return _mm256_add_epi32(_mm256_srai_epi32(t, 20), _mm256_and_si256(Luma, kLow16));
}

// Blue and red of four pixels side by side: luma + high product of 4 (c - 128).
IE_AVX2 inline __m256i BlueRed256(__m256i Pairs, __m256i Luma, __m256i k512, __m256i kBlueRed) {
  return _mm256_add_epi16(Luma, _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(Pairs, 2), k512), kBlueRed));
}

IE_AVX2 void YCbCrToBGR_AVX2(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m256i pairs0 = Both(kCbCr8_0), pairs1 = Both(kCbCr8_1), luma0 = Both(kLumaTwice0), luma1 = Both(kLumaTwice1);
  const __m256i out0X1 = Both(kOut0X1), out0X2 = Both(kOut0X2), out1X2 = Both(kOut1X2);
  const __m256i k512 = _mm256_set1_epi16(512), kLow16 = _mm256_set1_epi32(0xFFFF);
  const __m256i kBlueRed = _mm256_set1_epi32(PairConst(kBlueCb16, kRedCr16));
  const __m256i kH = _mm256_set1_epi32(PairConst(kGreenCbH, kGreenCrH));
  const __m256i kL = _mm256_set1_epi32(PairConst(kGreenCbL, kGreenCrL));
  const __m256i kBias = _mm256_set1_epi32(kGreenBias0);
  int32_t p = 0;
  // Each group's loads stay inside its 48 bytes. Two groups per turn give the
  // processor independent work to overlap (measured: about a tenth faster).
#pragma GCC unroll 2
  for (; p + 16 <= Width; p += 16) {
    const uint8_t* s = In + size_t(p) * 3;
    // Lane 0 needs bytes 0-15 and 8-23, lane 1 bytes 24-39 and 32-47: three
    // loads and two blends instead of four half loads and two inserts.
    const __m256i at0 = Load32(s), at8 = Load32(s + 8), at16 = Load32(s + 16);
    const __m256i first = _mm256_blend_epi32(at0, at8, 0xF0), second = _mm256_blend_epi32(at8, at16, 0xF0);
    const __m256i cc0 = _mm256_shuffle_epi8(first, pairs0), cc1 = _mm256_shuffle_epi8(second, pairs1);
    const __m256i yy0 = _mm256_shuffle_epi8(first, luma0), yy1 = _mm256_shuffle_epi8(second, luma1);
    const __m256i g = _mm256_packs_epi32(Green256(cc0, yy0, kH, kL, kBias, kLow16),
                                         Green256(cc1, yy1, kH, kL, kBias, kLow16));
    // Saturation clamps to 0..255.
    const __m256i x1 = _mm256_packus_epi16(BlueRed256(cc0, yy0, k512, kBlueRed), g);
    const __m256i x2 = _mm256_packus_epi16(BlueRed256(cc1, yy1, k512, kBlueRed), g);
    const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(x1, out0X1), _mm256_shuffle_epi8(x2, out0X2));
    const __m256i o1 = _mm256_shuffle_epi8(x2, out1X2);
    uint8_t* o = Out + size_t(p) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(o0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(o1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(o0, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(o1, 1));
  }
  YCbCrToBGR_SSSE3(In + size_t(p) * 3, Out + size_t(p) * 3, Width - p);
}

// ------------------------------------------- AVX-512 with VBMI and VNNI
// Byte permutes across the whole register; masked loads and stores finish
// the row without a scalar tail and never touch a byte past it.
#define IE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

// GCC 12's headers trip -Wmaybe-uninitialized on the unmasked forms of a
// few intrinsics (their "undefined" source register); the all-ones zero-
// masked forms are the same instructions.
constexpr __mmask64 kAll64 = ~__mmask64(0);
constexpr __mmask16 kAll16 = 0xFFFF;

inline __mmask64 ByteMask(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

alignas(64) constexpr auto kSwap64 =
    MakeIndex<64>([](size_t i) { return uint8_t(i >= 63 ? i : i - i % 3 + 2 - i % 3); });
alignas(64) constexpr auto kGray64_0 = MakeIndex<64>([](size_t i) { return uint8_t(i / 3); });
alignas(64) constexpr auto kGray64_1 = MakeIndex<64>([](size_t i) { return uint8_t((64 + i) / 3); });
alignas(64) constexpr auto kGray64_2 = MakeIndex<64>([](size_t i) { return uint8_t((128 + i) / 3); });

IE_AVX512 inline __m512i Load64(const std::array<uint8_t, 64>& a) { return _mm512_load_si512(a.data()); }

IE_AVX512 void RGBToBGR_AVX512(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m512i idx = Load64(kSwap64);
  const size_t n = size_t(Width) * 3;
  // 21 pixels (63 bytes) per step. The 64th byte stored is the next pixel's
  // first byte unchanged, rewritten by the next step.
  size_t i = 0;
  for (; i + 64 <= n; i += 63) {
    const __m512i v = _mm512_loadu_si512(In + i);
    _mm512_storeu_si512(Out + i, _mm512_maskz_permutexvar_epi8(kAll64, idx, v));
  }
  // Masked loads and stores finish the row without touching a byte past it.
  for (; i < n; i += 63) {
    const __mmask64 m = ByteMask(n - i < 63 ? n - i : 63);
    const __m512i v = _mm512_maskz_loadu_epi8(m, In + i);
    _mm512_mask_storeu_epi8(Out + i, m, _mm512_maskz_permutexvar_epi8(kAll64, idx, v));
  }
}

IE_AVX512 void Gray8ToBGR_AVX512(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m512i i0 = Load64(kGray64_0), i1 = Load64(kGray64_1), i2 = Load64(kGray64_2);
  // 64 pixels in, 192 bytes out per step.
  size_t p = 0;
  for (; p + 64 <= size_t(Width); p += 64) {
    const __m512i g = _mm512_loadu_si512(In + p);
    uint8_t* o = Out + p * 3;
    _mm512_storeu_si512(o, _mm512_maskz_permutexvar_epi8(kAll64, i0, g));
    _mm512_storeu_si512(o + 64, _mm512_maskz_permutexvar_epi8(kAll64, i1, g));
    _mm512_storeu_si512(o + 128, _mm512_maskz_permutexvar_epi8(kAll64, i2, g));
  }
  if (p < size_t(Width)) {
    const size_t count = size_t(Width) - p, bytes = count * 3;
    const __m512i g = _mm512_maskz_loadu_epi8(ByteMask(count), In + p);
    uint8_t* o = Out + p * 3;
    _mm512_mask_storeu_epi8(o, ByteMask(bytes), _mm512_maskz_permutexvar_epi8(kAll64, i0, g));
    if (bytes > 64)
      _mm512_mask_storeu_epi8(o + 64, ByteMask(bytes - 64), _mm512_maskz_permutexvar_epi8(kAll64, i1, g));
    if (bytes > 128)
      _mm512_mask_storeu_epi8(o + 128, ByteMask(bytes - 128), _mm512_maskz_permutexvar_epi8(kAll64, i2, g));
  }
}

// 32 pixels (96 bytes: v0 = bytes 0-63, v1 = 64-95) per step, in two halves
// of 16. In half h, 32-bit lane d of 128-bit lane l holds pixel
// 8 l + 4 h + d % 4; _mm512_packus_epi16 then pairs both halves' lanes.
constexpr size_t HalfPixel(size_t dword, size_t half) { return 8 * (dword / 4) + 4 * half + dword % 4; }
// Each 32-bit lane of the (Cb, Cr) vector holds the bytes Cb, 128, Cr, 128:
// the selected bytes come from the pixels, the others from this index itself
// (0x80), so a word reads c + 32768 (c - 32768 as a signed word).
constexpr uint8_t PairByte(size_t i, size_t half) {
  return i % 2 ? uint8_t(0x80) : uint8_t(HalfPixel(i / 4, half) * 3 + (i % 4 == 0 ? 1 : 2));
}
alignas(64) constexpr auto kPairs0 = MakeIndex<64>([](size_t i) { return PairByte(i, 0); });
alignas(64) constexpr auto kPairs1 = MakeIndex<64>([](size_t i) { return PairByte(i, 1); });
// Y in both words of each 32-bit lane (high bytes zeroed by the mask).
alignas(64) constexpr auto kYY0 = MakeIndex<64>([](size_t i) { return uint8_t(HalfPixel(i / 4, 0) * 3); });
alignas(64) constexpr auto kYY1 = MakeIndex<64>([](size_t i) { return uint8_t(HalfPixel(i / 4, 1) * 3); });
// Packed half h, 128-bit lane l: bytes 2 q, 2 q + 1 are blue and red and byte
// 8 + 2 q is green of its pixel q. Output byte j is channel j % 3 (blue,
// green, red) of pixel j / 3; indices from 64 on pick from half 1.
constexpr uint8_t PutBGR(size_t j) {
  const size_t p = j / 3, c = j % 3, lane = p / 8, q = p % 4, half = (p % 8) / 4;
  return uint8_t(64 * half + 16 * lane + (c == 0 ? 2 * q : (c == 1 ? 8 + 2 * q : 2 * q + 1)));
}
alignas(64) constexpr auto kOut0 = MakeIndex<64>([](size_t i) { return PutBGR(i); });
alignas(64) constexpr auto kOut1 = MakeIndex<64>([](size_t i) { return i < 32 ? PutBGR(64 + i) : uint8_t(0); });

IE_AVX512 void YCbCrToBGR_AVX512(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const __m512i iP0 = Load64(kPairs0), iP1 = Load64(kPairs1), iYY0 = Load64(kYY0), iYY1 = Load64(kYY1),
                iO0 = Load64(kOut0), iO1 = Load64(kOut1);
  const __mmask64 even = 0x5555555555555555ULL;
  // Bytes (c, 128) times (4, -4) give 4 (c - 128) for the blue and red
  // high products.
  const __m512i k4 = _mm512_set1_epi16(int16_t(0xFC04));
  const __m512i kBlueRed = _mm512_set1_epi32(PairConst(kBlueCb16, kRedCr16));
  // Green: bias + pairs . L + (32 pairs) . (32 H) = bias + pairs . (1024 H + L)
  // as two accumulating dot products; the words' 32768 offset shifts out of
  // 32 pairs and is taken back in the bias.
  const __m512i kH32 = _mm512_set1_epi32(PairConst(kGreenCbH * 32, kGreenCrH * 32));
  const __m512i kL = _mm512_set1_epi32(PairConst(kGreenCbL, kGreenCrL));
  const __m512i kBias = _mm512_set1_epi32(kGreenBias0 + 32768 * (kGreenCbL + kGreenCrL));
  // Blue, red and green (plus a spare byte) of 16 pixels, clamped to bytes.
  auto half = [&](__m512i pairs, __m512i yy) IE_AVX512 {
    const __m512i br = _mm512_add_epi16(yy, _mm512_mulhi_epi16(_mm512_maddubs_epi16(pairs, k4), kBlueRed));
    const __m512i acc = _mm512_dpwssd_epi32(kBias, pairs, kL);
    const __m512i g =
        _mm512_maskz_srai_epi32(kAll16, _mm512_dpwssd_epi32(acc, _mm512_slli_epi16(pairs, 5), kH32), 20);
    return _mm512_packus_epi16(br, _mm512_add_epi16(g, yy));  // saturation clamps to 0..255
  };
  // Converts 32 pixels held in v0 (bytes 0-63) and v1 (64-95); answers the
  // output bytes 0-63 and 64-95 in o0 and o1.
  auto block = [&](__m512i v0, __m512i v1, __m512i& o0, __m512i& o1) IE_AVX512 {
    const __m512i h0 = half(_mm512_mask2_permutex2var_epi8(v0, iP0, even, v1),
                            _mm512_maskz_permutex2var_epi8(even, v0, iYY0, v1));
    const __m512i h1 = half(_mm512_mask2_permutex2var_epi8(v0, iP1, even, v1),
                            _mm512_maskz_permutex2var_epi8(even, v0, iYY1, v1));
    o0 = _mm512_permutex2var_epi8(h0, iO0, h1);
    o1 = _mm512_permutex2var_epi8(h0, iO1, h1);
  };
  auto store = [](uint8_t* o, __m512i o0, __m512i o1) IE_AVX512 {
    _mm512_storeu_si512(o, o0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm512_maskz_extracti64x4_epi64(0xF, o1, 0));
  };
  const size_t n = size_t(Width) * 3;
  constexpr __mmask64 kLow32 = 0xFFFFFFFFULL;
  size_t i = 0;
  __m512i o0, o1, o2, o3;
  // Two independent blocks per step give the scheduler more to overlap.
  for (; i + 192 <= n; i += 192) {
    block(_mm512_loadu_si512(In + i), _mm512_maskz_loadu_epi8(kLow32, In + i + 64), o0, o1);
    block(_mm512_loadu_si512(In + i + 96), _mm512_maskz_loadu_epi8(kLow32, In + i + 160), o2, o3);
    store(Out + i, o0, o1);
    store(Out + i + 96, o2, o3);
  }
  for (; i < n; i += 96) {
    const size_t bytes = n - i < 96 ? n - i : 96;
    const __mmask64 m0 = ByteMask(bytes), m1 = bytes > 64 ? ByteMask(bytes - 64) : 0;
    block(_mm512_maskz_loadu_epi8(m0, In + i), _mm512_maskz_loadu_epi8(m1, In + i + 64), o0, o1);
    _mm512_mask_storeu_epi8(Out + i, m0, o0);
    if (m1) _mm512_mask_storeu_epi8(Out + i + 64, m1, o1);
  }
}

#endif  // IE_X86

std::vector<TIERowKernels> DetectKernelSets() {
  std::vector<TIERowKernels> sets;
  sets.push_back({"portable", IERowRGBToBGR_Portable, IERowGray8ToBGR_Portable, IERowYCbCrToBGR_Portable});
#ifdef IE_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) sets.push_back({"ssse3", RGBToBGR_SSSE3, Gray8ToBGR_SSSE3, YCbCrToBGR_SSSE3});
  if (__builtin_cpu_supports("avx2")) sets.push_back({"avx2", RGBToBGR_SSSE3, Gray8ToBGR_SSSE3, YCbCrToBGR_AVX2});
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni"))
    sets.push_back({"avx512vbmi-vnni", RGBToBGR_AVX512, Gray8ToBGR_AVX512, YCbCrToBGR_AVX512});
#endif
  return sets;
}

const TIERowKernels& Best() {
  static const TIERowKernels best = IERowKernelSets().back();
  return best;
}

}  // namespace

const std::vector<TIERowKernels>& IERowKernelSets() {
  static const std::vector<TIERowKernels> sets = DetectKernelSets();
  return sets;
}

void IERowRGBToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  if (Width > 0) Best().RGBToBGR(In, Out, Width);
}
void IERowGray8ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  if (Width > 0) Best().Gray8ToBGR(In, Out, Width);
}
void IERowYCbCrToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  if (Width > 0) Best().YCbCrToBGR(In, Out, Width);
}
