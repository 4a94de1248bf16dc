# GIF: our own LZW decoder. No outside library.
marvolin_format()
