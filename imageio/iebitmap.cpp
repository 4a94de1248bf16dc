// TIEBitmap storage (memory block, fragments, temporary file, drawable rows),
// the operations on whole bitmaps, and TIEMask. Pixel-format conversion lives
// in iebitmapconv.cpp.
#include "iebitmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "iebitmapint.h"
#include "ieexceptions.h"
#include "iesettings.h"

using namespace iebitmap_internal;

namespace {

// Compared with the block size plus kAlignSpare, so under iemaAuto a request of 1 MB minus 100
// bytes already becomes 1 MB plus 28 real bytes and is mapped.
constexpr int64_t kHeapBlockLimit = 1 << 20;  // smaller blocks come from the heap
// Extra bytes on every block, so that fMemory can be moved forward by up to 63 bytes to a 64-byte
// boundary and still hold all Size bytes.
constexpr int64_t kAlignSpare = 128;
// AllocateFragments gives up once a split beyond the first (four fragments) would make each
// fragment smaller than 10 MB.
constexpr int64_t kMinFragmentSize = 10LL << 20;
// The temporary-file threshold used when the DefMinFileSize setting is -1 and the physical memory
// cannot be found.
constexpr int64_t kFallbackMinFileSize = 32LL << 20;

// -1 means no cap. IESetBitmapBlockLimitForTesting sets it, and TIEAlignedBlock::Allocate then
// refuses any Size above it.
int64_t gBlockLimit = -1;

// The bits per pixel and channels of one pixel format. kFormatInfo is indexed by the format's
// value, so its rows follow the order of the enumeration.
struct TFormatInfo {
  int32_t Bits;
  int32_t Channels;
};
constexpr TFormatInfo kFormatInfo[] = {
    {0, 0},   // ienull
    {1, 1},   // ie1g
    {8, 1},   // ie8p
    {8, 1},   // ie8g
    {16, 1},  // ie16g
    {24, 3},  // ie24RGB
    {32, 1},  // ie32f
    {32, 4},  // ieCMYK
    {48, 3},  // ie48RGB
    {24, 3},  // ieCIELab
    {32, 4},  // ie32RGB
};

// The block size above which TIEBitmap::Allocate tries a temporary file first. A setting of -1
// means the physical memory divided by 1.1, so 16 GiB gives about 14.5 GiB. An unknown memory size
// gives 32 MB.
int64_t DefaultMinFileSize() {
  const int64_t def = IEGlobalSettings().DefMinFileSize;
  if (def != -1) return def;
  const int64_t phys = IEPhysicalMemory();
  if (phys <= 0) return kFallbackMinFileSize;
  return int64_t(double(phys) / 1.1);
}

// errno is 0 when pread or pwrite returned 0 (for example, reading past the end of the file), so
// EIO stands in to give the message a cause.
[[noreturn]] void ThrowFileError(const char* what, const std::string& name) {
  throw EIEException(std::string("Cannot ") + what + " the temporary file \"" + name + "\". " +
                     std::strerror(errno ? errno : EIO));
}

// NaN gives 0. The clamp keeps the conversion to int64 defined. The cast then keeps the low 8
// bits: 300 gives 44, 256 gives 0 and -1 gives 255.
uint8_t LowByte(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -4.0e18, 4.0e18);
  return uint8_t(int64_t(v));
}

// The same as LowByte but keeps 16 bits: 65537 gives 1 and -1 gives 65535.
uint16_t LowWord(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -4.0e18, 4.0e18);
  return uint16_t(int64_t(v));
}

}  // namespace

// An invalid format reports 0 bits and 0 channels instead of indexing past the table.
int32_t IEBitsPerPixel(TIEPixelFormat f) { return ValidFormat(f) ? kFormatInfo[f].Bits : 0; }
int32_t IEChannelCount(TIEPixelFormat f) { return ValidFormat(f) ? kFormatInfo[f].Channels : 0; }

// Returns 0 when the page count or the page size is unknown, or when their product overflows.
// Callers read 0 as "unknown", not as "no memory".
int64_t IEPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  int64_t total = 0;
  if (pages <= 0 || pageSize <= 0 || __builtin_mul_overflow(int64_t(pages), int64_t(pageSize), &total)) return 0;
  return total;
}

// Uses the DefTempPath setting first, then a non-empty TMPDIR, then /tmp.
std::string IETempFolder() {
  const std::string& def = IEGlobalSettings().DefTempPath;
  if (!def.empty()) return def;
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return env;
  return "/tmp";
}

void IESetBitmapBlockLimitForTesting(int64_t MaxBlock) { gBlockLimit = MaxBlock; }

// ------------------------------------------------------------ TIEAlignedBlock

TIEAlignedBlock::~TIEAlignedBlock() { Free(); }

// The source is left with null pointers and a cleared mapped flag, so its destructor frees
// nothing.
TIEAlignedBlock::TIEAlignedBlock(TIEAlignedBlock&& o) noexcept
    : fRealMemory(o.fRealMemory), fMemory(o.fMemory), fSize(o.fSize), fRealSize(o.fRealSize), fMapped(o.fMapped) {
  o.fRealMemory = o.fMemory = nullptr;
  o.fSize = o.fRealSize = 0;
  o.fMapped = false;
}

// Free runs before the swaps, so this object's old block is released and the source ends up
// holding the nulls Free left behind.
TIEAlignedBlock& TIEAlignedBlock::operator=(TIEAlignedBlock&& o) noexcept {
  if (this != &o) {
    Free();
    std::swap(fRealMemory, o.fRealMemory);
    std::swap(fMemory, o.fMemory);
    std::swap(fSize, o.fSize);
    std::swap(fRealSize, o.fRealSize);
    std::swap(fMapped, o.fMapped);
  }
  return *this;
}

// Blocks from this size on ask the kernel for transparent huge pages.
constexpr int64_t kHugePageAdviceFrom = 4LL << 20;
// The huge-page size on x86-64 Linux. MapBlock aligns large mappings to it.
constexpr size_t kHugePage = size_t(2) << 20;

