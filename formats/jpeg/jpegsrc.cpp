#include "jpeg/jpegsrc.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "iestreams.h"

namespace {

TIEJpegErrorMgr* ErrorMgr(j_common_ptr cinfo) { return reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err); }
TIEJpegSourceMgr* SourceMgr(j_decompress_ptr cinfo) { return reinterpret_cast<TIEJpegSourceMgr*>(cinfo->src); }

// ------------------------------------------------------------ error manager

void ErrorExit(j_common_ptr cinfo) {
  TIEJpegErrorMgr* err = ErrorMgr(cinfo);
  if (err->Aborting) *err->Aborting = true;
  // "Application transferred too few scanlines": the library may carry on,
  // which is what a read stopped early by MaxRows or a missing row needs.
  if (err->pub.msg_code == JERR_TOO_LITTLE_DATA) return;
  if (err->Jump) std::longjmp(*err->Jump, 1);
  // Every library call that can fail runs inside a trampoline; returning here
  // would let libjpeg continue on a state it declared broken.
  std::abort();
}

void EmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) ++cinfo->err->num_warnings;  // trace levels (0 and up) are ignored
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char*) {}

void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// ----------------------------------------------------------- source manager

void InitSource(j_decompress_ptr cinfo) { SourceMgr(cinfo)->StartOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TIEJpegSourceMgr* src = SourceMgr(cinfo);
  int64_t got = 0;
  try {
    got = src->Stream ? src->Stream->Read(src->Buffer, kJPEGInputBufferSize) : 0;
  } catch (...) {
    // A C++ exception must not unwind through libjpeg: a failing read is an end of data.
    got = 0;
  }
  if (got <= 0) {
    if (src->StartOfFile && src->Aborting) *src->Aborting = true;
    src->InputEnded = true;
    // An inserted end-of-image marker lets the library finish what it has:
    // a truncated scan decodes the missing rows from the coefficients so far.
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->Buffer;
  src->pub.bytes_in_buffer = size_t(got);
  src->StartOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  TIEJpegSourceMgr* src = SourceMgr(cinfo);
  while (num_bytes > long(src->pub.bytes_in_buffer)) {
    num_bytes -= long(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);  // never suspends; at the end it supplies two bytes
  }
  src->pub.next_input_byte += num_bytes;
  src->pub.bytes_in_buffer -= size_t(num_bytes);
}

void TermSource(j_decompress_ptr) {}

// --------------------------------------------------------------- trampoline
// Runs one library call under its own setjmp and answers false when the
// library reported a fatal error. The setjmp sits in this frame, which stays
// alive for the whole call; the frames the longjmp from ErrorExit passes over
// are the library's and the lambda's, and the lambda may own nothing with a
// destructor, so no C++ object is left half-alive.
template <class Call>
bool Guarded(j_decompress_ptr cinfo, Call call) {
  static_assert(std::is_trivially_destructible_v<Call>, "a longjmp would skip its destructor");
  TIEJpegErrorMgr* err = ErrorMgr(reinterpret_cast<j_common_ptr>(cinfo));
  std::jmp_buf jump;
  err->Jump = &jump;
  if (setjmp(jump)) {
    err->Jump = nullptr;
    return false;
  }
  call();
  err->Jump = nullptr;
  return true;
}

// The fields the library takes from JFIF (APP0) and Adobe (APP14) segments,
// read as it reads them when it saves those segments itself; ours are
// appended in constant time, the library's by walking the whole list.
void ExamineJFIFAndAdobe(j_decompress_ptr cinfo, int Marker, const JOCTET* d, unsigned n) {
  if (Marker == JPEG_APP0 && n >= 14 && std::memcmp(d, "JFIF", 5) == 0) {
    cinfo->saw_JFIF_marker = TRUE;
    cinfo->JFIF_major_version = d[5];
    cinfo->JFIF_minor_version = d[6];
    cinfo->density_unit = d[7];
    cinfo->X_density = UINT16((d[8] << 8) + d[9]);
    cinfo->Y_density = UINT16((d[10] << 8) + d[11]);
    if (d[5] != 1 && d[5] != 2) WARNMS2(cinfo, JWRN_JFIF_MAJOR, d[5], d[6]);
  } else if (Marker == JPEG_APP0 + 14 && n >= 12 && std::memcmp(d, "Adobe", 5) == 0) {
    cinfo->saw_Adobe_marker = TRUE;
    cinfo->Adobe_transform = d[11];
  }
}

// The library copies a payload it saves one byte at a time; a camera's EXIF
// block of 10 to 60 KB then costs more than all the rest of the header. This
// processor keeps the payload whole, as jpeg_save_markers with the limit
// 65535 does, copying each buffered run at once. It runs inside the
// library's frames (an allocation failure jumps out of it), so it holds
// nothing that needs a destructor. Our source never suspends.
boolean SaveWholeMarker(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  unsigned length = 0;
  for (int k = 0; k < 2; ++k) {
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return FALSE;
    length = length << 8 | *src->next_input_byte++;
    --src->bytes_in_buffer;
  }
  // A length word below 2 covers no payload: nothing is kept.
  if (length < 2) return TRUE;
  length -= 2;
  auto* limits = static_cast<TIEJpegLimits*>(cinfo->client_data);
  if (limits->SavedMarkers >= TIEJpegLimits::kMaxSavedMarkers) {
    (*src->skip_input_data)(cinfo, long(length));
    return TRUE;
  }
  auto* m = static_cast<jpeg_saved_marker_ptr>((*cinfo->mem->alloc_large)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(jpeg_marker_struct) + length));
  m->next = nullptr;
  m->marker = static_cast<UINT8>(cinfo->unread_marker);
  m->original_length = length;
  m->data_length = length;
  m->data = reinterpret_cast<JOCTET*>(m + 1);
  unsigned done = 0;
  while (done < length) {
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return FALSE;
    const size_t n = std::min<size_t>(src->bytes_in_buffer, length - done);
    std::memcpy(m->data + done, src->next_input_byte, n);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
    done += unsigned(n);
  }
  // Appended behind the last marker we saved: the library's own APP0 and
  // APP14 segments may stand after it, so the walk goes on from there, each
  // marker passed over once.

  jpeg_saved_marker_ptr* tail = limits->Tail ? &limits->Tail->next : &cinfo->marker_list;
  while (*tail) tail = &(*tail)->next;
  *tail = m;
  limits->Tail = m;
  ++limits->SavedMarkers;
  ExamineJFIFAndAdobe(cinfo, m->marker, m->data, length);
  return TRUE;
}

