# Camera RAW through LibRaw, linked: the reader subclasses its C++ class to
# feed it from our streams, which a library opened with dlopen would not allow.
marvolin_format(LINK PkgConfig::LIBRAW)