// An anonymous mapping of at least Length bytes (Length updated to what was
// mapped); nullptr when refused. A large picture is written once from top to
// bottom right after this: with 4 KB pages every page costs a fault of its
// own (on a virtual machine as much as the decoding itself), a huge page
// takes 512 at once. Only whole, aligned 2 MB stretches of a mapping can be
// huge pages, so a large block starts on a 2 MB boundary, and ends on one
// when that adds little.
void* MapBlock(size_t& Length) {
  // Below 4 MB no alignment is attempted and Length stays as requested.
  if (int64_t(Length) < kHugePageAdviceFrom) {
    void* m = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
  }
  // Length rounded up to a whole number of huge pages.
  const size_t whole = (Length + kHugePage - 1) / kHugePage * kHugePage;
  // The rounding is kept only when it wastes at most a sixteenth of the block. 31 MB becomes 32 MB
  // (16 × 1 ≤ 31), but 5 MB stays 5 MB because rounding to 6 MB would waste 1 MB and 16 × 1 > 5.
  if ((whole - Length) * 16 <= Length) Length = whole;
  // One extra huge page is mapped, so that an aligned start with Length bytes after it always lies
  // inside the mapping.
  const size_t span = Length + kHugePage;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  // Rounds the start up to the next 2 MB boundary. An address that is already aligned stays where
  // it is.
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  // Unmaps the head before the boundary, then the tail after the block. This leaves exactly
  // [aligned, aligned + Length), which Free unmaps using fRealSize.
  if (aligned > start) munmap(m, aligned - start);
  const size_t tail = start + span - (aligned + Length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + Length), tail);
  // The advice is only a hint: its result is ignored, and the block works the same with small
  // pages.
  madvise(reinterpret_cast<void*>(aligned), Length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Free runs first, so a failed Allocate leaves the block empty rather than holding the old memory.
bool TIEAlignedBlock::Allocate(int64_t Size, TIEMemoryAllocator Allocator, bool ZeroFill) {
  Free();
  // Rejects non-positive sizes and sizes to which the alignment spare cannot be added without
  // overflow.
  if (Size <= 0 || Size > std::numeric_limits<int64_t>::max() - kAlignSpare) return false;
  if (gBlockLimit >= 0 && Size > gBlockLimit) return false;
  int64_t real = Size + kAlignSpare;
  // Keeps both size_t(real) and MapBlock's Length + kHugePage from overflowing.
  if (uint64_t(real) > std::numeric_limits<size_t>::max() - kHugePage) return false;
  void* p = nullptr;
  // iemaVCL always uses the heap. iemaAuto uses the heap only below 1 MB. Every other allocator
  // goes straight to an anonymous mapping.
  const bool heap = Allocator == iemaVCL || (Allocator == iemaAuto && real < kHeapBlockLimit);
  if (heap) p = ZeroFill ? std::calloc(1, size_t(real)) : std::malloc(size_t(real));
  bool mapped = false;
  // A heap refusal under iemaAuto falls back to a mapping. iemaVCL never maps, so its failure is
  // final.
  if (!p && Allocator != iemaVCL) {
    // Anonymous mappings come zero-filled and a refusal is a plain failure.
    size_t length = size_t(real);
    if (void* m = MapBlock(length)) {
      p = m;
      mapped = true;
      // real takes the mapped length, which may have been rounded up, so that Free unmaps
      // everything that was mapped.
      real = int64_t(length);
    }
  }
  if (!p) return false;
  fRealMemory = static_cast<uint8_t*>(p);
  fRealSize = real;
  fMapped = mapped;
  fSize = Size;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(fRealMemory);
  // Skips (64 - addr % 64) % 64 bytes. An address ending in 40 skips 24, an aligned one skips 0,
  // and the skip never exceeds kAlignSpare.
  fMemory = fRealMemory + ((64 - (addr & 63)) & 63);
  return true;
}

// munmap or free is chosen by fMapped, which must match how Allocate obtained the memory.
void TIEAlignedBlock::Free() {
  if (fRealMemory) {
    if (fMapped)
      munmap(fRealMemory, size_t(fRealSize));
    else
      std::free(fRealMemory);
  }
  fRealMemory = fMemory = nullptr;
  fSize = fRealSize = 0;
  fMapped = false;
}

// -------------------------------------------------------------- TIEFileBuffer

TIEFileBuffer::~TIEFileBuffer() { Close(); }

// Close runs first, so the previous file of this buffer is deleted before a new one is made.
bool TIEFileBuffer::Create(const std::string& Dir, int64_t Size) {
  Close();
  if (Size <= 0) return false;
  // One generator per thread, seeded once from std::random_device.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFE);
  std::string base = Dir;
  if (base.empty() || base.back() != '/') base += '/';
  // O_EXCL makes "draw again while such a file exists" race-free; the bound
  // only stops a folder that refuses every name from spinning forever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[24];
    // The draw fills exactly eight hex digits, so the name fits in name[24].
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", unsigned(draw(rng)));
    const std::string path = base + name;
    // Mode 0600 limits the file to its owner. O_CLOEXEC keeps it out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A taken name leads to a new draw. Any other error, such as a missing folder, fails at
      // once.
      if (errno == EEXIST) continue;
      return false;
    }
    // ftruncate leaves the file sparse: untouched rows take no disk space.
    if (::ftruncate(fd, off_t(Size)) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    // The handle and path are kept so that Close can delete the file later.
    fHandle = fd;
    fFileName = path;
    return true;
  }
  return false;
}

// Closes and deletes the file. Fields are reset, so a second Close does nothing.
void TIEFileBuffer::Close() {
  if (fHandle >= 0) {
    ::close(fHandle);
    ::unlink(fFileName.c_str());
  }
  fHandle = -1;
  fFileName.clear();
}

