# PBM, PGM, PPM and PAM: our own reader. No outside library.
marvolin_format()
