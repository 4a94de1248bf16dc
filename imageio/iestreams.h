#pragma once
// The stream layer every reader sees. All positions and sizes are 64-bit.
// A Read returns the number of bytes it delivered; it never reads outside the
// stream, and callers check what they got.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

  // Bytes [Offset, Offset + Count) of the stream as read-only memory, lent
  // without a copy by the streams that can (memory, and files through a
  // memory map); nullptr from the others or when the range is not wholly
  // inside. The view stays valid until the next View or ReleaseView on this
  // stream, or the stream's end; the position does not move. Reading a view
  // of a file must run under IEGuardMappedRead (iemapguard.h).
  virtual const uint8_t* View(int64_t Offset, int64_t Count);
  virtual void ReleaseView() {}

  // Reads exactly Count bytes or raises EIEReadError (position then undefined).
  void ReadBuffer(void* Buffer, int64_t Count);
  // Reads exactly Count bytes; false on a short read.
  bool ReadExact(void* Buffer, int64_t Count) { return Count <= 0 || Read(Buffer, Count) == Count; }
  // The one positional read: up to Count bytes at absolute position Pos,
  // never asking the stream for bytes past its end; answers how many it got
  // (0 for a position outside the stream). The position moves.
  int64_t ReadAt(int64_t Pos, void* Buffer, int64_t Count);
  bool ReadExactAt(int64_t Pos, void* Buffer, int64_t Count) { return Count > 0 && ReadAt(Pos, Buffer, Count) == Count; }
  void WriteBuffer(const void* Buffer, int64_t Count);
};

// Puts a stream back where it was when the guard was made, on every way out
// of the scope (a failing seek is swallowed: a destructor must not throw).
class TIEStreamPositionGuard {
public:
  explicit TIEStreamPositionGuard(TStream& Stream) : fStream(Stream), fStart(Stream.Position()) {}
  ~TIEStreamPositionGuard() {
    try {
      fStream.SetPosition(fStart);
    } catch (...) {
    }
  }
  TIEStreamPositionGuard(const TIEStreamPositionGuard&) = delete;
  TIEStreamPositionGuard& operator=(const TIEStreamPositionGuard&) = delete;
  // The position the stream is put back to.
  int64_t Start() const { return fStart; }

private:
  TStream& fStream;
  int64_t fStart;
};

// A file opened read-only with shared reading, or created for writing.
class TFileStream : public TStream {
public:
  enum Mode : uint8_t { fmOpenRead = 0, fmCreate = 1, fmOpenReadWrite = 2 };
  // FileName is UTF-8. Raises EFOpenError "Cannot open file \"%s\". %s".
  explicit TFileStream(const std::string& FileName, Mode mode = fmOpenRead);
  explicit TFileStream(const std::u16string& FileName, Mode mode = fmOpenRead);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fHandle; }
  // A regular file's range through a read-only shared mapping.
  const uint8_t* View(int64_t Offset, int64_t Count) override;
  void ReleaseView() override;

private:
  void Open(const std::string& FileName, Mode mode);
  int fHandle = -1;
  void* fMap = nullptr;  // the current view's mapping (page aligned)
  size_t fMapLength = 0;
  // Kept here, not in the descriptor: reads and writes go through pread and
  // pwrite, so a seek costs no system call.
  int64_t fPosition = 0;
  std::string fFileName;
};

// A growable stream in memory. Seeking past the end is allowed; a read there
// delivers nothing, a write there fills the gap with zeros.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : fData(std::move(Data)) {}
  TMemoryStream(const void* Data, size_t Size);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return int64_t(fData.size()); }
  // Valid until the stream next grows.
  const uint8_t* View(int64_t Offset, int64_t Count) override;

  void SetSize(int64_t NewSize);
  void Clear() { fData.clear(); fPos = 0; }
  uint8_t* Memory() { return fData.data(); }
  const std::vector<uint8_t>& Data() const { return fData; }
  std::vector<uint8_t>& Data() { return fData; }
  void LoadFromStream(TStream& Source);
  bool LoadFromFile(const std::string& FileName);

private:
  std::vector<uint8_t> fData;
  int64_t fPos = 0;
};

// A read-only view of bytes owned elsewhere (they must outlive the stream).
class TIEMemoryViewStream : public TStream {
public:
  TIEMemoryViewStream(const void* Data, size_t Size)
      : fData(static_cast<const uint8_t*>(Data)), fSize(int64_t(Size)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize; }
  const uint8_t* View(int64_t Offset, int64_t Count) override;

private:
  const uint8_t* fData;
  int64_t fSize;
  int64_t fPos = 0;
};

// Buffered read-only view of another stream. The input's size and position
// are read once at creation; with RelativePosition, position 0 of this stream
// is the input's position at creation, otherwise positions are the input's.
// On destruction the input is left at this stream's logical position.
class TIEBufferedReadStream : public TStream {
public:
  TIEBufferedReadStream(TStream* InputStream, int32_t BufferSize, bool RelativePosition = false);
  ~TIEBufferedReadStream() override;
  TIEBufferedReadStream(const TIEBufferedReadStream&) = delete;
  TIEBufferedReadStream& operator=(const TIEBufferedReadStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EIEException "TIEBufferedReadStream cannot write!".
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize; }
  // The input's view of the same bytes.
  const uint8_t* View(int64_t Offset, int64_t Count) override;
  void ReleaseView() override { fInput->ReleaseView(); }

  // A read asked for more than was left.
  bool Overrun() const { return fOverrun; }
  TStream* InputStream() const { return fInput; }

private:
  void Fill(int64_t LogicalPos);

  TStream* fInput;
  // Not cleared when made: only bytes read into it are ever looked at.
  std::unique_ptr<uint8_t[]> fBuffer;
  int64_t fBufferSize = 0;
  int64_t fBase = 0;       // input position of logical 0
  int64_t fSize = 0;       // logical size
  int64_t fBufStart = 0;   // logical position of fBuffer[0]
  int64_t fBufLen = 0;     // valid bytes in fBuffer
  int64_t fPos = 0;        // logical position
  bool fOverrun = false;
};

// Reads the whole remaining content of a stream into memory (bounded by MaxBytes;
// false when the stream is larger).
bool IEReadAll(TStream& Stream, std::vector<uint8_t>& Out, int64_t MaxBytes = INT64_MAX);
