#include "ieffmpegapi.h"

#include "ielazylib.h"

namespace {

struct TLoaded {
  TIEFFmpegApi Api;
  bool Ok = false;
  std::string Why;
};

TLoaded Load() {
  TLoaded l;
#define IE_FFMPEG_ENTRY(Name) IE_LAZY_ENTRY(l.Api, Name)
  // The sonames of the libraries the headers were written for.
  l.Ok = IELoadLibraryFunctions({IE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
                                 IE_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
                                 IE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                 IE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)},
                                {IE_FFMPEG_FUNCTIONS(IE_FFMPEG_ENTRY)}, l.Why);
#undef IE_FFMPEG_ENTRY
  if (!l.Ok) l.Why = "FFmpeg: " + l.Why;
  return l;
}

}  // namespace

const TIEFFmpegApi* IEFFmpeg(std::string* Why) {
  static const TLoaded loaded = Load();
  if (!loaded.Ok && Why) *Why = loaded.Why;
  return loaded.Ok ? &loaded.Api : nullptr;
}
