/*
 * Brings a PNG file and a TIEBitmap into one layout, four 8-bit bytes per pixel in R, G, B, A
 * order with rows top-down, so that the two can be compared byte for byte. Both readers record in
 * hasAlpha whether the source itself carried alpha. Pixels without alpha get an opaque 255. The
 * comparison walks both images in the same row-major byte order and keeps the largest colour and
 * alpha differences it meets.
 */
#include "refimage.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "iebitmap.h"

namespace testutil {

namespace {
// The deleter lets the FILE close on every return path, including the one reached after libpng
// reports an error and jumps back to the setjmp below.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
// References carry ancillary chunks that libpng comments on (an sRGB
// profile it knows to be off); they say nothing about the pixels.
void IgnoreWarning(png_structp, png_const_charp) {}
}  // namespace

bool ReadPNG(const std::string& path, RGBAImage& out) {
  // The image is reset first, so a read that fails early leaves an empty image behind rather than
  // the previous contents.
  out = RGBAImage();
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  // Only warnings are redirected. Errors keep libpng's default handler, which jumps back to the
  // setjmp below instead of returning.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Only trivially destructible locals live across the jump.
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  // setjmp returns nonzero when libpng reports an error during any later call. Both structs and
  // the row table are then freed and false is returned, and out may already hold a size and a
  // partly filled buffer.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  int colorType = png_get_color_type(png, info);
  // hasAlpha is read before the transforms below add a filler alpha, so it describes the file. A
  // tRNS chunk counts as alpha too.
  out.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  // Together, these transforms give exactly four 8-bit bytes per pixel for any input. For example,
  // a 16-bit gray pixel (2 bytes) is cut to 8 bits, copied into R, G and B, and given A = 0xFF. A
  // palette pixel is expanded to its RGB entry.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Interlace handling makes png_read_image deliver whole rows, with every pass already merged.
  png_set_interlace_handling(png);
  // The info is refreshed after the transforms, so the width and height read below belong to the
  // transformed image.
  png_read_update_info(png, info);
  out.width = int32_t(png_get_image_width(png, info));
  out.height = int32_t(png_get_image_height(png, info));
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  rows->resize(size_t(out.height));
  // The row pointers point straight into out.pixels, so libpng writes into the result with no
  // copy. With width 3, the rows start at bytes 0, 12, 24 and so on.
  for (int32_t y = 0; y < out.height; ++y) (*rows)[size_t(y)] = out.pixels.data() + size_t(y) * size_t(out.width) * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

RGBAImage BitmapToRGBA(const TIEBitmap& source) {
  RGBAImage out;
  if (source.IsEmpty()) return out;
  TIEBitmap work;
  work.SetLocation(ieMemory);
  work.Assign(source);
  // Only the in-memory copy is converted to 24-bit, and the source keeps its format. Each scanline
  // of the copy is then read as 3 bytes per pixel.
  if (work.PixelFormat() != ie24RGB) work.SetPixelFormat(ie24RGB);
  out.width = work.Width();
  out.height = work.Height();
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  // Alpha is taken from the source, not from the converted copy, and its alpha bitmap is read
  // scanline by scanline alongside.
  const bool alpha = const_cast<TIEBitmap&>(source).HasAlphaChannel();
  out.hasAlpha = alpha;
  TIEBitmap* a = alpha ? const_cast<TIEBitmap&>(source).AlphaChannel() : nullptr;
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t* row = work.GetScanLine(y);
    uint8_t* dst = out.pixels.data() + size_t(y) * size_t(out.width) * 4;
    for (int32_t x = 0; x < out.width; ++x) {
      // Within a 24-bit scanline, the channels are taken in reverse: byte 2 becomes R, byte 1
      // stays G, and byte 0 becomes B.
      dst[4 * x + 0] = row[3 * x + 2];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 0];
      dst[4 * x + 3] = 255;
    }
    if (a) {
      const uint8_t* arow = a->GetScanLine(y);
      // Each alpha scanline is read as one byte per pixel, and it overwrites the 255 written just
      // above.
      for (int32_t x = 0; x < out.width; ++x) dst[4 * x + 3] = arow[x];
    }
  }
  return out;
}

CompareResult CompareWithReference(const RGBAImage& image, const RGBAImage& ref, bool compareAlpha) {
  CompareResult r;
  r.sizeMatches = image.width == ref.width && image.height == ref.height;
  if (!r.sizeMatches) return r;
  for (int32_t y = 0; y < ref.height; ++y) {
    for (int32_t x = 0; x < ref.width; ++x) {
      size_t i = (size_t(y) * size_t(ref.width) + size_t(x)) * 4;
      // Colour is compared only where the reference pixel is not fully transparent. What colour a
      // transparent reference pixel holds does not matter.
      if (ref.pixels[i + 3] > 0) {
        for (int c = 0; c < 3; ++c) {
          int d = std::abs(int(image.pixels[i + c]) - int(ref.pixels[i + c]));
          // The comparison is strict, so among equal worst differences the first pixel in
          // row-major order keeps the position. When all colours match, worstColour stays 0 and
          // worstX/worstY stay -1.
          if (d > r.worstColour) {
            r.worstColour = d;
            r.worstX = x;
            r.worstY = y;
          }
        }
      }
      // Alpha is compared at every pixel, transparent ones included. It does not move
      // worstX/worstY.
      if (compareAlpha) {
        int d = std::abs(int(image.pixels[i + 3]) - int(ref.pixels[i + 3]));
        if (d > r.worstAlpha) r.worstAlpha = d;
      }
    }
  }
  return r;
}

}  // namespace testutil
