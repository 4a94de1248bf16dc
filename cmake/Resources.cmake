# Build-time resources of marvolin_imageio.
#
# The built-in CMYK profile: a coated-press CMYK output profile. We take the
# Ghostscript default CMYK profile from the Debian package libgs-common
# (/usr/share/color/icc/ghostscript/default_cmyk.icc), compress it with zlib
# and embed the compressed bytes; the library inflates it on first need.
set(MARVOLIN_CMYK_PROFILE "/usr/share/color/icc/ghostscript/default_cmyk.icc"
    CACHE FILEPATH "CMYK output profile embedded as the built-in CMYK profile (libgs-common)")
if(NOT EXISTS "${MARVOLIN_CMYK_PROFILE}")
  message(FATAL_ERROR "CMYK profile ${MARVOLIN_CMYK_PROFILE} not found: install libgs-common "
                      "(scripts/install-deps.sh) or set MARVOLIN_CMYK_PROFILE")
endif()

# A host tool, built without the sanitizers of the test build.
add_executable(marvolin_embed_zlib ${CMAKE_SOURCE_DIR}/cmake/embed_zlib.cpp)
target_compile_options(marvolin_embed_zlib PRIVATE -fno-sanitize=all)
target_link_options(marvolin_embed_zlib PRIVATE -fno-sanitize=all)
target_link_libraries(marvolin_embed_zlib PRIVATE PkgConfig::ZLIB)

set(MARVOLIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(MARVOLIN_CMYK_PROFILE_HEADER ${MARVOLIN_GENERATED_DIR}/iecmykprofiledata.h)
add_custom_command(
  OUTPUT ${MARVOLIN_CMYK_PROFILE_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MARVOLIN_GENERATED_DIR}
  COMMAND marvolin_embed_zlib "${MARVOLIN_CMYK_PROFILE}" ${MARVOLIN_CMYK_PROFILE_HEADER} IECMYKProfile
  DEPENDS marvolin_embed_zlib "${MARVOLIN_CMYK_PROFILE}"
  COMMENT "Embedding the built-in CMYK profile"
  VERBATIM)
target_sources(marvolin_imageio PRIVATE ${MARVOLIN_CMYK_PROFILE_HEADER})
