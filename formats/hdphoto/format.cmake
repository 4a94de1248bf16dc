# HD Photo (JPEG XR) through jxrlib, both of its libraries loaded on first
# use. Its headers need the flags it asks for (__ANSI__ picks the struct
# layouts the libraries were built with).
marvolin_format()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/hdphotoreader.cpp APPEND PROPERTY COMPILE_OPTIONS ${LIBJXR_CFLAGS})
marvolin_format_lazy(hdphotoreader.cpp MARVOLIN_JXRGLUE_SONAME ${JXRGLUE_LIBRARY})
marvolin_format_lazy(hdphotoreader.cpp MARVOLIN_JPEGXR_SONAME ${JPEGXR_LIBRARY})
