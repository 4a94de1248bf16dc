// Video frames through FFmpeg. The demuxer reads our stream through a custom
// I/O context (it never opens a file or a network address of its own), only
// the demuxers and decoders of the containers we take are allowed, and what
// FFmpeg logs becomes our failure reason instead of terminal output.
//
// A frame is found by its timestamp, not by counting packets: seek to the key
// frame at or before the frame's time, decode forward, and take the frame
// shown at that time. Counting is only the fallback for streams without
// usable timestamps, and then always from the first frame.
//
// FFmpeg is C: every callback of ours catches whatever our code raises and
// answers with an FFmpeg error code instead.
#include "video/videoreader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iestrings.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iestreams.h"
#include "video/ffmpegapi.h"

namespace {

// The loaded functions; IEOpenFFmpegVideo checks that they are there before
// any other code here runs.
const TIEFFmpegApi& FF() { return *IEFFmpeg(); }

constexpr int kIOBufferSize = 1 << 16;
// What the container probe may read and how much stream time it may look at
// before it settles the streams' parameters.
constexpr int64_t kProbeBytes = int64_t(2) << 20;
constexpr int64_t kAnalyzeMicroseconds = int64_t(2) * AV_TIME_BASE;
constexpr int kMaxStreams = 32;
// Decoded bytes one stored byte may give for a single frame. A still scene
// codes its intra frame in a few kilobytes; small frames always pass (the
// shared allowance of IEPlausibleWork).
constexpr double kFrameMaxExpansion = 4096;
// Bytes the demuxer may pull through our stream in one operation, as a
// multiple of the file's size: enough for a scan and a few seeks, finite
// for a container whose structure sends the demuxer round in circles.
constexpr int64_t kReadPassesPerOperation = 6;
constexpr int64_t kReadSlackBytes = int64_t(8) << 20;
// Frame rates outside this range are taken as "not given": the delay is 0
// and frames are found by counting.
constexpr double kMinFramesPerSecond = 1e-3;
constexpr double kMaxFramesPerSecond = 1e4;
// Attempts to seek earlier when the key frame found lies after the frame
// asked for (containers without an index of key frames, like MPEG program
// streams, seek to a time, not to a key frame), before decoding from the
// start instead. The first step back is about one group of pictures of
// common MPEG files, then it doubles.
constexpr int kSeekAttempts = 5;
constexpr int64_t kSeekBackFrames = 16;
// A frame ahead of the last one decoded by at most this many frames is
// reached by decoding on, without a seek.
constexpr int64_t kDecodeOnFrames = 32;
// Consecutive packets the decoder may refuse before the frame is given up.
constexpr int kMaxBadPackets = 256;

// MPEG and ASF files up to this size have their packets counted at open
// (exact); larger ones take their duration at the frame rate.
constexpr int64_t kMaxCountedBytes = int64_t(256) << 20;

// An AVI chunk holds at least its 8-byte header, so a file cannot hold more
// frames than that allows; a forged count is cut to it.
constexpr int64_t kMinAVIFrameBytes = 8;

// The decoders of the codecs found in AVI, MPEG and ASF files that we take.
constexpr AVCodecID kVideoCodecs[] = {
    AV_CODEC_ID_RAWVIDEO,  AV_CODEC_ID_MSRLE,     AV_CODEC_ID_MSVIDEO1,   AV_CODEC_ID_CINEPAK,
    AV_CODEC_ID_INDEO2,    AV_CODEC_ID_INDEO3,    AV_CODEC_ID_INDEO4,     AV_CODEC_ID_INDEO5,
    AV_CODEC_ID_MJPEG,     AV_CODEC_ID_MPEG4,     AV_CODEC_ID_MSMPEG4V1,  AV_CODEC_ID_MSMPEG4V2,
    AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_H263,      AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
    AV_CODEC_ID_WMV1,      AV_CODEC_ID_WMV2,      AV_CODEC_ID_WMV3,       AV_CODEC_ID_VC1,
    AV_CODEC_ID_HUFFYUV,
};

bool AllowedCodec(AVCodecID id) { return std::find(std::begin(kVideoCodecs), std::end(kVideoCodecs), id) != std::end(kVideoCodecs); }

// "rawvideo,msrle,...": the names FFmpeg's whitelists take.
const std::string& CodecWhitelist() {
  static const std::string list = [] {
    std::string s;
    for (AVCodecID id : kVideoCodecs)
      if (const AVCodec* c = FF().avcodec_find_decoder(id)) s += (s.empty() ? "" : ",") + std::string(c->name);
    return s;
  }();
  return list;
}

// ------------------------------------------------------------ FFmpeg's log

// The last error FFmpeg logged on this thread, for the failure reason.
thread_local char tLastLogLine[160];

void OnLog(void*, int Level, const char* Format, va_list Args) {
  if (Level > AV_LOG_ERROR || !Format) return;
  char line[sizeof tLastLogLine];
  int prefix = 0;
  va_list copy;
  va_copy(copy, Args);
  const int n = FF().av_log_format_line2(nullptr, Level, Format, copy, line, int(sizeof line), &prefix);
  va_end(copy);
  if (n < 0) return;
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ')) line[--len] = 0;
  if (len > 0) std::memcpy(tLastLogLine, line, len + 1);
}

void ClearLog() { tLastLogLine[0] = 0; }
// " (what FFmpeg said)" when it said something.
std::string LogNote() { return tLastLogLine[0] ? std::string(" (") + tLastLogLine + ")" : std::string(); }

void InstallLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    FF().av_log_set_level(AV_LOG_QUIET);
    FF().av_log_set_callback(OnLog);
  });
}