// Loops because pread may return fewer bytes than asked. EINTR retries. A result of 0 (end of
// file) or an error throws. errno is cleared first so that the end-of-file case reports EIO.
void TIEFileBuffer::ReadAt(int64_t Offset, uint8_t* Buffer, int64_t Length) const {
  while (Length > 0) {
    errno = 0;
    const ssize_t n = ::pread(fHandle, Buffer, size_t(Length), off_t(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowFileError("read", fFileName);
    Buffer += n;
    Offset += n;
    Length -= n;
  }
}

// The same loop as ReadAt, using pwrite. A short write continues from where it stopped.
void TIEFileBuffer::WriteAt(int64_t Offset, const uint8_t* Buffer, int64_t Length) const {
  while (Length > 0) {
    errno = 0;
    const ssize_t n = ::pwrite(fHandle, Buffer, size_t(Length), off_t(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowFileError("write", fFileName);
    Buffer += n;
    Offset += n;
    Length -= n;
  }
}

// ------------------------------------------------------------------ TIEBitmap

TIEBitmap::TIEBitmap() : fMinFileSize(DefaultMinFileSize()) {}

TIEBitmap::~TIEBitmap() = default;

// An invalid format becomes ienull. Drawable rows are always 32-bit aligned whatever fBitAlignment
// says. A zero width or ienull gives a row length of 0.
void TIEBitmap::SetFormatFields(TIEPixelFormat f) {
  fPixelFormat = ValidFormat(f) ? f : ienull;
  fBitCount = kFormatInfo[fPixelFormat].Bits;
  fChannelCount = kFormatInfo[fPixelFormat].Channels;
  const int32_t align = fLocation == ieTBitmap ? 32 : fBitAlignment;
  fRowLen = (fWidth > 0 && fBitCount > 0) ? CalcRowLen(fWidth, fBitCount, align) : 0;
}

// Releases every kind of storage. Resetting fmemmap closes and deletes the temporary file without
// writing the current row back. Dimensions, palette and alpha are left to the caller.
void TIEBitmap::FreeStorage() {
  fWorkingRow = -1;
  fWorkingMap.Free();
  fHeldRows.clear();
  fmemmap.reset();
  fRealMemory.Free();
  fMemory = nullptr;
  fFragments.clear();
  fFragmentsCount = 0;
  fRowsPerFragment = 0;
  fStorage = stNone;
}

// One contiguous block. The location becomes ieMemory whatever was asked for.
bool TIEBitmap::AllocateMemory(int64_t BlockSize) {
  if (!fRealMemory.Allocate(BlockSize, fMemoryAllocator)) return false;
  fMemory = fRealMemory.Data();
  fStorage = stMemory;
  fLocation = ieMemory;
  return true;
}

// Tries 4 fragments, then 8, 16 and so on, each holding ceil(height / count) rows. With height
// 1000 and 30000-byte rows, 4 fragments take 7.5 MB each. If that fails, 8 would take 3.75 MB
// each, which is under 10 MB, so the method gives up.
bool TIEBitmap::AllocateFragments(int64_t /*BlockSize*/) {
  for (int64_t count = 4;; count *= 2) {
    const int64_t rows = (fHeight + count - 1) / count;
    const int64_t fragSize = rows * fRowLen;  // at most the block size
    if (count > 4 && fragSize < kMinFragmentSize) return false;
    // The real count can be smaller than count: height 10 with count 8 gives 2 rows per fragment
    // and 5 fragments.
    const int64_t n = (fHeight + rows - 1) / rows;
    std::vector<TIEAlignedBlock> frags(static_cast<size_t>(n));
    bool ok = true;
    for (auto& f : frags) {
      if (!f.Allocate(fragSize, iemaSystem)) {
        ok = false;
        break;
      }
    }
    if (ok) {
      fFragments = std::move(frags);
      fFragmentsCount = int32_t(n);
      fRowsPerFragment = int32_t(rows);
      fStorage = stFragments;
      fLocation = ieMemory;
      return true;
    }
    // Once count reaches the height each fragment is a single row, and halving further gains
    // nothing.
    if (count >= fHeight) return false;
  }
}

// The file is sized to the whole block, plus one in-memory row that ScanLinePtr swaps rows
// through. If that row cannot be allocated, the unique_ptr deletes the new file.
bool TIEBitmap::AllocateFile(int64_t BlockSize) {
  auto file = std::make_unique<TIEFileBuffer>();
  if (!file->Create(IETempFolder(), BlockSize)) return false;
  if (!fWorkingMap.Allocate(fRowLen, iemaAuto)) return false;
  fmemmap = std::move(file);
  fWorkingRow = -1;
  fStorage = stFile;
  fLocation = ieFile;
  return true;
}

// In drawable storage, ie16g is stored as ie8g, after CheckDrawableFormat has seen the requested
// format.
bool TIEBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  TIEPixelFormat target = ValidFormat(ImagePixelFormat) ? ImagePixelFormat : ienull;
  if (fLocation == ieTBitmap) {
    CheckDrawableFormat(target);
    if (target == ie16g) target = ie8g;
  }
  // Existing storage of the same size and format is reused, keeping its palette and alpha, unless
  // fFullReallocation asks for fresh storage.
  if (!fFullReallocation && HasPixels() && ImageWidth == fWidth && ImageHeight == fHeight && target == fPixelFormat)
    return true;

  // Everything is reset before the arguments are checked, so a refused size or format leaves an
  // empty bitmap with no alpha.
  FreeStorage();
  fAlphaChannel.reset();
  fRGBPalette.reset();
  fRGBPaletteLen = 0;
  fWidth = fHeight = 0;
  SetFormatFields(ienull);
  fFull = false;
  if (ImageWidth <= 0 || ImageHeight <= 0 || target == ienull) return false;

  fWidth = ImageWidth;
  fHeight = ImageHeight;
  SetFormatFields(target);
  int64_t blockSize = 0;
  // Row length times height must fit in int64 and leave room for the alignment spare.
  bool ok = !__builtin_mul_overflow(fRowLen, int64_t(fHeight), &blockSize) &&
            blockSize <= std::numeric_limits<int64_t>::max() - kAlignSpare;
  // Drawable storage is always one block. It is refused when larger than a known physical memory,
  // and never falls back to fragments or a file.
  if (ok && fLocation == ieTBitmap) {
    const int64_t phys = IEPhysicalMemory();
    ok = !(phys > 0 && blockSize > phys) && fRealMemory.Allocate(blockSize, fMemoryAllocator);
    if (ok) {
      fMemory = fRealMemory.Data();
      fStorage = stDrawable;
    }
  } else if (ok) {
    const TIEGlobalSettings& gs = IEGlobalSettings();
    bool fileTried = false;
    ok = false;
    // Order for the other locations: a file when the block exceeds fMinFileSize, then contiguous
    // memory, then fragments if AutoFragmentBitmap, then a file if not yet tried and
    // AutoLocateOnDisk. So a requested ieFile on a small block still ends up as ieMemory.
    if (blockSize > fMinFileSize) {
      ok = AllocateFile(blockSize);
      fileTried = true;
    }
    if (!ok) ok = AllocateMemory(blockSize);
    if (!ok && gs.AutoFragmentBitmap) ok = AllocateFragments(blockSize);
    if (!ok && !fileTried && gs.AutoLocateOnDisk) ok = AllocateFile(blockSize);
  }
  // A failure leaves no pixels and no dimensions behind.
  if (!ok) {
    FreeStorage();
    fWidth = fHeight = 0;
    SetFormatFields(ienull);
    return false;
  }

  // ie8p gets a 256-entry palette for the reader to fill. Drawable ie8g gets a grey ramp where
  // entry i is (i, i, i), because that layout draws through a palette.
  if (target == ie8p || (fLocation == ieTBitmap && target == ie8g)) {
    fRGBPalette = std::make_unique<TRGB[]>(256);
    fRGBPaletteLen = 256;
    if (target == ie8g)
      for (int i = 0; i < 256; ++i) fRGBPalette[i] = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
  }
  fFull = false;
  fFullReallocation = false;
  return true;
}

// Rows outside 0 to height-1 give nullptr.
uint8_t* TIEBitmap::ScanLinePtr(int32_t Row) const {
  if (Row < 0 || Row >= fHeight) return nullptr;
  switch (fStorage) {
    case stNone:
      return nullptr;
    case stMemory:
      // With a bottom-left origin the first row is stored last: at height 100, row 0 sits at 99 ×
      // fRowLen.
      return fMemory + (fOrigin == ieboBOTTOMLEFT ? int64_t(fHeight - 1 - Row) : int64_t(Row)) * fRowLen;
    case stDrawable:
      // Drawable rows are always top-down, whatever fOrigin says.
      return fMemory + int64_t(Row) * fRowLen;
    case stFragments:
      // With 125 rows per fragment, row 300 is row 50 of fragment 2.
      return fFragments[size_t(Row / fRowsPerFragment)].Data() + int64_t(Row % fRowsPerFragment) * fRowLen;
    case stFile:
      // All rows share one buffer. The previous row is written back first, then the new one is
      // read. A returned pointer therefore stays valid only until the next ScanLine call on this
      // bitmap.
      FlushWorkingRow();
      fWorkingRow = Row;
      if (fAccess & iedRead) fmemmap->ReadAt(int64_t(Row) * fRowLen, fWorkingMap.Data(), fRowLen);
      return fWorkingMap.Data();
  }
  return nullptr;
}

// Writes the shared row buffer back, but only in file storage, with a current row and write
// access.
void TIEBitmap::FlushWorkingRow() const {
  if (fStorage == stFile && fWorkingRow >= 0 && (fAccess & iedWrite))
    fmemmap->WriteAt(int64_t(fWorkingRow) * fRowLen, fWorkingMap.Data(), fRowLen);
}

uint8_t* TIEBitmap::GetScanLine(int32_t Row) { return ScanLinePtr(Row); }
const uint8_t* TIEBitmap::GetScanLine(int32_t Row) const { return ScanLinePtr(Row); }

// In file storage each call returns its own buffer, held until FreeRow, so several rows can be in
// use at once. The working row is flushed first so that the read sees its latest content.
uint8_t* TIEBitmap::GetRow(int32_t Row) {
  if (fStorage != stFile) return ScanLinePtr(Row);
  if (Row < 0 || Row >= fHeight) return nullptr;
  FlushWorkingRow();
  THeldRow held{Row, TIEAlignedBlock()};
  if (!held.Buffer.Allocate(fRowLen, iemaAuto)) return nullptr;
  if (fAccess & iedRead) fmemmap->ReadAt(int64_t(Row) * fRowLen, held.Buffer.Data(), fRowLen);
  // The held buffer's memory is moved by pointer, so pointers already returned stay valid when the
  // vector grows.
  fHeldRows.push_back(std::move(held));
  return fHeldRows.back().Buffer.Data();
}

// Writes the held copy back if write access allows, then releases it. If one row is held twice,
// the first holder found is released.
void TIEBitmap::FreeRow(int32_t Row) {
  if (fStorage != stFile) return;
  auto it = std::find_if(fHeldRows.begin(), fHeldRows.end(), [Row](const THeldRow& h) { return h.Row == Row; });
  if (it == fHeldRows.end()) return;
  if (fAccess & iedWrite) fmemmap->WriteAt(int64_t(Row) * fRowLen, it->Buffer.Data(), fRowLen);
  // The current row buffer would otherwise write its stale copy back later.
  if (fWorkingRow == Row) std::memcpy(fWorkingMap.Data(), it->Buffer.Data(), size_t(fRowLen));
  fHeldRows.erase(it);
}

std::string TIEBitmap::TempFileName() const { return fmemmap ? fmemmap->FileName() : std::string(); }

bool TIEBitmap::IsEmpty() const {
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0 || !HasPixels();
}

// Keeps location, origin and alignment. The alpha channel is kept unless FreeAlpha is true.
void TIEBitmap::FreeImage(bool FreeAlpha) {
  FreeStorage();
  fRGBPalette.reset();
  fRGBPaletteLen = 0;
  fWidth = fHeight = 0;
  SetFormatFields(ienull);
  if (FreeAlpha) fAlphaChannel.reset();
  fFull = false;
  fFullReallocation = true;
}

// Copies the settings but not the pixels. Resize, SetLocation and SetBitAlignment build their
// target in such a sibling and swap it in.
std::unique_ptr<TIEBitmap> TIEBitmap::MakeSibling(TIELocation Location) const {
  auto b = std::make_unique<TIEBitmap>();
  b->fLocation = Location;
  b->fOrigin = fOrigin;
  b->fBitAlignment = fBitAlignment;
  b->fMemoryAllocator = fMemoryAllocator;
  b->fMinFileSize = fMinFileSize;
  b->fDefaultDitherMethod = fDefaultDitherMethod;
  b->fIsAlpha = fIsAlpha;
  return b;
}

// Swaps the storage, geometry and palette. Settings such as fMinFileSize and fFull, and the alpha
// channel, stay with each object. The callers pass a fresh sibling, which after the swap holds the
// old pixels and is destroyed.
void TIEBitmap::SwapPixels(TIEBitmap& o) {
  // The incoming current row may not have reached its file yet, and this
  // bitmap's access set might not allow writing it back later.
  o.FlushWorkingRow();
  std::swap(fmemmap, o.fmemmap);
  std::swap(fWorkingMap, o.fWorkingMap);
  std::swap(fWorkingRow, o.fWorkingRow);
  std::swap(fHeldRows, o.fHeldRows);
  std::swap(fRGBPalette, o.fRGBPalette);
  std::swap(fRGBPaletteLen, o.fRGBPaletteLen);
  std::swap(fMemory, o.fMemory);
  std::swap(fRealMemory, o.fRealMemory);
  std::swap(fOrigin, o.fOrigin);
  std::swap(fWidth, o.fWidth);
  std::swap(fHeight, o.fHeight);
  std::swap(fBitCount, o.fBitCount);
  std::swap(fChannelCount, o.fChannelCount);
  std::swap(fRowLen, o.fRowLen);
  std::swap(fPixelFormat, o.fPixelFormat);
  std::swap(fLocation, o.fLocation);
  std::swap(fBitAlignment, o.fBitAlignment);
  std::swap(fFragmentsCount, o.fFragmentsCount);
  std::swap(fRowsPerFragment, o.fRowsPerFragment);
  std::swap(fFragments, o.fFragments);
  std::swap(fStorage, o.fStorage);
}

// Different formats go to CopyAndConvertFormat. For the same format, the shorter row length and
// the smaller height are copied, so rows of different alignments still match.
void TIEBitmap::CopyRowsFrom(const TIEBitmap& Source) {
  if (!Source.HasPixels() || !HasPixels()) return;
  if (Source.fPixelFormat != fPixelFormat) {
    CopyAndConvertFormat(Source);
    return;
  }
  const int32_t rows = std::min(fHeight, Source.fHeight);
  const size_t bytes = size_t(std::min(fRowLen, Source.fRowLen));
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = Source.GetScanLine(r);
    std::memcpy(GetScanLine(r), s, bytes);
  }
  // The palette is copied only when both palettes have the same length.
  if (fPixelFormat == Source.fPixelFormat && fRGBPaletteLen == Source.fRGBPaletteLen && fRGBPaletteLen > 0)
    std::copy_n(Source.fRGBPalette.get(), fRGBPaletteLen, fRGBPalette.get());
}

// The overlapping top rows and left bytes are kept. The new block goes through Allocate's usual
// choice, so a file-stored bitmap may come back in memory.
void TIEBitmap::Resize(int32_t NewWidth, int32_t NewHeight) {
  auto t = MakeSibling(fLocation == ieTBitmap ? ieTBitmap : ieMemory);
  if (!t->Allocate(NewWidth, NewHeight, fPixelFormat)) throw EIEException("Not enough memory to resize the image");
  if (HasPixels() && t->fPixelFormat == fPixelFormat) t->CopyRowsFrom(*this);
  SwapPixels(*t);
  fFull = false;
}

// With a format and a height the pixels are resized. Otherwise only the width is recorded, with no
// storage. The alpha channel follows either way.
void TIEBitmap::SetWidth(int32_t v) {
  v = std::max(v, 0);
  if (fPixelFormat != ienull && fHeight > 0 && v > 0) {
    if (v != fWidth || !HasPixels()) Resize(v, fHeight);
  } else {
    FreeStorage();
    fWidth = v;
    SetFormatFields(fPixelFormat);
  }
  if (fAlphaChannel) fAlphaChannel->SetWidth(v);
}

// Row length depends only on the width, so this branch needs no SetFormatFields.
void TIEBitmap::SetHeight(int32_t v) {
  v = std::max(v, 0);
  if (fPixelFormat != ienull && fWidth > 0 && v > 0) {
    if (v != fHeight || !HasPixels()) Resize(fWidth, v);
  } else {
    FreeStorage();
    fHeight = v;
  }
  if (fAlphaChannel) fAlphaChannel->SetHeight(v);
}

// An index outside the palette gives black instead of reading past it.
TRGB TIEBitmap::GetPalette(int32_t Index) const {
  if (Index < 0 || Index >= fRGBPaletteLen) return TRGB{0, 0, 0};
  return fRGBPalette[Index];
}

void TIEBitmap::SetPalette(int32_t Index, const TRGB& Value) {
  if (Index < 0 || Index >= fRGBPaletteLen) return;
  fRGBPalette[Index] = Value;
}

void TIEBitmap::CopyPaletteTo(TIEBaseBitmap& Dest) const {
  const int32_t n = std::min(fRGBPaletteLen, Dest.PaletteLength());
  for (int32_t i = 0; i < n; ++i) Dest.SetPalette(i, fRGBPalette[i]);
}

// An alpha channel has no alpha of its own. A new alpha is bottom-left, 32-bit aligned and ie8g. A
// drawable image's alpha is kept in memory. It is filled with 255 (opaque) when the image already
// has pixels.
TIEBitmap* TIEBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) {
    auto a = MakeSibling(fLocation == ieTBitmap ? ieMemory : fLocation);
    a->fIsAlpha = true;
    a->fOrigin = ieboBOTTOMLEFT;
    a->fBitAlignment = 32;
    if (HasPixels()) {
      if (!a->Allocate(fWidth, fHeight, ie8g)) throw EIEException("Not enough memory for the alpha channel");
      a->Fill(255);
    }
    fAlphaChannel = std::move(a);
  }
  return fAlphaChannel.get();
}

