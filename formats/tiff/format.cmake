# TIFF and BigTIFF: our own LZW, CCITT Group 3/4 and PackBits decoders; Deflate
# through libdeflate (zlib for streams it cannot take whole); JPEG tiles and
# strips through the JPEG reader.
marvolin_format(LINK PkgConfig::LIBDEFLATE PkgConfig::ZLIB)
