# JPEG 2000 (JP2 and code streams) through OpenJPEG, loaded on first use.
marvolin_format(HEADERS ${OPENJP2_INCLUDE_DIRS} OPTIONS ${OPENJP2_CFLAGS_OTHER})
marvolin_format_lazy(jpeg2000reader.cpp MARVOLIN_OPENJP2_SONAME ${OPENJP2_LINK_LIBRARIES})