// Blending happens only for ie24RGB with an ie8g alpha of the same size. The alpha is dropped in
// every case.
void TIEBitmap::RemoveAlphaChannel(bool Merge, TRGB BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  const TIEBitmap& alpha = *fAlphaChannel;
  if (Merge && fPixelFormat == ie24RGB && HasPixels() && alpha.HasPixels() && alpha.fPixelFormat == ie8g &&
      alpha.fWidth == fWidth && alpha.fHeight == fHeight) {
    // The background is ordered blue, green, red to match the bytes of ie24RGB pixels.
    const int32_t bg[3] = {BackgroundColor.b, BackgroundColor.g, BackgroundColor.r};
    for (int32_t r = 0; r < fHeight; ++r) {
      uint8_t* px = GetScanLine(r);
      const uint8_t* a = alpha.GetScanLine(r);
      for (int32_t x = 0; x < fWidth; ++x, px += 3) {
        // (px - bg) × a × 1024 >> 18 is (px - bg) × a / 256, rounded down. With a = 128, px = 200
        // and bg = 100 the result is 150. With a = 255, px = 200 and bg = 0 it is 199.
        const int32_t w = int32_t(a[x]) * 1024;
        for (int c = 0; c < 3; ++c) px[c] = uint8_t(bg[c] + (((int32_t(px[c]) - bg[c]) * w) >> 18));
      }
    }
  }
  fAlphaChannel.reset();
}

