# WebP stills and animations through libwebp and libwebpdemux, loaded on
# first use.
marvolin_format(HEADERS ${LIBWEBP_INCLUDE_DIRS} ${LIBWEBPDEMUX_INCLUDE_DIRS}
  OPTIONS ${LIBWEBP_CFLAGS_OTHER} ${LIBWEBPDEMUX_CFLAGS_OTHER})
marvolin_format_lazy(webpreader.cpp MARVOLIN_LIBWEBP_SONAME ${LIBWEBP_LINK_LIBRARIES})
marvolin_format_lazy(webpreader.cpp MARVOLIN_LIBWEBPDEMUX_SONAME ${LIBWEBPDEMUX_LINK_LIBRARIES})
