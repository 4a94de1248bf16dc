/*
 * Implements the stream layer: a base TStream whose helpers (exact, positional and whole-content
 * reads) rest only on the virtual Read, Seek and Size, and four streams built on it. They are a
 * POSIX file reached through pread/pwrite with optional memory maps, a growable byte vector, a
 * borrowed read-only byte range, and a buffering wrapper over another stream. The buffered stream
 * keeps its own logical position and seeks its input before every input read. Free functions at
 * the end read a whole stream, or single integers in a chosen byte order, through the same
 * interface.
 */
#include "iestreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ieexceptions.h"
#include "iestrings.h"

// The end's position is the size; the caller's position is put back afterwards.
int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

const uint8_t* TStream::View(int64_t, int64_t) { return nullptr; }

namespace {
// [Offset, Offset + Count) lies inside Size bytes.
bool RangeInside(int64_t Offset, int64_t Count, int64_t Size) {
  // Written as Count <= Size - Offset so no sum can overflow; an empty range is never inside.
  // Example: Offset 90, Count 10, Size 100 is inside; Count 11 is not.
  return Offset >= 0 && Count > 0 && Offset <= Size && Count <= Size - Offset;
}
}  // namespace

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  // A short read throws; bytes already delivered stay in Buffer and the position has moved.
  if (Read(Buffer, Count) != Count) throw EIEReadError("Stream read error");
}

int64_t TStream::ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
  if (Pos < 0 || Count <= 0) return 0;
  const int64_t size = Size();
  if (Pos >= size) return 0;
  // Example: Size 100, Pos 90, Count 20 asks the stream for 10 bytes and answers 10.
  Count = std::min(Count, size - Pos);
  // A seek that cannot land on Pos answers 0 rather than reading from elsewhere.
  if (Seek(Pos, soBeginning) != Pos) return 0;
  // A negative Read result is reported as 0 bytes.
  return std::max<int64_t>(Read(Buffer, Count), 0);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Write(Buffer, Count) != Count) throw EIEException("Stream write error");
}

// ---------------------------------------------------------------- file stream