// ------------------------------------------------------------ our stream

struct TVideoIO {
  TStream* Stream = nullptr;
  int64_t Start = 0;  // where the video starts in the stream
  int64_t Size = 0;   // bytes from there to the end
  int64_t Pos = 0;
  int64_t BytesRead = 0;  // in the current operation
  int64_t ReadLimit = 0;
  bool IOFailed = false;
  bool OverLimit = false;

  void BeginOperation() {
    BytesRead = 0;
    OverLimit = false;
    ReadLimit = Size * kReadPassesPerOperation + kReadSlackBytes;
  }
};

int OnRead(void* User, uint8_t* Buffer, int Count) {
  auto* io = static_cast<TVideoIO*>(User);
  try {
    if (io->BytesRead > io->ReadLimit) {
      io->OverLimit = true;
      return AVERROR_EXIT;
    }
    const int64_t want = std::min<int64_t>(Count, io->Size - io->Pos);
    if (want <= 0) return AVERROR_EOF;
    const int64_t got = io->Stream->ReadAt(io->Start + io->Pos, Buffer, want);
    if (got <= 0) return AVERROR_EOF;
    io->Pos += got;
    io->BytesRead += got;
    return int(got);
  } catch (...) {
    io->IOFailed = true;
    return AVERROR(EIO);
  }
}

