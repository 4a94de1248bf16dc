#pragma once
// The libjpeg boundary of the JPEG reader: one decompression context with our
// stream source and error handling, and the library calls that can fail.
//
// libjpeg is C and reports a fatal error by calling error_exit, which must not
// return. Ours longjmps back into a small trampoline around the library call
// (a frame that owns nothing with a destructor); the trampoline reports the
// failure and the context raises EIEJpegException on the C++ side. No C++
// exception ever crosses a libjpeg frame.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

class TStream;

// Size of the source manager's read buffer.
constexpr int32_t kJPEGInputBufferSize = 65536;

// libjpeg's error manager plus what our routines need. pub stays first: the
// library only knows a jpeg_error_mgr* and we cast back from it.
struct TIEJpegErrorMgr {
  jpeg_error_mgr pub;
  bool* Aborting = nullptr;     // set on a fatal error; nullptr to leave no trace
  std::jmp_buf* Jump = nullptr;  // the trampoline currently running a library call
};

// libjpeg's source manager reading from a TStream. pub stays first.
struct TIEJpegSourceMgr {
  jpeg_source_mgr pub;
  TStream* Stream = nullptr;
  bool StartOfFile = false;
  bool InputEnded = false;  // the stream ran out and an end-of-image marker was made up
  bool* Aborting = nullptr;
  JOCTET* Buffer = nullptr;  // kJPEGInputBufferSize bytes, owned by the context
};

// What one decompression may cost, and what it has cost so far. The
// library reaches it through the decompression object's client_data.
struct TIEJpegLimits {
  // Saved marker segments beyond this many are skipped unsaved (real files
  // carry a few dozen; thousands are a forgery that costs time to keep).
  static constexpr unsigned kMaxSavedMarkers = 4096;
  // Scans beyond this many end the read (real encoders write about ten).
  static constexpr int kMaxScans = 300;
  unsigned SavedMarkers = 0;
  jpeg_saved_marker_ptr Tail = nullptr;  // the last saved marker we know of
  bool ScanLimitHit = false;
};

// One decompression object with its managers and input buffer, created and
// destroyed with this object. Each library call below raises EIEJpegException
// (with the library's message text) when libjpeg reports a fatal error; the
// object may then only be destroyed.
class TIEJpegContext {
public:
  // Aborting: the flag the error and source managers set (may be nullptr).
  explicit TIEJpegContext(bool* Aborting);
  ~TIEJpegContext();
  TIEJpegContext(const TIEJpegContext&) = delete;
  TIEJpegContext& operator=(const TIEJpegContext&) = delete;

  jpeg_decompress_struct& Info() { return fInfo; }
  const jpeg_decompress_struct& Info() const { return fInfo; }

  // Makes Stream the library's input from its current position. Bytes still
  // buffered from an earlier stream are dropped.
  void AttachStream(TStream& Stream);
  // Reads on from Stream, which must go on with the same bytes from the
  // position the current stream has reached; what is buffered is kept.
  void SwitchStream(TStream& Stream);

  int ReadHeader(bool RequireImage);
  void SaveMarkers(int MarkerCode, unsigned LengthLimit);
  void StartDecompress();
  JDIMENSION ReadScanlines(JSAMPARRAY Rows, JDIMENSION MaxLines);
  // Passes over Lines output rows, entropy decoding only where it can.
  JDIMENSION SkipScanlines(JDIMENSION Lines);
  void FinishDecompress();
  // Ends a decompression without reading the rest of the data (cannot fail).
  void AbortDecompress() { jpeg_abort_decompress(&fInfo); }

  // The error manager's abort pointer; cleared before the final read so that a
  // stop after fewer rows than the image has passes silently.
  void SetAbortPointer(bool* Aborting) { fErr.Aborting = Aborting; }
  int32_t WarningCount() const { return int32_t(fErr.pub.num_warnings); }
  // Whether the input stream ended before the library was done with it.
  bool InputEnded() const { return fSrc && fSrc->InputEnded; }
  // Whether the read ended at the scan limit.
  bool ScanLimitHit() const { return fLimits.ScanLimitHit; }
  // Whether the library ran out of the memory it may use.
  bool MemoryLimitHit() const { return fErr.pub.msg_code == JERR_NO_BACKING_STORE; }
  // Code of the last message the library issued (error, warning or trace).
  int32_t LastMessageCode() const { return fErr.pub.msg_code; }

private:
  [[noreturn]] void RaiseLastError() const;

  jpeg_decompress_struct fInfo{};
  TIEJpegErrorMgr fErr{};
  std::unique_ptr<TIEJpegSourceMgr> fSrc;
  std::unique_ptr<JOCTET[]> fBuffer;
  bool* fAborting;  // the source manager's, kept when the error manager's is cleared
  bool fCreated = false;
  TIEJpegLimits fLimits;
  jpeg_progress_mgr fMonitor{};
};

// The text of a libjpeg message code as the library's table has it, with its
// parameters not filled in; "Corrupted" for a code outside the table.
const char* IEJpegMessageText(const jpeg_error_mgr& Err, int Code);
