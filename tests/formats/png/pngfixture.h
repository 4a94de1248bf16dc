/*
 * Builds PNG byte streams for the tests in two ways. Encode runs libpng's writer over an Image
 * description: WriteInto sets each chunk on the info structs, writes the rows and then the
 * trailing text, appending output to a byte vector through the write callback. Encode returns an
 * empty vector when libpng raises an error. The by-hand helpers put together the signature and
 * single chunks, each with a zlib CRC, so a test can build a file libpng would not write.
 * FindChunk walks a finished file by its chunk lengths to find where a chunk starts, for patching.
 */
#pragma once
// PNG files made in the tests: whole images through libpng's encoder, and
// single chunks by hand for the files an encoder refuses to write.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pngfixture {

using Bytes = std::vector<uint8_t>;

// One image to encode. The defaults give a 1 x 1, 8-bit RGB picture, and each optional or
// non-empty field adds its own chunk in WriteInto.
struct Image {
  uint32_t width = 1, height = 1;
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  // Rows as PNG stores them (packed, 16-bit samples big-endian), rowBytes()
  // each.
  Bytes pixels;
  std::vector<png_color> palette;
  Bytes trnsAlpha;                         // palette images
  std::optional<png_color_16> trnsColour;  // grey and RGB images
  std::optional<png_color_16> background;
  std::optional<std::pair<uint32_t, int>> physPerUnit;  // value for x and y, unit
  // Keyword and text pairs. The two Before lists are set before png_write_info, as uncompressed
  // and zTXt entries, and textAfter is written after the image data.
  std::vector<std::pair<std::string, std::string>> textBefore, zTextBefore, textAfter;
  Bytes exif;

  // Samples per pixel for the colour type; palette and grey images take the default of 1.
  int channels() const {
    switch (colorType) {
      case PNG_COLOR_TYPE_RGB:
        return 3;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
      default:
        return 1;
    }
  }
  // Bits per row rounded up to whole bytes. For example, width 10, grey, depth 1 gives (10 + 7) /
  // 8 = 2 bytes, and RGB at depth 16 with width 3 gives (3 * 3 * 16 + 7) / 8 = 18.
  size_t rowBytes() const { return (size_t(width) * channels() * depth + 7) / 8; }
  // A deterministic pattern that uses every bit of every sample.
  Image& fillPattern(uint32_t seed = 1) {
    // Each byte takes bits 16 to 23 of a linear congruential sequence started from seed, so equal
    // seeds give equal pixels. Only 8-bit palette images have their bytes reduced modulo the
    // palette size; packed indices at lower depths are left as generated.
    pixels.resize(rowBytes() * height);
    uint32_t v = seed * 2654435761u;
    for (uint8_t& b : pixels) {
      v = v * 1103515245u + 12345u;
      b = uint8_t(v >> 16);
    }
    // Palette indices must stay inside the palette.
    if (colorType == PNG_COLOR_TYPE_PALETTE && depth == 8 && !palette.empty())
      for (uint8_t& b : pixels) b = uint8_t(b % palette.size());
    return *this;
  }
};

// libpng write callback. The io pointer given to png_set_write_fn is the output vector, and each
// block of encoded bytes is appended to its end.
inline void AppendToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Flush callback that does nothing, since the output goes to memory.
inline void NoFlush(png_structp) {}

