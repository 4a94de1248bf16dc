#include "video/ffmpegapi.h"

// The sonames of the libraries the headers were written for.
IE_LAZY_LOADER(TIEFFmpegApi, IE_FFMPEG_FUNCTIONS, IEFFmpeg, "FFmpeg", IE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
               IE_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), IE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
               IE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR))