// Only the bytes that carry pixels are tested, not the row padding. For ie1g, width 10 tests 2
// bytes, including the 6 unused bits of the second. A bitmap without pixels counts as full.
void TIEBitmap::SyncFull() {
  const size_t bytes = size_t((int64_t(fWidth) * fBitCount + 7) / 8);
  for (int32_t r = 0; r < fHeight && HasPixels(); ++r) {
    const uint8_t* row = GetScanLine(r);
    for (size_t i = 0; i < bytes; ++i) {
      if (row[i] != 255) {
        fFull = false;
        return;
      }
    }
  }
  fFull = true;
}

// 16-bit samples are stored low byte first. ie1g sets every bit for any non-zero value. The
// default case writes the same byte to every channel, so 24-bit RGB gets grey.
void TIEBitmap::Fill(double Value) {
  if (!HasPixels()) return;
  // The number of samples per row. Multi-byte formats write that many values.
  const size_t count = size_t(fWidth) * size_t(fChannelCount);
  for (int32_t r = 0; r < fHeight; ++r) {
    uint8_t* row = GetScanLine(r);
    switch (fPixelFormat) {
      case ie1g:
        std::memset(row, Value != 0 ? 0xFF : 0, size_t(fRowLen));
        break;
      case ie16g:
      case ie48RGB: {
        const uint16_t w = LowWord(Value);
        for (size_t i = 0; i < count; ++i) {
          row[2 * i] = uint8_t(w);
          row[2 * i + 1] = uint8_t(w >> 8);
        }
        break;
      }
      case ie32f: {
        const float f = float(Value);
        for (size_t i = 0; i < count; ++i) std::memcpy(row + 4 * i, &f, 4);
        break;
      }
      default:
        std::memset(row, LowByte(Value), size_t(fRowLen));
        break;
    }
  }
  // An alpha channel's Full says whether every value is opaque.
  if (fIsAlpha) fFull = fPixelFormat == ie1g ? Value != 0 : LowByte(Value) == 255;
}

