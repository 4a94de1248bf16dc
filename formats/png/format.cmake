# PNG through libpng, linked.
marvolin_format(LINK PkgConfig::LIBPNG)