int64_t OnSeek(void* User, int64_t Offset, int Whence) {
  auto* io = static_cast<TVideoIO*>(User);
  int64_t target;
  switch (Whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return io->Size;
    case SEEK_SET: target = Offset; break;
    case SEEK_CUR: target = io->Pos + Offset; break;
    case SEEK_END: target = io->Size + Offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  io->Pos = target;
  return target;
}

// The interrupt check FFmpeg runs in its loops: stop once this operation has
// read more than its share.
int OnInterrupt(void* User) {
  auto* io = static_cast<TVideoIO*>(User);
  if (io->BytesRead <= io->ReadLimit) return 0;
  io->OverLimit = true;
  return 1;
}

// No file, address or second container is ever opened on a file's behalf.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// ------------------------------------------------------------ bit depth

// The depth of the stream's own pixels: what a frame of that layout would be
// handed over as, by bits per sample and samples per pixel.
struct TDepth {
  int32_t Bits, Samples;
};
TDepth DepthOf(AVPixelFormat Format, int CodedBits) {
  switch (Format) {
    case AV_PIX_FMT_MONOWHITE:
    case AV_PIX_FMT_MONOBLACK: return {1, 1};
    case AV_PIX_FMT_PAL8: return {CodedBits == 1 || CodedBits == 2 || CodedBits == 4 ? CodedBits : 8, 1};
    case AV_PIX_FMT_GRAY8: return {8, 1};
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_RGB555BE:
    case AV_PIX_FMT_BGR555LE:
    case AV_PIX_FMT_BGR555BE: return {5, 3};
    default: return {8, 3};
  }
}

struct TFrameDeleter {
  void operator()(AVFrame* f) const { FF().av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

// ------------------------------------------------------------ the source

class TFFmpegVideo final : public TIEVideoSource {
public:
  TFFmpegVideo(TStream& Stream, std::unique_ptr<TStream> Owner, TIEVideoContainer Container)
      : fOwner(std::move(Owner)), fContainer(Container), fName(Container == ievcAVI ? "AVI" : "video") {
    fIO.Stream = &Stream;
  }
  ~TFFmpegVideo() override { CloseDemuxer(); FF().sws_freeContext(fScaler); }

  bool Open(TProgressRec& Progress);

  int32_t FrameCount() const override { return fFrameCount; }
  double FrameDelayTime() const override { return fRate.num > 0 ? 1000.0 * fRate.den / fRate.num : 0.0; }
  int32_t Width() const override { return fWidth; }
  int32_t Height() const override { return fHeight; }
  int32_t BitsPerSample() const override { return fDepth.Bits; }
  int32_t SamplesPerPixel() const override { return fDepth.Samples; }
  bool DecodeFrame(int32_t Index, TIEBitmap& Bitmap, TProgressRec& Progress) override;

private:
  enum class TScan { Found, Overshoot, Ended, Failed };

  // The source outlives its calls and each call brings its own record, so a
  // reader is made per failure. A read of the stream that failed is the
  // reason, whatever the step found.
  void Fail(TProgressRec& Progress, TIEReadErrorKind Kind, const std::string& What) {
    TIEReaderBase call(fName, Progress);
    if (fIO.IOFailed)
      call.Fail(iereIOError, "the stream could not be read");
    else
      call.Fail(Kind, What);
  }
  bool OpenDemuxer(TProgressRec& Progress);
  void CloseDemuxer();
  bool Restart(TProgressRec& Progress);
  bool CountFrames();
  int64_t TargetOf(int32_t Index) const;
  int64_t FrameTime(bool FromStart) const;
  void ResetDecoder();
  void ReadPalette(const AVCodecParameters& Par);
  TScan DecodeForward(int64_t Target, AVFrame* Out, bool FromStart);
  // Holds the frame just decoded for the next search.
  void Keep(int64_t Pos) {
    FF().av_frame_move_ref(fPending.get(), fFrame.get());
    fPendingPos = Pos;
    fHavePending = true;
  }
  bool ToBitmap(const AVFrame& Frame, TIEBitmap& Bitmap, TProgressRec& Progress);

  std::unique_ptr<TStream> fOwner;
  TIEVideoContainer fContainer;
  std::string fName;
  TVideoIO fIO;
  AVIOContext* fAVIO = nullptr;
  AVFormatContext* fFormat = nullptr;
  AVCodecContext* fCodec = nullptr;
  AVPacket* fPacket = nullptr;
  TFramePtr fFrame, fCandidate, fPending;
  SwsContext* fScaler = nullptr;
  int fStreamIndex = -1;
  AVCodecID fCodecId = AV_CODEC_ID_NONE;
  AVRational fTimeBase{0, 1};
  AVRational fRate{0, 1};  // frames per second; 0/1 when not usable
  int64_t fFirstTs = 0;    // the first frame's time, in the stream's time base
  int64_t fFrameTime = 0;  // one frame's time (0: no rate)
  int64_t fHalfFrame = 0;  // half a frame's time, the tolerance of a match
  std::vector<int64_t> fFrameTimes;  // every frame's time, in order, when the scan saw them all
  int32_t fFrameCount = 0;
  int32_t fWidth = 0, fHeight = 0;
  TDepth fDepth{8, 3};
  int64_t fMaxPixels = 0;

  // Decoder state: whether the demuxer stands where nothing was read yet,
  // whether frames coming out can be trusted (a key frame came after the
  // last seek), and where the last frame lay.
  bool fFresh = false;
  bool fReliable = false;
  bool fDraining = false;
  bool fHaveLast = false;
  int64_t fLastPos = 0;
  int64_t fOutputCount = 0;  // frames given out since the demuxer opened
  bool fHavePending = false, fHaveCandidate = false;
  // The palette a palette stream starts with, and whether the decoder still
  // has to be given it.
  std::vector<uint32_t> fPalette;
  bool fNeedPalette = false;
  int64_t fPendingPos = 0;
};

bool TFFmpegVideo::OpenDemuxer(TProgressRec& Progress) {
  fIO.Pos = 0;
  fIO.BeginOperation();
  ClearLog();
  auto* buffer = static_cast<uint8_t*>(FF().av_malloc(kIOBufferSize));
  if (buffer) fAVIO = FF().avio_alloc_context(buffer, kIOBufferSize, 0, &fIO, OnRead, nullptr, OnSeek);
  if (!fAVIO) {
    FF().av_free(buffer);
    Fail(Progress, iereOutOfMemory, "not enough memory for the demuxer");
    return false;
  }
  fFormat = FF().avformat_alloc_context();
  if (!fFormat) {
    Fail(Progress, iereOutOfMemory, "not enough memory for the demuxer");
    return false;
  }
  fFormat->pb = fAVIO;
  fFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  fFormat->io_open = RefuseOpen;
  fFormat->interrupt_callback = {OnInterrupt, &fIO};
  AVDictionary* options = nullptr;
  FF().av_dict_set(&options, "format_whitelist", fContainer == ievcAVI ? "avi" : "mpeg,mpegvideo,asf", 0);
  FF().av_dict_set(&options, "codec_whitelist", CodecWhitelist().c_str(), 0);
  FF().av_dict_set(&options, "protocol_whitelist", "none", 0);
  FF().av_dict_set_int(&options, "probesize", kProbeBytes, 0);
  FF().av_dict_set_int(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
  FF().av_dict_set_int(&options, "max_streams", kMaxStreams, 0);
  const AVInputFormat* forced = fContainer == ievcAVI ? FF().av_find_input_format("avi") : nullptr;
  int ret = FF().avformat_open_input(&fFormat, "", forced, &options);
  FF().av_dict_free(&options);
  if (ret < 0) {
    // avformat_open_input freed the context; the I/O context is ours.
    fFormat = nullptr;
    Fail(Progress, fIO.Pos >= fIO.Size ? iereTruncated : iereInvalid,
         std::string(fContainer == ievcAVI ? "not a readable AVI file" : "not a readable MPEG or Windows Media file") +
             LogNote());
    return false;
  }
  if (fContainer == ievcMedia && fFormat->iformat)
    fName = std::strcmp(fFormat->iformat->name, "asf") == 0 ? "WMV" : "MPEG";

  // Frame sizes the header declares are checked before any decoder
  // allocates for them; the decoders the probe opens get the same limit.
  for (unsigned i = 0; i < fFormat->nb_streams; ++i) {
    const AVCodecParameters* par = fFormat->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const double work = double(par->width) * double(par->height) * 4;
    if (!IEPlausibleWork(work, double(fIO.Size), kFrameMaxExpansion)) {
      Fail(Progress, iereInvalid,
           "a frame of " + std::to_string(par->width) + " x " + std::to_string(par->height) +
               " pixels is more than the file's data can hold");
      return false;
    }
  }
  std::vector<AVDictionary*> streamOptions(fFormat->nb_streams, nullptr);
  for (AVDictionary*& o : streamOptions) {
    FF().av_dict_set_int(&o, "max_pixels", fMaxPixels, 0);
    FF().av_dict_set_int(&o, "threads", 1, 0);
  }
  ret = FF().avformat_find_stream_info(fFormat, streamOptions.empty() ? nullptr : streamOptions.data());
  for (AVDictionary*& o : streamOptions) FF().av_dict_free(&o);
  if (ret < 0) {
    Fail(Progress, fIO.OverLimit ? iereInvalid : iereTruncated, "the streams could not be read" + LogNote());
    return false;
  }

  const int index = FF().av_find_best_stream(fFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    Fail(Progress, iereInvalid, "no video stream");
    return false;
  }
  AVStream* st = fFormat->streams[index];
  if (fStreamIndex >= 0 && (index != fStreamIndex || st->codecpar->codec_id != fCodecId)) {
    Fail(Progress, iereInvalid, "the video stream changed between two reads of the file");
    return false;
  }
  fStreamIndex = index;
  fCodecId = st->codecpar->codec_id;
  for (unsigned i = 0; i < fFormat->nb_streams; ++i)
    if (int(i) != index) fFormat->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* decoder = FF().avcodec_find_decoder(fCodecId);
  if (!decoder || !AllowedCodec(fCodecId)) {
    Fail(Progress, iereUnsupported, std::string("video coded as ") + FF().avcodec_get_name(fCodecId) + " is not supported");
    return false;
  }
  fCodec = FF().avcodec_alloc_context3(decoder);
  fPacket = FF().av_packet_alloc();
  if (!fCodec || !fPacket || FF().avcodec_parameters_to_context(fCodec, st->codecpar) < 0) {
    Fail(Progress, iereOutOfMemory, "not enough memory for the decoder");
    return false;
  }
  fCodec->thread_count = 1;
  fCodec->max_pixels = fMaxPixels;
  fCodec->pkt_timebase = st->time_base;
  AVDictionary* codecOptions = nullptr;
  FF().av_dict_set(&codecOptions, "codec_whitelist", CodecWhitelist().c_str(), 0);
  ret = FF().avcodec_open2(fCodec, decoder, &codecOptions);
  FF().av_dict_free(&codecOptions);
  if (ret < 0) {
    Fail(Progress, iereInvalid, "the video decoder refused the stream" + LogNote());
    return false;
  }
  fTimeBase = st->time_base;
  fFresh = true;
  ResetDecoder();
  fOutputCount = 0;
  return true;
}

void TFFmpegVideo::CloseDemuxer() {
  FF().avcodec_free_context(&fCodec);
  FF().av_packet_free(&fPacket);
  FF().avformat_close_input(&fFormat);
  if (fAVIO) FF().av_freep(&fAVIO->buffer);
  FF().avio_context_free(&fAVIO);
}

bool TFFmpegVideo::Restart(TProgressRec& Progress) {
  if (fFresh) return true;
  CloseDemuxer();
  return OpenDemuxer(Progress);
}

void TFFmpegVideo::ResetDecoder() {
  if (fCodec) FF().avcodec_flush_buffers(fCodec);
  fReliable = false;
  fDraining = false;
  fHaveLast = false;
  if (fCandidate) FF().av_frame_unref(fCandidate.get());
  if (fPending) FF().av_frame_unref(fPending.get());
  fHaveCandidate = fHavePending = false;
  fNeedPalette = !fPalette.empty();
}

// The demuxer hands a palette stream's colours to the decoder with the
// first packet it reads, which the stream probe has already taken; after a
// seek the decoder would paint with an empty palette. The colours are the
// tail of the format block (blue, green, red, unused); for bottom-up DIBs
// the demuxer appends the marker "BottomUp" and its zero after them.
void TFFmpegVideo::ReadPalette(const AVCodecParameters& Par) {
  static constexpr char kBottomUp[] = "BottomUp";
  fPalette.clear();
  int avail = Par.extradata ? Par.extradata_size : 0;
  if (avail >= int(sizeof kBottomUp) && std::memcmp(Par.extradata + avail - sizeof kBottomUp, kBottomUp, sizeof kBottomUp) == 0)
    avail -= int(sizeof kBottomUp);
  if (Par.bits_per_coded_sample < 1 || Par.bits_per_coded_sample > 8 || avail < 4) return;
  const int size = std::min((1 << Par.bits_per_coded_sample) * 4, avail) / 4 * 4;
  const uint8_t* src = Par.extradata + avail - size;
  fPalette.assign(AVPALETTE_COUNT, 0xFF000000u);
  for (int i = 0; i < size / 4; ++i)
    fPalette[size_t(i)] = 0xFF000000u | uint32_t(src[4 * i]) | uint32_t(src[4 * i + 1]) << 8 | uint32_t(src[4 * i + 2]) << 16;
  fNeedPalette = true;
}

bool TFFmpegVideo::Open(TProgressRec& Progress) {
  InstallLog();
  fFrame.reset(FF().av_frame_alloc());
  fCandidate.reset(FF().av_frame_alloc());
  fPending.reset(FF().av_frame_alloc());
  if (!fFrame || !fCandidate || !fPending) {
    Fail(Progress, iereOutOfMemory, "not enough memory for the decoder");
    return false;
  }
  try {
    fIO.Start = fIO.Stream->Position();
    fIO.Size = std::max<int64_t>(0, fIO.Stream->Size() - fIO.Start);
  } catch (...) {
    fIO.IOFailed = true;
  }
  if (fIO.IOFailed || fIO.Size == 0) {
    Fail(Progress, iereTruncated, "the file is empty");
    return false;
  }
  const double allowed = std::max(double(kIETrustedWorkBytes), double(fIO.Size) * kFrameMaxExpansion) / 4;
  fMaxPixels = int64_t(std::min(allowed, double(INT32_MAX)));
  if (!OpenDemuxer(Progress)) return false;

  AVStream* st = fFormat->streams[fStreamIndex];
  fWidth = st->codecpar->width;
  fHeight = st->codecpar->height;
  if (fWidth <= 0 || fHeight <= 0) {
    Fail(Progress, iereInvalid, "the video stream gives no frame size");
    return false;
  }
  fDepth = DepthOf(AVPixelFormat(st->codecpar->format), st->codecpar->bits_per_coded_sample);
  ReadPalette(*st->codecpar);

  AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  const double fps = rate.den > 0 ? double(rate.num) / rate.den : 0.0;
  if (std::isfinite(fps) && fps >= kMinFramesPerSecond && fps <= kMaxFramesPerSecond && fTimeBase.num > 0 &&
      fTimeBase.den > 0)
    fRate = rate;
  fFirstTs = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (fRate.num > 0) fFrameTime = FF().av_rescale_q(1, av_inv_q(fRate), fTimeBase);
  fHalfFrame = fFrameTime / 2;

  int64_t count = 0;
  if (fContainer == ievcAVI) {
    // The header's count, or the index's when it lists more chunks; never
    // more than the bytes can hold.
    count = std::max<int64_t>(FF().avformat_index_get_entries_count(st), st->nb_frames);
    count = std::min(count, fIO.Size / kMinAVIFrameBytes);
  } else if (fIO.Size > kMaxCountedBytes && fRate.num > 0 && fFormat->duration > 0) {
    // Too large to read through at open: the duration at the frame rate.
    count = FF().av_rescale_rnd(fFormat->duration, fRate.num, int64_t(fRate.den) * AV_TIME_BASE, AV_ROUND_NEAR_INF);
  } else {
    // Program streams and ASF declare no count: the packets are counted,
    // and their times kept when every one has its own.
    if (!CountFrames()) {
      Fail(Progress, iereInvalid, "the file's packets could not be counted" + LogNote());
      return false;
    }
    count = int64_t(fFrameTimes.size());
    if (!fFrameTimes.empty() && fFrameTimes.front() == AV_NOPTS_VALUE) fFrameTimes.clear();
    if (!fFrameTimes.empty()) fFirstTs = fFrameTimes.front();
    if (!Restart(Progress)) return false;
  }
  if (count <= 0) {
    Fail(Progress, iereTruncated, "the video stream holds no frame");
    return false;
  }
  fFrameCount = int32_t(std::min<int64_t>(count, INT32_MAX));
  return true;
}

// Reads every packet of the video stream once. The count is the frame
// count; the times, sorted, are the frames' presentation times when every
// packet carried one (the first entry is AV_NOPTS_VALUE when one did not).
bool TFFmpegVideo::CountFrames() {
  fFresh = false;
  fIO.BeginOperation();
  std::vector<int64_t> times;
  bool complete = true;
  for (int64_t reads = 0; reads <= fIO.Size + 1024; ++reads) {
    const int ret = FF().av_read_frame(fFormat, fPacket);
    if (ret < 0) {
      if (fIO.OverLimit || fIO.IOFailed) return false;
      break;
    }
    if (fPacket->stream_index == fStreamIndex) {
      const int64_t t = fPacket->pts != AV_NOPTS_VALUE ? fPacket->pts : AV_NOPTS_VALUE;
      if (t == AV_NOPTS_VALUE) complete = false;
      times.push_back(t);
    }
    FF().av_packet_unref(fPacket);
  }
  if (complete) {
    std::sort(times.begin(), times.end());
  } else if (!times.empty()) {
    times.front() = AV_NOPTS_VALUE;
  }
  fFrameTimes = std::move(times);
  return true;
}

// Where frame Index lies: its own time when the scan saw every frame's time,
// else the first frame's time plus Index frame durations (computed from the
// index each time, so no error accumulates). Without a frame rate: Index
// itself, a count of frames from the start.
int64_t TFFmpegVideo::TargetOf(int32_t Index) const {
  if (!fFrameTimes.empty() && size_t(Index) < fFrameTimes.size()) return fFrameTimes[size_t(Index)];
  if (fRate.num > 0) return fFirstTs + FF().av_rescale_q(Index, av_inv_q(fRate), fTimeBase);
  return Index;
}

// The time of the frame just decoded. AVI stores decode order only: the
// times the demuxer gives are decode positions, which run ahead of the
// display positions by the frames the decoder holds back for reordering. A
// frame without a time, or with one that does not move on, follows the last
// one by a frame; the first frame from the start without a time is the
// first.
int64_t TFFmpegVideo::FrameTime(bool FromStart) const {
  int64_t t;
  if (fContainer == ievcAVI) {
    t = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts : fFrame->pkt_dts;
    if (t != AV_NOPTS_VALUE) t -= int64_t(std::max(fCodec->has_b_frames, 0)) * fFrameTime;
  } else {
    t = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts : fFrame->best_effort_timestamp;
  }
  if (fHaveLast && (t == AV_NOPTS_VALUE || t <= fLastPos)) return fLastPos + std::max<int64_t>(fFrameTime, 1);
  if (t == AV_NOPTS_VALUE && FromStart) return fFirstTs;
  return t;
}

// Decodes on from where the demuxer stands until the frame shown at Target:
// the frame whose time is within half a frame of it, or else the last one
// before it. Frames between a seek and the next key frame are not trusted.
TFFmpegVideo::TScan TFFmpegVideo::DecodeForward(int64_t Target, AVFrame* Out, bool FromStart) {
  const bool counting = fRate.num <= 0 && fFrameTimes.empty();
  const int64_t tolerance = counting ? 0 : fHalfFrame;
  fIO.BeginOperation();
  int badPackets = 0;
  const int64_t maxReads = fIO.Size + 1024;
  int64_t reads = 0;
  for (;;) {
    int ret;
    int64_t pos = 0;
    if (fHavePending) {
      // The frame that ended the last search comes first.
      FF().av_frame_move_ref(fFrame.get(), fPending.get());
      fHavePending = false;
      pos = fPendingPos;
      ret = 0;
    } else {
      ret = FF().avcodec_receive_frame(fCodec, fFrame.get());
      if (ret == 0) {
        pos = counting ? fOutputCount++ : FrameTime(FromStart);
        if (pos == AV_NOPTS_VALUE) {
          FF().av_frame_unref(fFrame.get());
          continue;
        }
      }
    }
    if (ret == 0) {
      if (!fReliable) {
        if (!fFrame->key_frame && fFrame->pict_type != AV_PICTURE_TYPE_I) {
          FF().av_frame_unref(fFrame.get());
          continue;
        }
        fReliable = true;
        if (pos > Target + tolerance) {
          Keep(pos);
          return TScan::Overshoot;
        }
      }
      fHaveLast = true;
      fLastPos = pos;
      if (pos > Target + tolerance) {
        // Past the time asked for: the frame on show then is the one before.
        // From the start, a first frame later than the time is still the
        // first frame there is.
        if (!fHaveCandidate && !FromStart) {
          Keep(pos);
          return TScan::Overshoot;
        }
        if (!fHaveCandidate) {
          FF().av_frame_move_ref(Out, fFrame.get());
          return TScan::Found;
        }
        Keep(pos);
        FF().av_frame_move_ref(Out, fCandidate.get());
        fHaveCandidate = false;
        return TScan::Found;
      }
      if (pos >= Target - tolerance) {
        FF().av_frame_unref(fCandidate.get());
        fHaveCandidate = false;
        FF().av_frame_move_ref(Out, fFrame.get());
        return TScan::Found;
      }
      FF().av_frame_unref(fCandidate.get());
      FF().av_frame_move_ref(fCandidate.get(), fFrame.get());
      fHaveCandidate = true;
      continue;
    }
    // Without a key frame since the seek, the seek landed too late.
    if (ret == AVERROR_EOF) return fReliable ? TScan::Ended : TScan::Overshoot;
    if (ret != AVERROR(EAGAIN)) {
      // A frame the decoder could not make; later ones may still come.
      if (++badPackets > kMaxBadPackets) return TScan::Failed;
      continue;
    }
    if (fDraining) return fReliable ? TScan::Ended : TScan::Overshoot;
    if (++reads > maxReads) return TScan::Failed;
    fFresh = false;
    ret = FF().av_read_frame(fFormat, fPacket);
    if (ret < 0) {
      if (fIO.OverLimit || fIO.IOFailed) return TScan::Failed;
      fDraining = true;
      FF().avcodec_send_packet(fCodec, nullptr);
      continue;
    }
    if (fPacket->stream_index == fStreamIndex) {
      if (fNeedPalette && !FF().av_packet_get_side_data(fPacket, AV_PKT_DATA_PALETTE, nullptr)) {
        if (uint8_t* pal = FF().av_packet_new_side_data(fPacket, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE))
          std::memcpy(pal, fPalette.data(), AVPALETTE_SIZE);
      }
      fNeedPalette = false;
      ret = FF().avcodec_send_packet(fCodec, fPacket);
      if (ret < 0 && ret != AVERROR(EAGAIN)) {
        if (++badPackets > kMaxBadPackets) {
          FF().av_packet_unref(fPacket);
          return TScan::Failed;
        }
      } else {
        badPackets = 0;
      }
    }
    FF().av_packet_unref(fPacket);
  }
}

bool TFFmpegVideo::DecodeFrame(int32_t Index, TIEBitmap& Bitmap, TProgressRec& Progress) {
  if (Index < 0 || Index >= fFrameCount) {
    Fail(Progress, iereInvalid,
         "there is no frame " + std::to_string(Index) + "; the video has " + std::to_string(fFrameCount));
    return false;
  }
  if (!fFormat && !Restart(Progress)) return false;
  ClearLog();
  const bool counting = fRate.num <= 0 && fFrameTimes.empty();
  const int64_t target = TargetOf(Index);
  TFramePtr found(FF().av_frame_alloc());
  if (!found) {
    Fail(Progress, iereOutOfMemory, "not enough memory for a frame");
    return false;
  }
  TScan scan = TScan::Overshoot;
  const int64_t step = fRate.num > 0 ? FF().av_rescale_q(kDecodeOnFrames, av_inv_q(fRate), fTimeBase) : kDecodeOnFrames;
  const int64_t back = fRate.num > 0 ? FF().av_rescale_q(kSeekBackFrames, av_inv_q(fRate), fTimeBase) : kSeekBackFrames;
  // A frame a little ahead of the last one: decode on.
  if (fReliable && fHaveLast && target > fLastPos && target - fLastPos <= step)
    scan = DecodeForward(target, found.get(), false);
  if (scan != TScan::Found && !counting && Index > 0) {
    int64_t seekTo = target;
    for (int attempt = 0; attempt < kSeekAttempts && scan != TScan::Found; ++attempt) {
      if (FF().av_seek_frame(fFormat, fStreamIndex, seekTo, AVSEEK_FLAG_BACKWARD) < 0) break;
      fFresh = false;
      ResetDecoder();
      scan = DecodeForward(target, found.get(), false);
      if (scan != TScan::Overshoot) break;
      seekTo = target - back * (int64_t(1) << attempt);
    }
  }
  if (scan != TScan::Found) {
    // From the first frame: always right, at the cost of decoding everything before.
    ResetDecoder();
    if (!Restart(Progress)) return false;
    fReliable = true;
    scan = DecodeForward(target, found.get(), true);
  }
  if (scan != TScan::Found) {
    if (scan == TScan::Ended)
      Fail(Progress, iereTruncated, "the file ends before frame " + std::to_string(Index) + LogNote());
    else
      Fail(Progress, iereInvalid, "frame " + std::to_string(Index) + " could not be decoded" + LogNote());
    CloseDemuxer();
    fFresh = false;
    ResetDecoder();
    return false;
  }
  return ToBitmap(*found, Bitmap, Progress);
}

// The frame as blue-green-red rows, through a scaler kept between frames.
bool TFFmpegVideo::ToBitmap(const AVFrame& Frame, TIEBitmap& Bitmap, TProgressRec& Progress) {
  const int w = Frame.width, h = Frame.height;
  if (w <= 0 || h <= 0 || int64_t(w) * h > fMaxPixels) {
    Fail(Progress, iereInvalid, "the decoder gave a frame of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    return false;
  }
  const AVPixelFormat format = AVPixelFormat(Frame.format);
  fScaler = FF().sws_getCachedContext(fScaler, w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!fScaler) {
    Fail(Progress, iereUnsupported, std::string("frames of pixel format ") + (FF().av_get_pix_fmt_name(format) ? FF().av_get_pix_fmt_name(format) : "?") +
                                        " cannot be converted");
    return false;
  }
  const int stride = FFALIGN(w * 3, 64);
  std::unique_ptr<uint8_t, decltype(&::av_free)> rows(static_cast<uint8_t*>(FF().av_malloc(size_t(stride) * size_t(h))), FF().av_free);
  if (!rows) {
    Fail(Progress, iereOutOfMemory, "not enough memory for a frame");
    return false;
  }
  uint8_t* dst[4] = {rows.get(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (FF().sws_scale(fScaler, Frame.data, Frame.linesize, 0, h, dst, dstStride) != h) {
    Fail(Progress, iereInvalid, "the frame could not be converted" + LogNote());
    return false;
  }
  fDepth = DepthOf(format, fCodec ? fCodec->bits_per_coded_sample : 0);
  if (!IEAllocatePlausible(Bitmap, w, h, ie24RGB, double(fIO.Size), kFrameMaxExpansion, Progress, fName)) return false;
  for (int y = 0; y < h; ++y) std::memcpy(Bitmap.GetScanLine(y), rows.get() + size_t(y) * size_t(stride), size_t(w) * 3);
  return true;
}

// ------------------------------------------------------------ AVI by content

bool TestAVI(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

// A stream the pipeline found to be AVI by content: frame ImageIndex of it.
void ReadAVIStream(TIEReaderCall& Call) {
  std::unique_ptr<TIEVideoSource> video = IEOpenVideo(Call.Stream, nullptr, ievcAVI, Call.Progress);
  if (!video) return;
  if (!Call.Preview && !video->DecodeFrame(Call.Params.ImageIndex(), *Call.Bitmap, Call.Progress)) return;
  IEApplyVideoParams(*video, Call.Params, ievcAVI, Call.Preview ? nullptr : Call.Bitmap);
}

}  // namespace

std::unique_ptr<TIEVideoSource> IEOpenFFmpegVideo(TStream& Stream, std::unique_ptr<TStream> Owner,
                                                  TIEVideoContainer Container, TProgressRec& Progress) {
  std::string why;
  if (!IEFFmpeg(&why)) {
    TIEReaderBase(Container == ievcAVI ? "AVI" : "video", Progress).Fail(iereUnsupported, why);
    return nullptr;
  }
  InstallLog();
  auto video = std::make_unique<TFFmpegVideo>(Stream, std::move(Owner), Container);
  if (!video->Open(Progress)) return nullptr;
  return video;
}

// FFmpeg itself is loaded by the first video opened, not here.
void IERegisterVideoDecoder() { IESetVideoOpener(IEOpenFFmpegVideo); }

// Chosen by the extension ".avi" and by content; it has no registry row.
// Video files have no registry row: file loads find them by these
// extensions and read frame ImageIndex through the video source.
const TIEFormatDescriptor IEAVIFormat = {
    .FileType = ftAVI, .FullName = "AVI video", .ShortName = "AVI", .Extensions = "AVI", .Registered = false,
    .Detect = {TestAVI}, .Read = ReadAVIStream,
    .Pipeline = {.VideoFile = true, .VideoContainer = ievcAVI, .ExtensionDecides = true},
    .FrameDelay = [](const TIOParamsVals& p) { return ie::RoundToInt32(p.AVI_FrameDelayTime()); },
    .Dialog = {.Caption = "Video for Windows", .Common = "*.avi"}};
const TIEFormatDescriptor IEMPEGFormat = {
    .FileType = ftMPEG, .FullName = "MPEG video", .ShortName = "MPEG", .Extensions = "MPE;MPG;MPEG",
    .Registered = false, .Pipeline = {.VideoFile = true, .VideoContainer = ievcMedia},
    .FrameDelay = [](const TIOParamsVals& p) { return ie::RoundToInt32(p.MEDIAFILE_FrameDelayTime()); },
    .Dialog = {.Caption = "MPEG", .Patterns = "*.mpeg;*.mpg", .Common = "*.mpg"}};
const TIEFormatDescriptor IEWMVFormat = {
    .FileType = ftWMV, .FullName = "Windows Media video", .ShortName = "WMV", .Extensions = "WMV",
    .Registered = false, .Pipeline = {.VideoFile = true, .VideoContainer = ievcMedia},
    .FrameDelay = [](const TIOParamsVals& p) { return ie::RoundToInt32(p.MEDIAFILE_FrameDelayTime()); },
    .Dialog = {.Caption = "Windows Media Video", .Common = "*.wmv"}};

bool DetectAVI(TStream& Stream) { return IERunContentTest(Stream, TestAVI); }