namespace detail {
// setjmp lives in a frame without destructors: a libpng error jumps here.
inline bool WriteInto(const Image& im, Bytes* out, png_structp png, png_infop info, png_infop end) {
  // A libpng error longjmps back here and setjmp returns nonzero, so the function reports failure
  // and Encode clears whatever was already written.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendToVector, NoFlush);
  png_set_IHDR(png, info, im.width, im.height, im.depth, im.colorType,
               im.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!im.palette.empty()) png_set_PLTE(png, info, im.palette.data(), int(im.palette.size()));
  if (!im.trnsAlpha.empty() || im.trnsColour) {
    // When no colour is given, null is passed instead of c; the zeroed value only keeps c
    // initialised.
    png_color_16 c = im.trnsColour.value_or(png_color_16{});
    png_set_tRNS(png, info, im.trnsAlpha.empty() ? nullptr : const_cast<png_bytep>(im.trnsAlpha.data()),
                 int(im.trnsAlpha.size()), im.trnsColour ? &c : nullptr);
  }
  if (im.background) {
    png_color_16 c = *im.background;
    png_set_bKGD(png, info, &c);
  }
  // One density serves both x and y, and the pair's second member is the unit passed to libpng.
  if (im.physPerUnit) png_set_pHYs(png, info, im.physPerUnit->first, im.physPerUnit->first, im.physPerUnit->second);
  if (!im.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(im.exif.size()), const_cast<png_bytep>(im.exif.data()));
  // The array takes at most 16 entries for each png_set_text call, so textBefore and zTextBefore
  // together, and textAfter alone, must each stay at 16 or fewer.
  png_text texts[16];
  int n = 0;
  // Each entry points at strings owned by im, which live through the whole write. text_length is
  // the value's size, and the international fields stay empty.
  auto add = [&](const std::vector<std::pair<std::string, std::string>>& list, int compression) {
    for (const auto& t : list)
      texts[n++] = png_text{compression,
                            const_cast<char*>(t.first.c_str()),
                            const_cast<char*>(t.second.c_str()),
                            t.second.size(),
                            0,
                            nullptr,
                            nullptr};
  };
  add(im.textBefore, PNG_TEXT_COMPRESSION_NONE);
  add(im.zTextBefore, PNG_TEXT_COMPRESSION_zTXt);
  if (n) png_set_text(png, info, texts, n);
  png_write_info(png, info);
  // The pass count is 7 for Adam7 and 1 otherwise. Every pass hands libpng each row again, and
  // libpng keeps the pixels that belong to that pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < im.height; ++y)
      png_write_row(png, const_cast<png_bytep>(im.pixels.data() + y * im.rowBytes()));
  // n is reset so the same array carries the trailing texts. They go on the separate end info
  // struct so that png_write_end emits them after the image data.
  n = 0;
  add(im.textAfter, PNG_TEXT_COMPRESSION_NONE);
  if (n) png_set_text(png, end, texts, n);
  // Null is passed when there is no trailing text, so only the end of the file is written.
  png_write_end(png, n ? end : nullptr);
  return true;
}
}  // namespace detail

// The image as a PNG file; empty when libpng refuses it.
inline Bytes Encode(const Image& im) {
  Bytes out;
  // No error handlers are passed, so libpng's default error path longjmps to the jmpbuf set in
  // WriteInto.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  const bool ok = detail::WriteInto(im, &out, png, info, end);
  // end is freed on its own because png_destroy_write_struct releases only the one info struct it
  // is given.
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  if (!ok) out.clear();
  return out;
}

// ------------------------------------------------------------ by hand

inline void PutBE32(Bytes& b, uint32_t v) {
  // Most significant byte first: 13 becomes 00 00 00 0D.
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

inline const Bytes& Signature() {
  // The fixed eight-byte PNG signature that File puts at the front.
  static const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return sig;
}

// One chunk: length, type, data and its CRC.
inline Bytes Chunk(const char* type, const Bytes& data) {
  Bytes b;
  PutBE32(b, uint32_t(data.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length. With empty data, the CRC of the four
  // type bytes stands alone.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  PutBE32(b, uint32_t(crc));
  return b;
}

inline Bytes IHDR(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
  Bytes d;
  PutBE32(d, w);
  PutBE32(d, h);
  // Depth, colour type, compression and filter method 0, then the interlace flag: 13 data bytes in
  // all.
  d.insert(d.end(), {depth, colorType, 0, 0, interlace});
  return Chunk("IHDR", d);
}

inline Bytes Deflate(const Bytes& raw, int level = 9) {
  // compressBound gives room for any input. compress2 then overwrites n with the number of bytes
  // it wrote, and the buffer is trimmed to that size.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), level);
  out.resize(n);
  return out;
}

// Signature + chunks.
inline Bytes File(std::initializer_list<Bytes> chunks) {
  Bytes b = Signature();
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Offset of the first chunk of a type in a file, or npos.
inline size_t FindChunk(const Bytes& file, const char* type) {
  // Starts past the eight-byte signature. Each step reads a chunk's big-endian length and skips
  // that length plus 12 bytes of length, type and CRC.
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t len =
        uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    // The first match wins. Only the 12-byte header has to fit, so a chunk whose data runs past
    // the end can still be found.
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
    at += 12 + size_t(len);
  }
  return std::string::npos;
}

}  // namespace pngfixture
