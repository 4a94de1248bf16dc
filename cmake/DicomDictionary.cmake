# The DICOM data dictionary (imageio/iedicomdict.cpp), generated at build time from
# the dictionary file that DCMTK's Debian package libdcmtk17 ships
# (/usr/share/libdcmtk17/dicom.dic); only the facts (tag, VR) are taken.
set(MARVOLIN_DICOM_DICTIONARY "/usr/share/libdcmtk17/dicom.dic"
    CACHE FILEPATH "DICOM data dictionary in the DCMTK text layout (libdcmtk17)")
if(NOT EXISTS "${MARVOLIN_DICOM_DICTIONARY}")
  message(FATAL_ERROR "DICOM data dictionary ${MARVOLIN_DICOM_DICTIONARY} not found: install libdcmtk17 "
                      "(scripts/install-deps.sh) or set MARVOLIN_DICOM_DICTIONARY")
endif()
set(MARVOLIN_DICOM_DICTIONARY_INC ${CMAKE_BINARY_DIR}/generated/dicomdict.inc)
add_custom_command(
  OUTPUT ${MARVOLIN_DICOM_DICTIONARY_INC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DIN=${MARVOLIN_DICOM_DICTIONARY} -DOUT=${MARVOLIN_DICOM_DICTIONARY_INC}
          -P ${CMAKE_SOURCE_DIR}/cmake/gen_dicomdict.cmake
  DEPENDS ${MARVOLIN_DICOM_DICTIONARY} ${CMAKE_SOURCE_DIR}/cmake/gen_dicomdict.cmake
  COMMENT "Generating the DICOM data dictionary"
  VERBATIM)
target_sources(marvolin_imageio PRIVATE ${MARVOLIN_DICOM_DICTIONARY_INC})
