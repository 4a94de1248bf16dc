#pragma once
// FFmpeg, loaded on the first video a program opens. Linked at start-up,
// FFmpeg's libraries and theirs (over a hundred shared objects) cost every
// process of the project tens of milliseconds before main, whether it ever
// reads a video or not; the functions the video reader calls are looked up
// here instead, once.
#include <string>

#include "ielazylib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// The functions the reader calls, by name (a table: adding one is one line).
#define IE_FFMPEG_FUNCTIONS(X)                                                                               \
  X(av_dict_free) X(av_dict_set) X(av_dict_set_int) X(av_frame_alloc) X(av_frame_free) X(av_frame_move_ref)   \
  X(av_frame_unref) X(av_free) X(av_freep) X(av_get_pix_fmt_name) X(av_log_format_line2)                      \
  X(av_log_set_callback) X(av_log_set_level) X(av_malloc) X(av_rescale_q) X(av_rescale_rnd)                   \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_get_side_data) X(av_packet_new_side_data)                  \
  X(av_packet_unref) X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_flush_buffers)               \
  X(avcodec_free_context) X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context)               \
  X(avcodec_receive_frame) X(avcodec_send_packet) X(av_find_best_stream) X(av_find_input_format)              \
  X(av_read_frame) X(av_seek_frame) X(avformat_alloc_context) X(avformat_close_input)                         \
  X(avformat_find_stream_info) X(avformat_index_get_entries_count) X(avformat_open_input)                     \
  X(avio_alloc_context) X(avio_context_free) X(sws_freeContext) X(sws_getCachedContext) X(sws_scale)

IE_LAZY_TABLE(TIEFFmpegApi, IE_FFMPEG_FUNCTIONS)

// The functions, loaded on the first call (thread-safe); nullptr with the
// reason in Why when a library or a function is missing.
const TIEFFmpegApi* IEFFmpeg(std::string* Why = nullptr);