// Only a TIEBitmap can be the source; any other bitmap type throws.
void TIEBitmap::Assign(const TIEBaseBitmap& Source) {
  const auto* src = dynamic_cast<const TIEBitmap*>(&Source);
  if (!src) throw EIEException("Cannot assign this kind of bitmap");
  Assign(*src);
}

// The alignment is copied before Allocate so that row lengths match the source. fFullReallocation
// forces fresh storage. A source without pixels passes on only its size and format. The alpha
// channel is copied in full, into memory when this bitmap is drawable.
void TIEBitmap::Assign(const TIEBitmap& Source) {
  if (&Source == this) return;
  if (fLocation == ieTBitmap) CheckDrawableFormat(Source.fPixelFormat);
  fBitAlignment = Source.fBitAlignment;
  if (Source.HasPixels()) {
    fFullReallocation = true;
    if (!Allocate(Source.fWidth, Source.fHeight, Source.fPixelFormat))
      throw EIEException("Not enough memory to copy the image");
    CopyRowsFrom(Source);
  } else {
    FreeImage(true);
    fWidth = Source.fWidth;
    fHeight = Source.fHeight;
    SetFormatFields(Source.fPixelFormat);
  }
  if (Source.fAlphaChannel) {
    auto a = MakeSibling(fLocation == ieTBitmap ? ieMemory : fLocation);
    a->fIsAlpha = true;
    a->Assign(*Source.fAlphaChannel);
    fAlphaChannel = std::move(a);
  } else {
    fAlphaChannel.reset();
  }
  fFull = Source.fFull;
  fDefaultDitherMethod = Source.fDefaultDitherMethod;
  fBlackValue = Source.fBlackValue;
  fWhiteValue = Source.fWhiteValue;
  fFullReallocation = true;
}

// Locations beyond ieTBitmap are ignored. Without pixels the location is only recorded, and the
// row length is recomputed because drawable rows use 32-bit alignment.
void TIEBitmap::SetLocation(TIELocation v) {
  if (v > ieTBitmap) return;
  if (!HasPixels()) {
    fLocation = v;
    SetFormatFields(fPixelFormat);
    return;
  }
  if (v == fLocation) return;
  if (v != ieTBitmap && fStorage != stDrawable) {
    // Between memory and file the block size decides; move only when that
    // decision now differs from where the pixels are.
    const bool wantFile = fRowLen * fHeight > fMinFileSize;
    // With fMinFileSize at 32 MB, asking for ieFile on an 8 MB bitmap held in memory does nothing:
    // the size alone keeps it in memory.
    if (wantFile == (fStorage == stFile)) return;
  }
  // Moving to or from the drawable layout always copies into a new block.
  auto t = MakeSibling(v);
  if (!t->Allocate(fWidth, fHeight, fPixelFormat)) throw EIEException("Not enough memory to move the image");
  t->CopyRowsFrom(*this);
  SwapPixels(*t);
  fFullReallocation = true;
}

