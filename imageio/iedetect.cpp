/*
 * Detects which image format a stream or file holds by running content tests against a
 * TIEDetectInput, which copies up to kHeadSize bytes from the start position once and answers
 * small reads from that copy. DetectAt runs the global detect steps below DetectRunTimeAt, then
 * every registry row's TryFunction, then the remaining steps, and the first match wins.
 * DetectStreamFormat and IERunContentTest wrap this in a position guard and turn any exception
 * into "not found". DetectFileFormat then weighs the content result against the registry row for
 * the file's extension.
 */
#include "iedetect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "ieformat.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "ietypes.h"

// ------------------------------------------------------------ test input

TIEDetectInput::TIEDetectInput(TStream& S, int64_t St, int64_t Av) : Stream(S), Start(St), Avail(Av) {
  // HeadLen is the count ReadAt actually returned, so a short stream gives a shorter head. Avail
  // caps the read so the head never extends past the bytes counted as available.
  HeadLen = int32_t(Stream.ReadAt(Start, Head, std::min<int64_t>(kHeadSize, Avail)));
}

TIEDetectInput::~TIEDetectInput() = default;

bool TIEDetectInput::HeadIs(const void* Bytes, int32_t n) const {
  // A pattern longer than the bytes read is a mismatch, so tests need not check the length first.
  return n <= HeadLen && std::memcmp(Head, Bytes, size_t(n)) == 0;
}

bool TIEDetectInput::StreamHeaderIs(const char* Name) const {
  // The name is zero-terminated within its 5 bytes.
  const char* name = reinterpret_cast<const char*>(Head);
  // Needs 12 bytes both by stream size and in the head. The name ends at the first zero within 5
  // bytes, so a head starting "ab\0" matches "ab".
  return Avail > 12 && HeadLen >= 12 && std::string_view(name, strnlen(name, 5)) == Name;
}

bool TIEDetectInput::ReadAt(int64_t Offset, void* Buffer, int64_t n) {
  if (Offset < 0 || n <= 0) return false;
  // Offsets count from Start. A range lying wholly inside the head is copied without touching the
  // stream; any other range, even one partly inside, goes to ReadExactAt.
  if (Offset + n <= HeadLen) {
    std::memcpy(Buffer, Head + Offset, size_t(n));
    return true;
  }
  return Stream.ReadExactAt(Start + Offset, Buffer, n);
}

const TTIFFProbe& TIEDetectInput::TIFF() {
  // The TIFF probe runs once per input, on first request, and later tests share its result.
  if (!fTIFF) {
    fTIFF = std::make_unique<TTIFFProbe>();
    ProbeTIFF(Stream, Start, Avail, *fTIFF);
  }
  return *fTIFF;
}

bool IERunContentTest(TStream& Stream, TIEContentTest Test) {
  try {
    TIEStreamPositionGuard keep(Stream);
    // Avail is clamped to zero when the position lies past the end of the stream.
    TIEDetectInput in(Stream, keep.Start(), std::max<int64_t>(0, Stream.Size() - keep.Start()));
    return Test(in);
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------ detection

namespace {

int32_t DetectAt(TStream& s, int64_t start, int64_t avail) {
  TIEDetectInput in(s, start, avail);
  const std::vector<TIEFormatDetectStep>& steps = IEGlobalSettings().DetectSteps;
  // The clamp lets a split point beyond the list run every step first. With 5 steps and
  // DetectRunTimeAt 10, all 5 run, then the run-time rows, and the final loop runs none.
  const size_t runTimeAt = std::min(IEGlobalSettings().DetectRunTimeAt, steps.size());
  size_t i = 0;
  for (; i < runTimeAt; ++i)
    if (steps[i].Test(in)) return steps[i].FileType;

  // Formats added at run time with their own content test. The routine is
  // copied because a test could change the registry while it runs.
  auto& rows = IEGlobalSettings().FileFormats;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TIETryImageStream tryFunction = rows[r].TryFunction;
    const int32_t id = rows[r].FileType;
    if (!tryFunction) continue;
    // TryFunction reads the stream itself, not the head copy, so the position is reset before each
    // call; otherwise a test that moved it would shift the next one.
    s.Seek(start, soBeginning);
    if (tryFunction(s, id)) return id;
  }

  for (; i < steps.size(); ++i)
    if (steps[i].Test(in)) return steps[i].FileType;
  return ftUnknown;
}

// The extension of the last path element, with its dot ("" when none).
std::string ExtractFileExt(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so "dir.x/file" gives "" and "a/b.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

}  // namespace

int32_t DetectStreamFormat(TStream& Stream) {
  int32_t id = ftUnknown;
  try {
    TIEStreamPositionGuard keep(Stream);
    const int64_t avail = std::max<int64_t>(0, Stream.Size() - keep.Start());
    id = DetectAt(Stream, keep.Start(), avail);
  } catch (...) {
    // A failing test ends detection with nothing found.
  }
  return id;
}

int32_t DetectFileFormat(const std::u16string& FileName, bool VerifyExtension) {
  if (FileName.empty()) return ftUnknown;
  const std::string path = ie::FileNameToBytes(FileName);
  // Only regular files: opening a pipe or a device could block or never end.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ftUnknown;

  int32_t content = ftUnknown;
  try {
    TFileStream file(path);
    TIEBufferedReadStream buffered(&file, 4096);
    content = DetectStreamFormat(buffered);
  } catch (...) {
    content = ftUnknown;
  }

  const TIEFileFormatInfo* row = FormatInfoByExtension(ExtractFileExt(path));
  // The name settles what the content alone cannot (see ContentOnOutside
  // and NameDecides).
  if (row && row->Descriptor && content != ftUnknown && row->Descriptor->ContentOnOutside == content)
    return row->FileType;
  // Any row whose format is not internal takes precedence over the content, whatever the content
  // was.
  if (row && !row->InternalFormat) return row->FileType;
  // With VerifyExtension, found content needs a known extension. A content format marked
  // NameDecides yields the extension's type; otherwise the two types must agree. With no content
  // found, or without verifying, content is returned as is.
  if (VerifyExtension && content != ftUnknown) {
    if (!row) return ftUnknown;
    if (const TIEFormatDescriptor* found = IEFindFormat(content); found && found->NameDecides) return row->FileType;
    if (row->FileType != content) return ftUnknown;
  }
  return content;
}

TIEReadError IEWhyNotDetected(const std::u16string& FileName) {
  const std::string path = ie::FileNameToBytes(FileName);
  struct stat st;
  // Checks run in the same order as DetectFileFormat: empty name, stat failure with the errno
  // text, then not a regular file; anything else is blamed on the content.
  if (path.empty()) return {iereIOError, "no file name was given"};
  if (::stat(path.c_str(), &st) != 0)
    return {iereIOError, "Cannot open file \"" + path + "\". " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {iereIOError, "\"" + path + "\" is not a regular file"};
  return {iereUnsupported, "the content is in no known image format, or not in the one its extension names"};
}