// Ends a read whose scans go on beyond any real encoder's: each scan of a
// progressive image is decoded over the whole image again.
void MonitorScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor == FALSE) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* limits = static_cast<TIEJpegLimits*>(cinfo->client_data);
  if (d->input_scan_number <= TIEJpegLimits::kMaxScans) return;
  limits->ScanLimitHit = true;
  cinfo->err->msg_code = JERR_NOTIMPL;
  (*cinfo->err->error_exit)(cinfo);
}


}  // namespace

const char* IEJpegMessageText(const jpeg_error_mgr& Err, int Code) {
  if (Err.jpeg_message_table && Code >= 0 && Code <= Err.last_jpeg_message) {
    const char* text = Err.jpeg_message_table[Code];
    if (text) return text;
  }
  return "Corrupted";
}

// ------------------------------------------------------------------ context

TIEJpegContext::TIEJpegContext(bool* Aborting) : fAborting(Aborting) {
  fInfo.err = jpeg_std_error(&fErr.pub);
  fErr.pub.error_exit = ErrorExit;
  fErr.pub.emit_message = EmitMessage;
  fErr.pub.output_message = OutputMessage;
  fErr.pub.format_message = FormatMessage;
  fErr.pub.reset_error_mgr = ResetErrorMgr;
  fErr.Aborting = Aborting;
  if (!Guarded(&fInfo, [this] { jpeg_create_decompress(&fInfo); })) RaiseLastError();
  fCreated = true;
  fInfo.client_data = &fLimits;
  fMonitor.progress_monitor = MonitorScans;
  fInfo.progress = &fMonitor;
  // The library's large buffers (a progressive image's coefficients) stay
  // within half the machine's memory; past it the read fails as out of
  // memory instead of driving the machine into swap.
  if (const int64_t phys = IEPhysicalMemory(); phys > 0) fInfo.mem->max_memory_to_use = long(phys / 2);
}

TIEJpegContext::~TIEJpegContext() {
  if (fCreated) jpeg_destroy_decompress(&fInfo);
}

void TIEJpegContext::AttachStream(TStream& Stream) {
  if (!fSrc) {
    fSrc = std::make_unique<TIEJpegSourceMgr>();
    fBuffer = std::make_unique_for_overwrite<JOCTET[]>(kJPEGInputBufferSize);
    fSrc->Buffer = fBuffer.get();
    fSrc->pub.init_source = InitSource;
    fSrc->pub.fill_input_buffer = FillInputBuffer;
    fSrc->pub.skip_input_data = SkipInputData;
    fSrc->pub.resync_to_restart = jpeg_resync_to_restart;
    fSrc->pub.term_source = TermSource;
  }
  fSrc->Stream = &Stream;
  fSrc->Aborting = fAborting;
  fSrc->pub.next_input_byte = nullptr;
  fSrc->pub.bytes_in_buffer = 0;
  fInfo.src = &fSrc->pub;
}

void TIEJpegContext::SwitchStream(TStream& Stream) {
  if (fSrc) fSrc->Stream = &Stream;
}

void TIEJpegContext::RaiseLastError() const {
  throw EIEJpegException(IEJpegMessageText(fErr.pub, fErr.pub.msg_code));
}

int TIEJpegContext::ReadHeader(bool RequireImage) {
  int result = 0;
  if (!Guarded(&fInfo, [&] { result = jpeg_read_header(&fInfo, RequireImage ? TRUE : FALSE); })) RaiseLastError();
  return result;
}

void TIEJpegContext::SaveMarkers(int MarkerCode, unsigned LengthLimit) {
  if (!Guarded(&fInfo, [&] { jpeg_save_markers(&fInfo, MarkerCode, LengthLimit); })) RaiseLastError();
  // Whole payloads are copied by our processor, which also reads the JFIF
  // and Adobe fields the library would take from APP0 and APP14.
  if (LengthLimit >= 65535) jpeg_set_marker_processor(&fInfo, MarkerCode, SaveWholeMarker);
}

void TIEJpegContext::StartDecompress() {
  if (!Guarded(&fInfo, [this] { jpeg_start_decompress(&fInfo); })) RaiseLastError();
}

JDIMENSION TIEJpegContext::ReadScanlines(JSAMPARRAY Rows, JDIMENSION MaxLines) {
  JDIMENSION got = 0;
  if (!Guarded(&fInfo, [&] { got = jpeg_read_scanlines(&fInfo, Rows, MaxLines); })) RaiseLastError();
  return got;
}

JDIMENSION TIEJpegContext::SkipScanlines(JDIMENSION Lines) {
  JDIMENSION skipped = 0;
  if (!Guarded(&fInfo, [&] { skipped = jpeg_skip_scanlines(&fInfo, Lines); })) RaiseLastError();
  return skipped;
}

void TIEJpegContext::FinishDecompress() {
  if (!Guarded(&fInfo, [this] { jpeg_finish_decompress(&fInfo); })) RaiseLastError();
}