// Memory storage has its rows reversed in place, so that ScanLine keeps returning the same picture
// rows under the new origin. The other storages only record the origin, which their ScanLinePtr
// ignores.
void TIEBitmap::SetOrigin(TIEBitmapOrigin v) {
  if (v == fOrigin || v > ieboTOPLEFT) return;
  if (fStorage == stMemory && fHeight > 1) {
    TIEAlignedBlock tmp = NeedBuffer(fRowLen);
    for (int32_t i = 0, j = fHeight - 1; i < j; ++i, --j) {
      uint8_t* a = fMemory + int64_t(i) * fRowLen;
      uint8_t* b = fMemory + int64_t(j) * fRowLen;
      std::memcpy(tmp.Data(), a, size_t(fRowLen));
      std::memcpy(a, b, size_t(fRowLen));
      std::memcpy(b, tmp.Data(), size_t(fRowLen));
    }
  }
  fOrigin = v;
}

// Only multiples of 8 bits are accepted. Memory and fragment storage are copied into a new
// sibling. The swap then gives this bitmap the new alignment, possibly as one block instead of
// fragments.
void TIEBitmap::SetBitAlignment(int32_t v) {
  if (v <= 0 || v % 8 != 0 || v == fBitAlignment) return;
  switch (fStorage) {
    case stMemory:
    case stFragments: {
      auto t = MakeSibling(ieMemory);
      t->fBitAlignment = v;
      if (!t->Allocate(fWidth, fHeight, fPixelFormat)) throw EIEException("Not enough memory to realign the image");
      t->CopyRowsFrom(*this);
      SwapPixels(*t);
      break;
    }
    // fRowLen keeps the old layout until the forced reallocation.
    case stFile:
      // The rows in the file keep their layout until the next Allocate.
      fBitAlignment = v;
      fFullReallocation = true;
      break;
    // Drawable rows stay 32-bit aligned: fBitAlignment is left unchanged and only the next
    // Allocate is forced.
    case stDrawable:
      fFullReallocation = true;
      break;
    case stNone:
      fBitAlignment = v;
      SetFormatFields(fPixelFormat);
      break;
  }
}

// A negative destination offset moves the source start and shortens the rectangle. DstX = -5, SrcX
// = 0 and width 20 give SrcX = 5, width 15, DstX = 0. The width and height are then clipped to
// both bitmaps.
void TIEBitmap::CopyRectTo(TIEBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight) const {
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  sx = std::max<int64_t>(sx, 0);
  sy = std::max<int64_t>(sy, 0);
  w = std::min({w, fWidth - sx, Dest.fWidth - dx});
  h = std::min({h, fHeight - sy, Dest.fHeight - dy});
  if (w <= 0 || h <= 0 || !HasPixels() || !Dest.HasPixels()) return;

  const bool same = fPixelFormat == Dest.fPixelFormat;
  const bool bitsToRGB = fPixelFormat == ie1g && Dest.fPixelFormat == ie24RGB;
  // Only same-format copies and 1-bit to 24-bit RGB are done. Any other pair copies nothing.
  if (!same && !bitsToRGB) return;

  // One segment is staged per row so that copying within one bitmap, or
  // between rows of a temporary file, never reads what it just wrote.
  const bool bits = fPixelFormat == ie1g;
  // For 1-bit sources the stage holds one byte, 0 or 1, per pixel.
  const int64_t bpp = bits ? 1 : fBitCount / 8;
  TIEAlignedBlock stage = NeedBuffer(w * bpp);
  uint8_t* seg = stage.Data();
  // A downward copy within one bitmap runs from the last row up, so no row is overwritten before
  // it is read. With sy = 0, dy = 2 and h = 5, rows 4 down to 0 are copied.
  const bool upward = &Dest == this && dy > sy;
  for (int64_t i = 0; i < h; ++i) {
    const int64_t k = upward ? h - 1 - i : i;
    const uint8_t* s = GetScanLine(int32_t(sy + k));
    if (bits) {
      // Bits are numbered from the most significant one, so pixel 0 is 0x80 of byte 0.
      for (int64_t x = 0; x < w; ++x) seg[x] = (s[(sx + x) >> 3] >> (7 - ((sx + x) & 7))) & 1;
    } else {
      std::memcpy(seg, s + sx * bpp, size_t(w * bpp));
    }
    uint8_t* d = Dest.GetScanLine(int32_t(dy + k));
    if (bitsToRGB) {
      // Each set bit becomes white (255, 255, 255) and each clear bit black.
      for (int64_t x = 0; x < w; ++x) std::memset(d + (dx + x) * 3, seg[x] ? 255 : 0, 3);
    } else if (bits) {
      for (int64_t x = 0; x < w; ++x) {
        const int64_t p = dx + x;
        const uint8_t m = uint8_t(0x80 >> (p & 7));
        d[p >> 3] = seg[x] ? uint8_t(d[p >> 3] | m) : uint8_t(d[p >> 3] & ~m);
      }
    } else {
      std::memcpy(d + dx * bpp, seg, size_t(w * bpp));
    }
  }
}

// A null mask only fills the existing pixels with 255 (opaque). Masks that are neither 1 nor 8
// bits are ignored. The rows are copied through both GetScanLine calls, so the mask's bottom-up
// storage keeps its orientation.
void TIEBitmap::CopyFromTIEMask(const TIEMask* Source) {
  if (!Source) {
    Fill(255);
    return;
  }
  const int32_t bpp = Source->BitsPerPixel();
  if (bpp != 1 && bpp != 8) return;
  if (!Allocate(Source->Width(), Source->Height(), bpp == 1 ? ie1g : ie8g)) return;
  const size_t bytes = size_t(std::min(fRowLen, Source->Rowlen()));
  for (int32_t r = 0; r < fHeight; ++r) {
    const uint8_t* s = Source->GetScanLine(r);
    std::memcpy(GetScanLine(r), s, bytes);
  }
  fFull = Source->Full();
}

