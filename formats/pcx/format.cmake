# PCX and DCX: our own reader. No outside library.
marvolin_format()
