# JPEG through libjpeg-turbo, linked; lossless JPEG (process 14) is our own.
marvolin_format(LINK PkgConfig::LIBJPEG)