// lo and hi start at opposite extremes. A bitmap without pixels therefore leaves black above white
// (255 and -255 for ie8g). ie24RGB pools all three channels. Other formats keep their values.
void TIEBitmap::AutoCalcBWValues() {
  double lo, hi;
  switch (fPixelFormat) {
    case ie8g:
    case ie24RGB: lo = 255; hi = -255; break;
    case ie16g: lo = 65535; hi = -65535; break;
    case ie32f: lo = 100000000; hi = -100000000; break;
    default: return;
  }
  const int64_t n = int64_t(fWidth) * fChannelCount;
  for (int32_t r = 0; r < fHeight && HasPixels(); ++r) {
    const uint8_t* row = GetScanLine(r);
    for (int64_t i = 0; i < n; ++i) {
      double v;
      if (fPixelFormat == ie16g) {
        v = row[2 * i] | (row[2 * i + 1] << 8);
      } else if (fPixelFormat == ie32f) {
        float f;
        std::memcpy(&f, row + 4 * i, 4);
        v = f;
      } else {
        v = row[i];
      }
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  fBlackValue = lo;
  fWhiteValue = hi;
}

// -------------------------------------------------------------------- TIEMask

void TIEMask::EmptyBox() {
  // An inverted box makes IsEmpty true until SetPixel writes a non-zero alpha.
  fX1 = fY1 = 2147483647;
  fX2 = fY2 = 0;
}

// Rows are padded to 4 bytes: width 10 takes 4 bytes at 1 bit and 12 bytes at 8 bits. No memory is
// taken here; Bits allocates it on first use.
void TIEMask::AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel) {
  fBits.Free();
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsperpixel = bitsperpixel;
  fRowlen = bitsperpixel > 0 ? ((int64_t(fWidth) * bitsperpixel + 31) / 32) * 4 : 0;
  EmptyBox();
  fFull = false;
}

void TIEMask::FreeBits() {
  fBits.Free();
  fWidth = fHeight = fBitsperpixel = 0;
  fRowlen = 0;
}

// The block is allocated lazily and zero-filled, so a new mask starts fully transparent. Size
// overflow or a refused allocation throws.
uint8_t* TIEMask::Bits() const {
  if (!fBits.Data() && fRowlen > 0 && fHeight > 0) {
    int64_t size = 0;
    if (__builtin_mul_overflow(fRowlen, int64_t(fHeight), &size) || !fBits.Allocate(size, iemaAuto, true))
      throw EIEException("Not enough memory for the transparency mask");
  }
  return fBits.Data();
}

const uint8_t* TIEMask::GetScanLine(int32_t Row) const {
  if (Row < 0 || Row >= fHeight) return nullptr;
  const uint8_t* b = Bits();
  // Mask rows are stored bottom-up: row 0 is the last row of the block.
  return b ? b + int64_t(fHeight - 1 - Row) * fRowlen : nullptr;
}

uint8_t* TIEMask::GetScanLine(int32_t Row) {
  return const_cast<uint8_t*>(static_cast<const TIEMask*>(this)->GetScanLine(Row));
}

// The box only grows for non-zero alpha; clearing a pixel never shrinks it. An opaque write never
// sets fFull, which takes SyncFull.
void TIEMask::SetPixel(int32_t x, int32_t y, int32_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  uint8_t* row = GetScanLine(y);
  if (Alpha != 0) {
    fX1 = std::min(fX1, x);
    fY1 = std::min(fY1, y);
    fX2 = std::max(fX2, x);
    fY2 = std::max(fY2, y);
  }
  if (fBitsperpixel == 8) {
    row[x] = uint8_t(Alpha);
    if (Alpha != 255) fFull = false;
  } else if (Alpha != 0) {
    row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
  } else {
    row[x >> 3] = uint8_t(row[x >> 3] & ~(0x80 >> (x & 7)));
    fFull = false;  // a cleared bit is a transparent pixel
  }
}

int32_t TIEMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !fBits.Data()) return 0;
  const uint8_t* row = GetScanLine(y);
  if (fBitsperpixel == 8) return row[x];
  // Returns the bit itself, not 0/1: x = 3 gives 0x10. Without allocated bits the result is 0 and
  // nothing is allocated.
  if (fBitsperpixel == 1) return row[x >> 3] & (0x80 >> (x & 7));
  return 0;
}

// The box is left as it is. For depths other than 1 and 8, fFull is set to true.
void TIEMask::Fill(int32_t Alpha) {
  if (uint8_t* b = Bits()) std::memset(b, uint8_t(Alpha), size_t(fRowlen * fHeight));
  if (fBitsperpixel == 8)
    fFull = Alpha == 255;
  else if (fBitsperpixel == 1)
    fFull = uint8_t(Alpha) == 0xFF;  // only all-set bytes make every pixel opaque
  else
    fFull = true;
}

// In 1-bit rows the trailing partial byte is checked under a mask. Width 10 tests byte 0 in full
// and the top two bits of byte 1 (0xC0).
void TIEMask::SyncFull() {
  fFull = false;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* row = GetScanLine(y);
    if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x)
        if (row[x] != 255) return;
    } else {
      const int32_t whole = fWidth / 8;
      for (int32_t i = 0; i < whole; ++i)
        if (row[i] != 0xFF) return;
      const int32_t rest = fWidth % 8;
      if (rest) {
        const uint8_t m = uint8_t(0xFF << (8 - rest));
        if ((row[whole] & m) != m) return;
      }
    }
  }
  fFull = true;
}

// Zeroes whatever block exists without allocating one, and resets the box.
void TIEMask::Empty() {
  if (fBits.Data()) std::memset(fBits.Data(), 0, size_t(fBits.Size()));
  EmptyBox();
  fFull = false;  // nothing is opaque any more
}

// Decided by the box, not by the pixels.
bool TIEMask::IsEmpty() const { return fX1 > fX2 || fY1 > fY2; }

// A source whose bits were never allocated leaves this mask unallocated too. Bits later provides
// zeros.
void TIEMask::Assign(const TIEMask& Source) {
  if (&Source == this) return;
  fBits.Free();
  fWidth = Source.fWidth;
  fHeight = Source.fHeight;
  fBitsperpixel = Source.fBitsperpixel;
  fRowlen = Source.fRowlen;
  if (Source.fBits.Data()) {
    if (!fBits.Allocate(Source.fBits.Size(), iemaAuto))
      throw EIEException("Not enough memory for the transparency mask");
    std::memcpy(fBits.Data(), Source.fBits.Data(), size_t(Source.fBits.Size()));
  }
  fX1 = Source.fX1;
  fY1 = Source.fY1;
  fX2 = Source.fX2;
  fY2 = Source.fY2;
  fFull = Source.fFull;
}
