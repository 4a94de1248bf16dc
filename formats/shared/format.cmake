# What several formats share: PackBits, EXIF and XMP found in ISO and RIFF
# containers. No library.
marvolin_format()
