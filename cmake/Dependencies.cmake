# Every library the layers link or load, found through pkg-config; each layer
# (and each format folder) links what it uses. The packages come
# from scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw)
# OpenJPEG is loaded on first use (formats/jpeg2000/format.cmake): the core
# uses its headers only; the tests link it to write their code streams.
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
# jxrlib: HD Photo (JPEG XR). Its pkg-config file names a library folder the
# Debian package does not use, so the libraries are found on the default path;
# its headers need the flags it asks for (__ANSI__ picks the struct layouts
# the libraries were built with). Both libraries are loaded on first use
# (formats/hdphoto/format.cmake): headers only.
pkg_check_modules(LIBJXR REQUIRED libjxr)
find_library(JXRGLUE_LIBRARY jxrglue REQUIRED)
find_library(JPEGXR_LIBRARY jpegxr REQUIRED)
# Video frames: FFmpeg demuxes and decodes, swscale turns frames into rows.
# Only its headers at build time: the libraries are loaded with dlopen by the
# first video a program opens (formats/video/format.cmake), so that no
# process pays for loading them at start.
pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libswscale libavutil)
# XMP packets (the GPS position some editors keep only there).
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
# HEIF/HEIC/AVIF photographs and WebP pictures. libheif, libwebp and
# libwebpdemux too are loaded on first use (formats/heif/format.cmake,
# formats/webp/format.cmake): headers only.
pkg_check_modules(LIBHEIF REQUIRED libheif)
pkg_check_modules(LIBWEBP REQUIRED libwebp)
pkg_check_modules(LIBWEBPDEMUX REQUIRED libwebpdemux)
# The metafile player: libUEMF parses the records (it ships no pkg-config
# file), Cairo draws them with fonts through fontconfig. Both are loaded on
# first use (formats/metafile/format.cmake): headers only.
pkg_check_modules(CAIRO REQUIRED cairo)
find_library(UEMF_LIBRARY uemf REQUIRED)
find_path(UEMF_INCLUDE_DIR uemf.h REQUIRED)
# libcurl: its headers at build time; the library itself is opened at run
# time when the first address is loaded (imageio/ieurl.cpp).
pkg_check_modules(LIBCURL REQUIRED libcurl)


# The soname of a shared library the build found (libcairo.so.2 for
# .../libcairo.so), as its dynamic section gives it: the name a library
# loaded with dlopen on first use is opened by.
function(marvolin_soname Var Library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${Library} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT rc EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "The soname of ${Library} could not be read (objdump: ${CMAKE_OBJDUMP})")
  endif()
  set(${Var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# A library loaded on first use: Define, the soname of Library (the first
# of the paths given), is given to the source that opens it, and set as a
# variable for the tests.
function(marvolin_lazy_library Source Define Library)
  marvolin_soname(soname ${Library})
  set_property(SOURCE ${Source} APPEND PROPERTY COMPILE_DEFINITIONS ${Define}="${soname}")
  # The tests name some of these sonames: kept where every folder sees them.
  set(${Define} ${soname} CACHE INTERNAL "")
endfunction()