static std::string FullPath(const std::string& name) {
  // Used only for the error message: absolute names are kept, relative ones are joined to the
  // working directory, and the bare name is used when that directory cannot be had.
  if (!name.empty() && name[0] == '/') return name;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return name;
  std::string out(cwd);
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

TFileStream::TFileStream(const std::string& FileName, Mode mode) { Open(FileName, mode); }
TFileStream::TFileStream(const std::u16string& FileName, Mode mode) { Open(ie::FileNameToBytes(FileName), mode); }

void TFileStream::Open(const std::string& FileName, Mode mode) {
  fFileName = FileName;
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
  }
  // Opened without blocking: a FIFO without a writer would block open()
  // for ever. What is read must be a regular file or a block device a user
  // names on purpose; the flag is cleared again once that is known.
  if (mode == fmOpenRead) flags |= O_NONBLOCK;
  int err = 0;
  do {
    fHandle = ::open(FileName.c_str(), flags, 0644);
  } while (fHandle < 0 && errno == EINTR);
  std::string why;
  if (fHandle < 0) {
    err = errno;
  } else {
    struct stat st;
    if (fstat(fHandle, &st) != 0) {
      err = errno;
    } else if (S_ISDIR(st.st_mode)) {
      // A directory opens read-only on Linux but is no file to read.
      err = EISDIR;
    } else if (mode == fmOpenRead && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
      // No errno fits this case, so why carries the reason text; the handle is closed just below.
      why = "It is not a regular file.";
    }
    if (err || !why.empty()) {
      ::close(fHandle);
      fHandle = -1;
    } else if (mode == fmOpenRead) {
      // Once the file is known to be regular or a block device, reads are made blocking again.
      fcntl(fHandle, F_SETFL, fcntl(fHandle, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fHandle < 0) {
    // The message holds the errno text when a system call or the directory check failed, otherwise
    // why.
    throw EFOpenError("Cannot open file \"" + FullPath(FileName) + "\". " + (why.empty() ? std::strerror(err) : why));
  }
}

TFileStream::~TFileStream() {
  // The mapping goes before the descriptor is closed.
  ReleaseView();
  if (fHandle >= 0) ::close(fHandle);
}

const uint8_t* TFileStream::View(int64_t Offset, int64_t Count) {
  // Only one mapping exists at a time: any earlier view ends here, even when this call returns
  // nullptr.
  ReleaseView();
  struct stat st;
  // Only what the file holds now is mapped: a page past its end would fault
  // on the first touch.
  if (fHandle < 0 || fstat(fHandle, &st) != 0 || !S_ISREG(st.st_mode) || !RangeInside(Offset, Count, st.st_size))
    return nullptr;
  const int64_t page = sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset. Example: page 4096, Offset 5000, Count 100 maps from 4096
  // with length 1004 and returns map + 904.
  const int64_t start = Offset - Offset % page;
  const size_t length = size_t(Offset + Count - start);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fHandle, off_t(start));
  if (map == MAP_FAILED) return nullptr;
  fMap = map;
  fMapLength = length;
  return static_cast<const uint8_t*>(map) + (Offset - start);
}

void TFileStream::ReleaseView() {
  if (fMap) ::munmap(fMap, fMapLength);
  fMap = nullptr;
  fMapLength = 0;
}

namespace {

// Moves Count bytes through Step(done, chunk), which answers what one system
// call moved: resumes after interruptions and short transfers, stops at the
// end of the file or on an error, and answers the bytes moved.
template <typename F>
int64_t TransferAll(int64_t Count, F Step) {
  int64_t done = 0;
  while (done < Count) {
    // At most 2^30 bytes go into one system call.
    const size_t chunk = size_t(std::min<int64_t>(Count - done, int64_t(1) << 30));
    const ssize_t n = Step(done, chunk);
    if (n < 0) {
      // EINTR retries the same chunk; any other error ends the transfer with what was moved so
      // far.
      if (errno == EINTR) continue;
      break;
    }
    // pread answers 0 at the end of the file; a 0 from either call ends the loop instead of
    // repeating it.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  const int64_t done = TransferAll(Count, [&](int64_t at, size_t chunk) {
    // pread at fPosition + at leaves the descriptor's own offset untouched; the position then
    // advances by exactly the bytes delivered, a short read included.
    return ::pread(fHandle, p + at, chunk, off_t(fPosition + at));
  });
  fPosition += done;
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  const int64_t done = TransferAll(Count, [&](int64_t at, size_t chunk) {
    return ::pwrite(fHandle, p + at, chunk, off_t(fPosition + at));
  });
  fPosition += done;
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // soEnd takes the size from fstat at this moment, so it follows a file that has grown.
  const int64_t from = Origin == soBeginning ? 0 : Origin == soCurrent ? fPosition : Size();
  int64_t target;
  // A negative or unrepresentable target: stay where we are.
  if (__builtin_add_overflow(from, Offset, &target) || target < 0) return fPosition;
  // Targets at or past the end are accepted; a read there delivers 0 bytes.
  fPosition = target;
  return fPosition;
}

int64_t TFileStream::Size() {
  struct stat st;
  // fstat gives the size without moving any position.
  if (fstat(fHandle, &st) == 0) return int64_t(st.st_size);
  return TStream::Size();
}

// -------------------------------------------------------------- memory stream

TMemoryStream::TMemoryStream(const void* Data, size_t Size)
    : fData(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size) {}

const uint8_t* TMemoryStream::View(int64_t Offset, int64_t Count) {
  // A pointer into fData itself, no copy.
  return RangeInside(Offset, Count, Size()) ? fData.data() + Offset : nullptr;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fPos >= int64_t(fData.size())) return 0;
  int64_t n = std::min<int64_t>(Count, int64_t(fData.size()) - fPos);
  std::memcpy(Buffer, fData.data() + fPos, size_t(n));
  fPos += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t end = fPos + Count;
  // resize zero-fills any gap. Example: size 10, fPos 15, Count 3 grows the data to 18 bytes, with
  // bytes 10..14 zero.
  if (end > int64_t(fData.size())) fData.resize(size_t(end));
  std::memcpy(fData.data() + fPos, Buffer, size_t(Count));
  fPos = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : int64_t(fData.size());
  int64_t target;
  // Unlike the file stream, a negative target lands on 0 instead of leaving the position where it
  // was; targets past the end are kept.
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) target = target < 0 ? 0 : fPos;
  fPos = target;
  return fPos;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  fData.resize(size_t(NewSize));
  // A position beyond the new end is pulled back to it.
  if (fPos > NewSize) fPos = NewSize;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  // Rewinds the source so all of it is loaded, not only what follows its position.
  Source.SetPosition(0);
  std::vector<uint8_t> data;
  IEReadAll(Source, data);
  fData = std::move(data);
  fPos = 0;
}

bool TMemoryStream::LoadFromFile(const std::string& FileName) {
  // A file that cannot be opened throws EFOpenError from the constructor.
  TFileStream fs(FileName);
  LoadFromStream(fs);
  return true;
}

const uint8_t* TIEMemoryViewStream::View(int64_t Offset, int64_t Count) {
  // The borrowed pointer plus Offset; the bytes must still be alive when it is used.
  return RangeInside(Offset, Count, fSize) ? fData + Offset : nullptr;
}

int64_t TIEMemoryViewStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fPos >= fSize) return 0;
  int64_t n = std::min<int64_t>(Count, fSize - fPos);
  std::memcpy(Buffer, fData + fPos, size_t(n));
  fPos += n;
  return n;
}

// Read-only: every write delivers 0 bytes and changes nothing.
int64_t TIEMemoryViewStream::Write(const void*, int64_t) { return 0; }

int64_t TIEMemoryViewStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : fSize;
  int64_t target;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) target = target < 0 ? 0 : fPos;
  fPos = target;
  return fPos;
}

// ------------------------------------------------------- buffered read stream

