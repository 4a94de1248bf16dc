# DICOM: native, RLE and lossless JPEG frames are ours; JPEG and JPEG 2000
# frames go through those readers; deflated data sets through zlib.
marvolin_format(LINK PkgConfig::ZLIB)
