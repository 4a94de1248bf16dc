#pragma once
// Text helpers: the library keeps text16 as UTF-16 and converts to UTF-8 only
// where a name reaches the operating system or a C library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ie {

std::string ToUTF8(std::u16string_view s);
std::u16string FromUTF8(std::string_view s);

// File names on POSIX are bytes, not always UTF-8. A byte that is not part of
// well-formed UTF-8 goes into UTF-16 as the lone surrogate U+DC80 + (byte -
// 0x80) and comes back out as that byte, so every name the file system holds
// survives the trip: FileNameToBytes(FileNameFromBytes(b)) == b for any b.
// Lone surrogates of other values (which no byte string produces) become
// U+FFFD on the way out.
std::u16string FileNameFromBytes(std::string_view s);
std::string FileNameToBytes(std::u16string_view s);

// One step of strict UTF-8 decoding (shortest form, no surrogates, at most
// U+10FFFF) at s[i], i < s.size(). Valid: the code point and its byte count.
// Not valid: Length is the longest start of a well-formed sequence found
// there (at least 1), the part a decoder replaces by one U+FFFD.
struct TUTF8Step {
  bool Valid;
  char32_t CodePoint;
  size_t Length;
};
TUTF8Step DecodeUTF8At(std::string_view s, size_t i);
// Bytes 0..255 taken as Latin-1 code points (the 8-bit code page of stored texts).
std::u16string FromLatin1(std::string_view s);
// The reverse: each character beyond U+00FF (a surrogate pair counting as one
// character, a lone surrogate too) becomes '?'.
std::string ToLatin1(std::u16string_view s);

std::string LowerASCII(std::string_view s);
std::u16string LowerASCII(std::u16string_view s);
std::string UpperASCII(std::string_view s);


// ------------------------------------------------------------ numbers in text
// Blanks and control characters (a zero byte included) off both ends.
std::string TrimControls(const std::string& s);
// The whole text as one number, with an optional sign ("+" too), nothing
// else: decimal digits only for the integer; the decimal also takes exponents.
std::optional<int64_t> ParseInteger(const std::string& s);
std::optional<double> ParseDecimal(const std::string& s);
// Double to int32 without undefined behaviour: NaN gives 0, values beyond
// the range give its nearest end. Rounding sends halves to the even neighbour.
int32_t SaturateToInt32(double v);
int32_t TruncToInt32(double v);
int32_t RoundToInt32(double v);

}  // namespace ie