TIEBufferedReadStream::TIEBufferedReadStream(TStream* InputStream, int32_t BufferSize, bool RelativePosition)
    : fInput(InputStream) {
  // Buffers below 16 bytes are raised to 16.
  if (BufferSize < 16) BufferSize = 16;
  fBuffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(BufferSize));
  fBufferSize = BufferSize;
  int64_t inPos = fInput->Position();
  int64_t inSize = fInput->Size();
  // Example: input at 100 of 1000 bytes. Relative gives fBase 100, fSize 900, fPos 0; otherwise
  // fBase 0, fSize 1000, fPos 100.
  fBase = RelativePosition ? inPos : 0;
  fSize = std::max<int64_t>(0, inSize - fBase);
  fPos = std::min(inPos - fBase, fSize);
  if (fPos < 0) fPos = 0;
  Fill(fPos);
}

TIEBufferedReadStream::~TIEBufferedReadStream() {
  // Hands the logical position back to the input as an absolute one.
  fInput->Seek(fBase + fPos, soBeginning);
}

void TIEBufferedReadStream::Fill(int64_t LogicalPos) {
  fBufStart = LogicalPos;
  fBufLen = 0;
  // Never asks past the logical size; at or beyond it the buffer stays empty.
  int64_t want = std::min<int64_t>(fBufferSize, fSize - LogicalPos);
  if (want <= 0) return;
  fInput->Seek(fBase + LogicalPos, soBeginning);
  int64_t got = fInput->Read(fBuffer.get(), want);
  // A failed input read leaves an empty buffer, which Read takes as the end of the data.
  fBufLen = got > 0 ? got : 0;
}

const uint8_t* TIEBufferedReadStream::View(int64_t Offset, int64_t Count) {
  if (!RangeInside(Offset, Count, fSize)) return nullptr;
  // Logical offsets are shifted by fBase; only the input can lend memory.
  return fInput->View(fBase + Offset, Count);
}

int64_t TIEBufferedReadStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    if (fPos >= fSize) break;
    int64_t inBuf = fPos - fBufStart;
    // The position lies outside the buffered bytes, after a Seek or once the buffer is used up.
    if (inBuf < 0 || inBuf >= fBufLen) {
      int64_t remaining = Count - done;
      // Large reads skip the buffer and go straight to the input.
      if (remaining >= fBufferSize) {
        // Reads straight into the caller's memory, bounded by the logical size; the internal
        // buffer keeps its old contents.
        int64_t want = std::min(remaining, fSize - fPos);
        fInput->Seek(fBase + fPos, soBeginning);
        int64_t got = fInput->Read(out + done, want);
        if (got <= 0) break;
        done += got;
        fPos += got;
        continue;
      }
      Fill(fPos);
      inBuf = 0;
      // An empty refill means the input had nothing more.
      if (fBufLen == 0) break;
    }
    int64_t n = std::min(Count - done, fBufLen - inBuf);
    std::memcpy(out + done, fBuffer.get() + inBuf, size_t(n));
    done += n;
    fPos += n;
  }
  // Any short read sets the flag, and nothing in this class clears it.
  if (done < Count) fOverrun = true;
  return done;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
  throw EIEException("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : fSize;
  int64_t target;
  if (__builtin_add_overflow(base, Offset, &target)) target = Offset < 0 ? 0 : fSize;
  // The position never leaves [0, fSize]; an overflowing sum goes to the end its sign points to.
  target = std::clamp<int64_t>(target, 0, fSize);
  // Inside the current buffer only the position moves; elsewhere the next read refills.
  fPos = target;
  return fPos;
}

bool IEReadAll(TStream& Stream, std::vector<uint8_t>& Out, int64_t MaxBytes) {
  Out.clear();
  int64_t size = Stream.Size() - Stream.Position();
  // Too large up front: false with Out empty.
  if (size > MaxBytes) return false;
  if (size > 0) {
    Out.resize(size_t(size));
    int64_t got = Stream.Read(Out.data(), size);
    // Out is cut down to what the read delivered.
    Out.resize(size_t(std::max<int64_t>(got, 0)));
  }
  // Streams whose Size is unknown or wrong: read on in chunks.
  uint8_t chunk[65536];
  for (;;) {
    int64_t got = Stream.Read(chunk, sizeof chunk);
    // Further chunks cover streams whose Size was too small; a read answering 0 or less ends the
    // loop.
    if (got <= 0) break;
    // Passing MaxBytes midway returns false, with the bytes so far still in Out.
    if (int64_t(Out.size()) + got > MaxBytes) return false;
    Out.insert(Out.end(), chunk, chunk + got);
  }
  return true;
}

#include "iebytereader.h"

// False on a short read, leaving v unchanged.
bool IEReadU8(TStream& s, uint8_t& v) { return s.Read(&v, 1) == 1; }

bool IEReadU16(TStream& s, uint16_t& v, bool BigEndian) {
  uint8_t b[2];
  if (s.Read(b, 2) != 2) return false;
  v = TIEByteReader::Load16(b, BigEndian);
  return true;
}

bool IEReadU32(TStream& s, uint32_t& v, bool BigEndian) {
  uint8_t b[4];
  if (s.Read(b, 4) != 4) return false;
  v = TIEByteReader::Load32(b, BigEndian);
  return true;
}
