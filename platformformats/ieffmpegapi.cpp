#include "ieffmpegapi.h"

const TIEFFmpegApi* IEFFmpeg(std::string* Why) {
  // The sonames of the libraries the headers were written for.
  static const auto loaded = IELoadLazyApi<TIEFFmpegApi>(
      "FFmpeg",
      {IE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), IE_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
       IE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), IE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)},
      [](TIEFFmpegApi& Api) { return TIELazyEntries{IE_FFMPEG_FUNCTIONS(IE_LAZY_ENTRY)}; });
  return loaded.Get(Why);
}
