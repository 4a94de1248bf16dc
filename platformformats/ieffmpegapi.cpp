#include "ieffmpegapi.h"

#include "ielazylib.h"

const TIEFFmpegApi* IEFFmpeg(std::string* Why) {
  static const TIELazyApi<TIEFFmpegApi> loaded = [] {
    TIELazyApi<TIEFFmpegApi> l;
#define IE_FFMPEG_ENTRY(Name) IE_LAZY_ENTRY(l.Api, Name)
    // The sonames of the libraries the headers were written for.
    l.Load("FFmpeg",
           {IE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), IE_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
            IE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), IE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)},
           {IE_FFMPEG_FUNCTIONS(IE_FFMPEG_ENTRY)});
#undef IE_FFMPEG_ENTRY
    return l;
  }();
  return loaded.Get(Why);
}
