// Build-time helper: compresses one file with zlib and writes it as a C++
// header holding the compressed bytes and the original size.
//   embed_zlib <input> <output.h> <symbol>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <input> <output.h> <symbol>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_zlib: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    std::fprintf(stderr, "embed_zlib: compression failed\n");
    return 1;
  }
  packed.resize(packedSize);

  FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "embed_zlib: cannot write %s\n", argv[2]);
    return 1;
  }
  const char* sym = argv[3];
  std::fprintf(out, "// Generated at build time from %s; do not edit.\n#pragma once\n#include <cstddef>\n#include <cstdint>\n\n",
               argv[1]);
  std::fprintf(out, "inline constexpr size_t %s_Size = %zu;\n", sym, raw.size());
  std::fprintf(out, "inline constexpr size_t %s_PackedSize = %zu;\n", sym, packed.size());
  std::fprintf(out, "inline constexpr uint8_t %s_Packed[] = {", sym);
  for (size_t i = 0; i < packed.size(); ++i)
    std::fprintf(out, "%s%u,", (i % 24 == 0) ? "\n  " : "", static_cast<unsigned>(packed[i]));
  std::fprintf(out, "\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
