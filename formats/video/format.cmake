# AVI, MPEG and WMV frames through FFmpeg (demuxing, decoding, swscale),
# loaded on first use (ffmpegapi.cpp opens them).
marvolin_format(HEADERS ${FFMPEG_INCLUDE_DIRS} OPTIONS ${FFMPEG_CFLAGS_OTHER})
