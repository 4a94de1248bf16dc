#include "iestrings.h"

#include <cstdint>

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

}  // namespace ie
