#pragma once
// Text helpers: the library keeps text16 as UTF-16 and converts to UTF-8 only
// where a name reaches the operating system or a C library.
#include <string>
#include <string_view>

namespace ie {

std::string ToUTF8(std::u16string_view s);
std::u16string FromUTF8(std::string_view s);
// Bytes 0..255 taken as Latin-1 code points (the 8-bit code page of stored texts).
std::u16string FromLatin1(std::string_view s);

std::string LowerASCII(std::string_view s);
std::u16string LowerASCII(std::u16string_view s);
std::string UpperASCII(std::string_view s);

}  // namespace ie
