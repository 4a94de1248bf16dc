# PSD: our own reader. No outside library.
marvolin_format()
