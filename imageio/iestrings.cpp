#include "iestrings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ie {

namespace {

void AppendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void AppendUTF16(std::u16string& out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

constexpr char16_t kEscapeBase = 0xDC00;  // + byte (0x80..0xFF) for a stray byte of a file name

// EscapedBytes: lone surrogates U+DC80..U+DCFF go out as the byte they stand for.
std::string EncodeUTF8(std::u16string_view s, bool EscapedBytes) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (EscapedBytes && c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      out += char(c - kEscapeBase);
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    AppendUTF8(out, c);
  }
  return out;
}

}  // namespace

std::string ToUTF8(std::u16string_view s) { return EncodeUTF8(s, false); }

std::string FileNameToBytes(std::u16string_view s) { return EncodeUTF8(s, true); }

std::u16string FileNameFromBytes(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const TUTF8Step step = DecodeUTF8At(s, i);
    if (step.Valid) {
      AppendUTF16(out, step.CodePoint);
      i += step.Length;
    } else {
      // Byte by byte, so that the same bytes come back; an invalid byte is never ASCII.
      out += char16_t(kEscapeBase + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

TUTF8Step DecodeUTF8At(std::string_view s, size_t i) {
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {true, b, 1};
  size_t n;
  uint32_t c;
  // The range the second byte must lie in; the others are always 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) { n = 2; c = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3; c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;        // no overlong forms
    else if (b == 0xED) hi = 0x9F;   // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4; c = b & 0x07;
    if (b == 0xF0) lo = 0x90;        // no overlong forms
    else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return {false, 0, 1};
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return {false, 0, k};
    const unsigned char cb = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cb < l || cb > h) return {false, 0, k};
    c = (c << 6) | (cb & 0x3F);
  }
  return {true, c, n};
}

std::u16string FromUTF8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    if (i + n > s.size()) { out += u'\uFFFD'; break; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cb = s[i + k];
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += n;
    AppendUTF16(out, c);
  }
  return out;
}

std::u16string FromLatin1(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(s[i]));
  return out;
}

std::string ToLatin1(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c <= 0xFF) {
      out += char(c);
      continue;
    }
    out += '?';
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
  }
  return out;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::u16string LowerASCII(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return out;
}

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}


// ------------------------------------------------------------ numbers in text

namespace {

// The whole text as one number, with an optional sign ("+" too), nothing else.
template <typename T>
std::optional<T> ParseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
  T v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return v;
}

}  // namespace

// Blanks and control characters (a zero byte included) off both ends.
std::string TrimControls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Decimal digits only for the integer; the decimal also takes exponents.
std::optional<int64_t> ParseInteger(const std::string& s) { return ParseNumber<int64_t>(s); }
std::optional<double> ParseDecimal(const std::string& s) { return ParseNumber<double>(s); }

// Double to int32 without undefined behaviour: NaN gives 0, values beyond
// the range give its nearest end.
int32_t SaturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

int32_t TruncToInt32(double v) { return SaturateToInt32(std::trunc(v)); }
// Halves go to the even neighbour.
int32_t RoundToInt32(double v) { return SaturateToInt32(std::nearbyint(v)); }

}  // namespace ie
