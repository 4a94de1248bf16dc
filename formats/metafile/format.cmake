# WMF and EMF: our own player; libUEMF parses the records and Cairo draws
# them, both loaded on first use.
marvolin_format(HEADERS ${CAIRO_INCLUDE_DIRS} ${UEMF_INCLUDE_DIR} OPTIONS ${CAIRO_CFLAGS_OTHER})
marvolin_format_lazy(mflibs.cpp MARVOLIN_CAIRO_SONAME ${CAIRO_LINK_LIBRARIES})
marvolin_format_lazy(mflibs.cpp MARVOLIN_UEMF_SONAME ${UEMF_LIBRARY})
