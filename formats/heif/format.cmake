# HEIF, HEIC and AVIF through libheif, loaded on first use.
marvolin_format(HEADERS ${LIBHEIF_INCLUDE_DIRS} OPTIONS ${LIBHEIF_CFLAGS_OTHER})
marvolin_format_lazy(heifreader.cpp MARVOLIN_LIBHEIF_SONAME ${LIBHEIF_LINK_LIBRARIES})
