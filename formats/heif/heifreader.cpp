// The HEIF reader: HEIC photographs (HEVC), AVIF (AV1) and the other image
// brands of the HEIF container, on libheif. libheif parses the boxes, decodes
// the primary image (grids, alpha, rotation and mirroring as the container
// says) and converts it to interleaved RGB; this file feeds it our stream,
// checks what the file declares before anything of that size is decoded,
// hands the EXIF block, the XMP packet and the ICC profile to the record, and
// turns the decoded rows into the bitmap.
//
// libheif is C++ inside a C interface: its errors come back as values, and
// our stream callbacks never raise into it. A failed allocation that escapes
// it is caught at the call.
#include "heif/heifreader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconvrows.h"
#include "shared/containermeta.h"
#include "formats.h"
#include "ieguards.h"
#include "ieicc.h"
#include "ieparams.h"
#include "iestreams.h"
#include "ielazylib.h"
#include "iereaderbase.h"

namespace {

// libheif and its codecs (x265, libde265, dav1d, aom: libde265 alone builds
// its tables before main) are loaded by the first HEIF or AVIF file read,
// not at every program's start; the functions used, by name.
#define IE_HEIF_FUNCTIONS(X)                                                                                  \
  X(heif_image_handle_get_list_of_metadata_block_IDs) X(heif_context_get_list_of_top_level_image_IDs)           \
  X(heif_context_alloc) X(heif_context_free) X(heif_context_get_image_handle) \
  X(heif_context_get_number_of_top_level_images) X(heif_context_get_primary_image_handle) \
  X(heif_context_read_from_reader) X(heif_context_set_maximum_image_size_limit) X(heif_decode_image) \
  X(heif_decoding_options_alloc) X(heif_decoding_options_free) X(heif_image_get_bits_per_pixel_range) \
  X(heif_image_get_height) X(heif_image_get_plane_readonly) X(heif_image_get_width) \
  X(heif_image_handle_get_color_profile_type) X(heif_image_handle_get_height) \
  X(heif_image_handle_get_luma_bits_per_pixel) X(heif_image_handle_get_metadata) \
  X(heif_image_handle_get_metadata_content_type) X(heif_image_handle_get_metadata_size) \
  X(heif_image_handle_get_metadata_type) X(heif_image_handle_get_number_of_metadata_blocks) \
  X(heif_image_handle_get_raw_color_profile) X(heif_image_handle_get_raw_color_profile_size) \
  X(heif_image_handle_get_width) X(heif_image_handle_has_alpha_channel) X(heif_image_handle_is_primary_image) \
  X(heif_image_handle_release) X(heif_image_release) X(heif_init)

struct THeifApi {
  IE_HEIF_FUNCTIONS(IE_LAZY_POINTER)
};

// Loads the library once for the process; registers its decoders once.
const TIELazyApi<THeifApi>& LoadHeif() {
  static const TIELazyApi<THeifApi> loaded = [] {
    auto l = IELoadLazyApi<THeifApi>("libheif", {MARVOLIN_LIBHEIF_SONAME},
                                     [](THeifApi& Api) { return TIELazyEntries{IE_HEIF_FUNCTIONS(IE_LAZY_ENTRY)}; });
    if (l.Ok) l.Api.heif_init(nullptr);
    return l;
  }();
  return loaded;
}

// The loaded functions; every caller runs after InitLibrary succeeded.
const THeifApi& HF() { return LoadHeif().Api; }

// Decoding work per stored byte at most. HEVC and AV1 code a flat picture in
// a few bits per 64 x 64 block: a flat 8000 x 6000 photograph is a few KB,
// whose decoding (coded planes, RGB rows, our bitmap) needs about 400 MB.
constexpr double kHEIFMaxExpansion = double(1 << 17);
// Bytes of work per pixel: the decoded planes (up to 16-bit 4:4:4 with
// alpha), the interleaved rows libheif converts them to, and the bitmap.
constexpr double kWorkPerPixel = 8 + 8 + 4;
// The largest side libheif is let to set up; the container's own limit.
constexpr int kMaxSide = 32768;
// The meta box holds the item tables; real files keep it to some KB.
constexpr int64_t kMaxMetaBox = int64_t(16) << 20;
// Derivation chains (a grid of identity-transformed items ...) deeper than
// this are refused: real files have one or two levels.
constexpr int32_t kMaxDerivationDepth = 32;

// ---------------------------------------------------------------- brands

enum THEIFKind : uint8_t { hkNone, hkHEIF, hkAVIF };

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Brands of HEVC-coded (and generic) image files, and of AV1-coded ones.
constexpr uint32_t kHEIFBrands[] = {FourCC("heic"), FourCC("heix"), FourCC("hevc"), FourCC("hevx"),
                                    FourCC("heim"), FourCC("heis"), FourCC("hevm"), FourCC("hevs"),
                                    FourCC("mif1"), FourCC("msf1"), FourCC("mif2")};
constexpr uint32_t kAVIFBrands[] = {FourCC("avif"), FourCC("avis")};
constexpr uint32_t kGenericBrands[] = {FourCC("mif1"), FourCC("msf1"), FourCC("mif2")};

template <size_t N>
bool OneOf(uint32_t Brand, const uint32_t (&List)[N]) {
  return std::find(std::begin(List), std::end(List), Brand) != std::end(List);
}

// The kind an ftyp box names: the major brand when it names a codec, else
// the compatible brands (an AV1 brand beside only the generic ones is AVIF).
THEIFKind KindOfBrands(uint32_t Major, const std::vector<uint32_t>& Compatible) {
  if (OneOf(Major, kAVIFBrands)) return hkAVIF;
  if (OneOf(Major, kHEIFBrands) && !OneOf(Major, kGenericBrands)) return hkHEIF;
  bool heif = OneOf(Major, kHEIFBrands), avif = false;
  for (uint32_t b : Compatible) {
    if (OneOf(b, kAVIFBrands)) avif = true;
    else if (OneOf(b, kHEIFBrands) && !OneOf(b, kGenericBrands)) return hkHEIF;
    else if (OneOf(b, kHEIFBrands)) heif = true;
  }
  return avif ? hkAVIF : heif ? hkHEIF : hkNone;
}

// The ftyp box that starts every HEIF file: size, "ftyp", major brand, minor
// version, compatible brands.
THEIFKind KindOf(TIEDetectInput& in) {
  uint8_t head[16];
  if (!in.ReadAt(0, head, 16) || std::memcmp(head + 4, "ftyp", 4) != 0) return hkNone;
  const uint32_t size = TIEByteReader::Load32(head, true);
  if (size < 16 || size > 4096 || size % 4 != 0 || int64_t(size) > in.Avail) return hkNone;
  std::vector<uint8_t> box(size);
  if (!in.ReadAt(0, box.data(), size)) return hkNone;
  std::vector<uint32_t> compatible;
  for (uint32_t at = 16; at + 4 <= size; at += 4) compatible.push_back(TIEByteReader::Load32(&box[at], true));
  return KindOfBrands(TIEByteReader::Load32(head + 8, true), compatible);
}

bool TestHEIF(TIEDetectInput& in) { return KindOf(in) == hkHEIF; }
bool TestAVIF(TIEDetectInput& in) { return KindOf(in) == hkAVIF; }

// ------------------------------------------------------------ the library

// What libheif's reader callbacks reach: our stream seen from the file's start.
struct THEIFSource {
  TStream* Stream = nullptr;
  int64_t Start = 0;
  int64_t Size = 0;
  int64_t Pos = 0;
  bool HitEnd = false;  // a read asked for bytes beyond the end of the data
  bool IOFailed = false;
};

int64_t OnGetPosition(void* User) { return static_cast<THEIFSource*>(User)->Pos; }

int OnRead(void* Data, size_t Size, void* User) {
  auto* s = static_cast<THEIFSource*>(User);
  if (Size == 0) return 0;
  if (int64_t(Size) > s->Size - s->Pos) {
    s->HitEnd = true;
    return 1;
  }
  try {
    if (s->Stream->ReadAt(s->Start + s->Pos, Data, int64_t(Size)) != int64_t(Size)) {
      s->HitEnd = true;
      return 1;
    }
  } catch (...) {
    s->IOFailed = true;
    return 1;
  }
  s->Pos += int64_t(Size);
  return 0;
}

int OnSeek(int64_t Position, void* User) {
  auto* s = static_cast<THEIFSource*>(User);
  if (Position < 0 || Position > s->Size) return 1;
  s->Pos = Position;
  return 0;
}

heif_reader_grow_status OnWaitForFileSize(int64_t Target, void* User) {
  // libheif also asks beyond the end to learn where the file ends: no sign
  // of a cut file in itself.
  return Target <= static_cast<THEIFSource*>(User)->Size ? heif_reader_grow_status_size_reached
                                                          : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader = {1, OnGetPosition, OnRead, OnSeek, OnWaitForFileSize};

struct TContextFree {
  void operator()(heif_context* c) const { HF().heif_context_free(c); }
};
struct THandleFree {
  void operator()(heif_image_handle* h) const { HF().heif_image_handle_release(h); }
};
struct TImageFree {
  void operator()(heif_image* i) const { HF().heif_image_release(i); }
};
struct TOptionsFree {
  void operator()(heif_decoding_options* o) const { HF().heif_decoding_options_free(o); }
};
using THandle = std::unique_ptr<heif_image_handle, THandleFree>;

// The library, loaded and its decoders registered once for the process;
// false with the reason when it cannot be loaded.
bool InitLibrary(std::string& Why) { return LoadHeif().Get(&Why) != nullptr; }

// ------------------------------------------------------------ item tables

// Calls Fn(type, content) for each box in the span, up to the first that
// does not fit.
template <class Fn>
void ForEachBox(TIEByteReader Span, Fn&& F) {
  while (Span.Remaining() >= 8) {
    const size_t at = Span.Pos();
    uint64_t size = Span.U32BE();
    const uint32_t type = Span.U32BE();
    if (size == 1) size = (uint64_t(Span.U32BE()) << 32) | Span.U32BE();
    if (size == 0) size = Span.Size() - at;
    const size_t header = Span.Pos() - at;
    if (size < header || size > Span.Size() - at) return;
    F(type, Span.Sub(Span.Pos(), size_t(size) - header));
    Span.Seek(at + size_t(size));
  }
}

// What the meta box declares before libheif acts on it: a loop among the
// references that make decoding one item decode others, and the pixels its
// images ask to be decoded into. libheif allocates a grid's output at the
// size its descriptor gives, whatever the item's ispe says, and decodes
// auxiliary images (alpha) at their own sizes.
struct TMetaFacts {
  uint32_t LoopItem = 0;  // an item on a loop or on a chain deeper than kMaxDerivationDepth
  double Pixels = 0;      // every image item's ispe area, plus every grid's output area
};

// The references: a derived image ("dimg": grid, overlay, identity) needs its
// inputs, an image needs its auxiliary images ("auxl": alpha).
struct TEdge {
  uint32_t From, To;
};

uint32_t FindReferenceLoop(std::vector<TEdge> Edges) {
  if (Edges.empty()) return 0;
  std::sort(Edges.begin(), Edges.end(), [](const TEdge& a, const TEdge& b) { return a.From < b.From; });
  // Depth-first from every item, iteratively: 0 unvisited, 1 on the path, 2 done.
  std::vector<std::pair<uint32_t, uint8_t>> state;  // sorted by item
  auto stateOf = [&](uint32_t item) -> uint8_t& {
    auto it = std::lower_bound(state.begin(), state.end(), std::make_pair(item, uint8_t(0)),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == state.end() || it->first != item) it = state.insert(it, {item, 0});
    return it->second;
  };
  auto firstEdge = [&](uint32_t item) {
    return size_t(std::lower_bound(Edges.begin(), Edges.end(), item,
                                   [](const TEdge& e, uint32_t v) { return e.From < v; }) -
                  Edges.begin());
  };
  for (const TEdge& root : Edges) {
    if (stateOf(root.From) != 0) continue;
    std::vector<std::pair<uint32_t, size_t>> path{{root.From, firstEdge(root.From)}};
    stateOf(root.From) = 1;
    while (!path.empty()) {
      auto& [item, next] = path.back();
      if (next < Edges.size() && Edges[next].From == item) {
        const uint32_t to = Edges[next++].To;
        uint8_t& s = stateOf(to);
        if (s == 1 || int32_t(path.size()) >= kMaxDerivationDepth) return to;
        if (s == 0) {
          s = 1;
          path.push_back({to, firstEdge(to)});
        }
      } else {
        stateOf(item) = 2;
        path.pop_back();
      }
    }
  }
  return 0;
}

// Where an item's data starts: in the file, or in the idat box.
struct TItemPlace {
  uint32_t Id = 0;
  bool InIdat = false;
  uint64_t Offset = 0;
};

// ReadFile(offset, buffer, n) reads n bytes of the file at offset, or answers false.
template <class ReadFileFn>
TMetaFacts ReadMetaFacts(TIEByteReader Meta, ReadFileFn&& ReadFile) {
  TMetaFacts facts;
  std::vector<TEdge> edges;
  std::vector<uint32_t> grids;
  std::vector<TItemPlace> places;
  std::vector<double> areas;  // of each property (0 for all but ispe), by index
  std::vector<std::pair<uint32_t, uint32_t>> uses;  // item, property index
  TIEByteReader idat;
  const auto guarded = [](auto&& Step) {
    try {
      Step();
    } catch (const std::exception&) {
      // A damaged table: libheif's own checks report it.
    }
  };
  if (Meta.Remaining() < 4) return facts;
  Meta.Skip(4);  // version and flags of the meta box
  ForEachBox(Meta, [&](uint32_t type, TIEByteReader box) {
    guarded([&] {
      if (type == FourCC("iref")) {
        const bool wide = box.U8() != 0;
        box.Skip(3);
        ForEachBox(box.Sub(box.Pos(), box.Remaining()), [&](uint32_t refType, TIEByteReader ref) {
          const uint32_t from = wide ? ref.U32BE() : ref.U16BE();
          const uint16_t count = ref.U16BE();
          for (uint16_t k = 0; k < count; ++k) {
            const uint32_t to = wide ? ref.U32BE() : ref.U16BE();
            if (refType == FourCC("dimg")) edges.push_back({from, to});
            if (refType == FourCC("auxl")) edges.push_back({to, from});
          }
        });
      } else if (type == FourCC("iinf")) {
        const uint8_t version = box.U8();
        box.Skip(3 + (version == 0 ? 2 : 4));
        ForEachBox(box.Sub(box.Pos(), box.Remaining()), [&](uint32_t infeType, TIEByteReader infe) {
          const uint8_t v = infe.U8();
          infe.Skip(3);
          if (infeType != FourCC("infe") || v < 2) return;
          const uint32_t id = v == 2 ? infe.U16BE() : infe.U32BE();
          infe.Skip(2);
          if (infe.U32BE() == FourCC("grid")) grids.push_back(id);
        });
      } else if (type == FourCC("iloc")) {
        const uint8_t version = box.U8();
        box.Skip(3);
        const uint8_t sizes = box.U8(), more = box.U8();
        const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
        const int indexSize = version == 1 || version == 2 ? more & 15 : 0;
        const auto field = [&box](int n) {
          uint64_t v = 0;
          for (int k = 0; k < n; ++k) v = v << 8 | box.U8();
          return v;
        };
        const uint32_t count = version < 2 ? box.U16BE() : box.U32BE();
        for (uint32_t i = 0; i < count; ++i) {
          TItemPlace place;
          place.Id = version < 2 ? box.U16BE() : box.U32BE();
          if (version == 1 || version == 2) place.InIdat = (box.U16BE() & 15) == 1;
          box.Skip(2);
          const uint64_t base = field(baseSize);
          const uint16_t extents = box.U16BE();
          for (uint16_t e = 0; e < extents; ++e) {
            field(indexSize);
            const uint64_t offset = field(offsetSize);
            field(lengthSize);
            if (e == 0) place.Offset = base + offset;
          }
          places.push_back(place);
        }
      } else if (type == FourCC("idat")) {
        idat = box;
      } else if (type == FourCC("iprp")) {
        ForEachBox(box, [&](uint32_t inner, TIEByteReader content) {
          guarded([&] {
            if (inner == FourCC("ipco")) {
              ForEachBox(content, [&](uint32_t property, TIEByteReader p) {
                double area = 0;
                if (property == FourCC("ispe") && p.Remaining() >= 12) area = double(p.U32At(4)) * p.U32At(8);
                areas.push_back(area);
              });
            } else if (inner == FourCC("ipma")) {
              const uint8_t version = content.U8();
              content.Skip(2);
              const bool wideIndex = (content.U8() & 1) != 0;
              const uint32_t entries = content.U32BE();
              for (uint32_t e = 0; e < entries; ++e) {
                const uint32_t item = version < 1 ? content.U16BE() : content.U32BE();
                const uint8_t n = content.U8();
                for (uint8_t k = 0; k < n; ++k)
                  uses.push_back({item, wideIndex ? content.U16BE() & 0x7FFFu : content.U8() & 0x7Fu});
              }
            }
          });
        });
      }
    });
  });
  facts.LoopItem = FindReferenceLoop(std::move(edges));
  for (const auto& [item, index] : uses)
    if (index >= 1 && index <= areas.size()) facts.Pixels += areas[index - 1];
  for (uint32_t grid : grids) {
    const auto place = std::find_if(places.begin(), places.end(), [grid](const TItemPlace& p) { return p.Id == grid; });
    if (place == places.end()) continue;
    uint8_t d[12] = {};
    bool got = false;
    if (place->InIdat) {
      got = idat.Data() && place->Offset <= idat.Size() && idat.Size() - place->Offset >= 12;
      if (got) std::memcpy(d, idat.Data() + place->Offset, 12);
      // A descriptor of 16-bit sizes needs 8 bytes only.
      if (!got && idat.Data() && place->Offset <= idat.Size() && idat.Size() - place->Offset >= 8) {
        std::memcpy(d, idat.Data() + place->Offset, 8);
        got = true;
      }
    } else {
      got = ReadFile(place->Offset, d, 12) || ReadFile(place->Offset, d, 8);
    }
    if (!got) continue;
    const bool wide = (d[1] & 1) != 0;
    const double w = wide ? TIEByteReader::Load32(d + 4, true) : TIEByteReader::Load16(d + 4, true);
    const double h = wide ? TIEByteReader::Load32(d + 8, true) : TIEByteReader::Load16(d + 6, true);
    facts.Pixels += w * h;
  }
  return facts;
}

// ---------------------------------------------------------------- reader

class THEIFRead : TIEStreamReaderBase {
public:
  THEIFRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
            const char* Name)
      : TIEStreamReaderBase(Name, Stream, Bitmap, Params, Preview, Progress) {}

  void Run();

private:
  // The reason for a libheif call that failed.
  void LibraryFailed(const heif_error& Error);
  bool StructurePlausible();
  THandle ChooseImage(heif_context* Context);
  void ReadMetadata(heif_image_handle* Handle);
  void FillParams(heif_image_handle* Handle, int32_t Count);
  bool WorkPlausible();
  void Decode(heif_image_handle* Handle);
  void WriteRows(const heif_image* Image, bool Alpha, bool Wide, int32_t Bits);

  THEIFSource fSource;
  std::string fCutBox;  // the top-level box that claims more bytes than the file holds
  double fDeclaredPixels = 0;  // what the item tables ask to be decoded
  int32_t fWidth = 0, fHeight = 0;
};

void THEIFRead::LibraryFailed(const heif_error& Error) {
  if (*fAborting) return;
  if (fSource.IOFailed) return Fail(iereIOError, "the stream could not be read");
  std::string message = Error.message && *Error.message ? Error.message : "the library gave no reason";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (!fCutBox.empty())
    return Fail(iereTruncated, "the file ends inside its " + fCutBox + " box (" + message + ")");
  if (fSource.HitEnd || Error.subcode == heif_suberror_End_of_data)
    return Fail(iereTruncated, "the file ends before the image does (" + message + ")");
  switch (Error.code) {
    case heif_error_Memory_allocation_error:
      return Fail(Error.subcode == heif_suberror_Security_limit_exceeded ? iereInvalid : iereOutOfMemory, message);
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
    case heif_error_Plugin_loading_error:
      return Fail(iereUnsupported, message);
    default:
      return Fail(iereInvalid, message);
  }
}

// The item references, read from the meta box before libheif follows them.
bool THEIFRead::StructurePlausible() {
  int64_t pos = 0;
  for (int32_t n = 0; n < 64 && pos + 8 <= fSource.Size; ++n) {
    uint8_t b[16];
    if (fStream.ReadAt(fSource.Start + pos, b, 8) != 8) break;
    uint64_t size = TIEByteReader::Load32(b, true);
    int64_t header = 8;
    if (size == 1) {
      if (fStream.ReadAt(fSource.Start + pos + 8, b + 8, 8) != 8) break;
      size = (uint64_t(TIEByteReader::Load32(b + 8, true)) << 32) | TIEByteReader::Load32(b + 12, true);
      header = 16;
    }
    if (size == 0) size = uint64_t(fSource.Size - pos);
    // A box larger than the file, or smaller than its header: libheif says
    // what it misses, the reason says why.
    if (size > uint64_t(fSource.Size - pos)) {
      fCutBox = "'";
      for (int k = 4; k < 8; ++k) fCutBox += b[k] >= 0x20 && b[k] < 0x7F ? char(b[k]) : '?';
      fCutBox += "'";
    }
    if (size < uint64_t(header) || size > uint64_t(fSource.Size - pos)) return true;
    if (std::memcmp(b + 4, "meta", 4) == 0) {
      if (int64_t(size) > kMaxMetaBox) {
        Fail(iereInvalid, "a meta box of " + std::to_string(size) + " bytes is more than item tables need");
        return false;
      }
      std::vector<uint8_t> meta(size_t(size) - size_t(header));
      if (!fStream.ReadExactAt(fSource.Start + pos + header, meta.data(), int64_t(meta.size()))) return true;
      TMetaFacts facts;
      try {
        facts = ReadMetaFacts(TIEByteReader(meta, true), [this](uint64_t At, uint8_t* Buffer, int64_t n) {
          return At <= uint64_t(fSource.Size) && fStream.ReadExactAt(fSource.Start + int64_t(At), Buffer, n);
        });
      } catch (const std::exception&) {
        return true;  // damaged item tables: libheif's own checks report them
      }
      fDeclaredPixels = facts.Pixels;
      const uint32_t item = facts.LoopItem;
      if (item == 0) return true;
      Fail(iereInvalid, "the image references of item " + std::to_string(item) +
                            " lead back to it, or deeper than images are derived");
      return false;
    }
    pos += int64_t(size);
  }
  return true;
}

// The image ImageIndex asks for: the primary image first, then the other
// top-level images in file order. The record learns the count.
THandle THEIFRead::ChooseImage(heif_context* Context) {
  heif_image_handle* primary = nullptr;
  heif_error err = HF().heif_context_get_primary_image_handle(Context, &primary);
  THandle handle(primary);
  if (err.code != heif_error_Ok) {
    LibraryFailed(err);
    return nullptr;
  }
  const int count = HF().heif_context_get_number_of_top_level_images(Context);
  fParams.SetImageCount(std::max(count, 1));
  const int32_t index = fParams.ImageIndex();
  if (index == 0) return handle;
  if (index < 0 || index >= count) {
    Fail(iereInvalid, "image " + std::to_string(index) + " was asked for; the file holds " + std::to_string(count));
    return nullptr;
  }
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  HF().heif_context_get_list_of_top_level_image_IDs(Context, ids.data(), count);
  int32_t seen = 0;
  for (heif_item_id id : ids) {
    heif_image_handle* other = nullptr;
    err = HF().heif_context_get_image_handle(Context, id, &other);
    THandle candidate(other);
    if (err.code != heif_error_Ok) {
      LibraryFailed(err);
      return nullptr;
    }
    if (HF().heif_image_handle_is_primary_image(candidate.get())) continue;
    if (++seen == index) return candidate;
  }
  Fail(iereInvalid, "image " + std::to_string(index) + " is not in the file");
  return nullptr;
}

// The EXIF block (behind the offset of its TIFF header), the XMP packet and
// the ICC profile of the image.
void THEIFRead::ReadMetadata(heif_image_handle* Handle) {
  const int n = HF().heif_image_handle_get_number_of_metadata_blocks(Handle, nullptr);
  std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
  if (n > 0) HF().heif_image_handle_get_list_of_metadata_block_IDs(Handle, nullptr, ids.data(), n);
  bool exif = false, xmp = false;
  for (heif_item_id id : ids) {
    const std::string type = HF().heif_image_handle_get_metadata_type(Handle, id);
    const char* contentType = HF().heif_image_handle_get_metadata_content_type(Handle, id);
    const bool isXMP = type == "mime" && contentType && std::string(contentType) == "application/rdf+xml";
    if ((type != "Exif" || exif) && (!isXMP || xmp)) continue;
    const size_t size = HF().heif_image_handle_get_metadata_size(Handle, id);
    if (size == 0 || size > size_t(fSource.Size)) continue;
    std::vector<uint8_t> block(size);
    if (HF().heif_image_handle_get_metadata(Handle, id, block.data()).code != heif_error_Ok) continue;
    if (isXMP) {
      IEStoreContainerXMP(block.data(), block.size(), fParams);
      xmp = true;
      continue;
    }
    if (size < 4) continue;
    const uint32_t offset = TIEByteReader::Load32(block.data(), true);
    if (offset > size - 4) continue;
    exif = IEReadContainerEXIF(block.data() + 4 + offset, size - 4 - offset, fParams);
  }
  const heif_color_profile_type profile = HF().heif_image_handle_get_color_profile_type(Handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    const size_t size = HF().heif_image_handle_get_raw_color_profile_size(Handle);
    std::vector<uint8_t> icc(size);
    if (size > 0 && HF().heif_image_handle_get_raw_color_profile(Handle, icc.data()).code == heif_error_Ok)
      fParams.InputICCProfile()->LoadFromBuffer(icc.data(), icc.size());
  }
}

void THEIFRead::FillParams(heif_image_handle* Handle, int32_t Count) {
  fWidth = HF().heif_image_handle_get_width(Handle);
  fHeight = HF().heif_image_handle_get_height(Handle);
  const bool alpha = HF().heif_image_handle_has_alpha_channel(Handle);
  const int bits = HF().heif_image_handle_get_luma_bits_per_pixel(Handle);
  IESetContainerPicture(fParams, fWidth, fHeight, alpha ? 4 : 3, bits > 0 ? bits : 8, Count);
}

bool THEIFRead::WorkPlausible() {
  if (fWidth <= 0 || fHeight <= 0) {
    Fail(iereInvalid, "the image declares no size");
    return false;
  }
  // The picture, or everything the item tables declare (grids at their
  // descriptors' sizes, auxiliary images) when that is more.
  const double work = std::max(double(fWidth) * fHeight, fDeclaredPixels) * kWorkPerPixel;
  if (IEPlausibleWork(work, double(fSource.Size), kHEIFMaxExpansion)) return true;
  Fail(iereInvalid, "images of " + std::to_string(int64_t(std::min(work / kWorkPerPixel, 9e18))) + " pixels (" +
                        std::to_string(fWidth) + " x " + std::to_string(fHeight) + " shown) are more than the file's " +
                        std::to_string(fSource.Size) + " bytes can hold");
  return false;
}

// Interleaved rows into the bitmap: red, green, blue (and alpha) of 8 bits,
// or of 16-bit little-endian words holding Bits bits.
void THEIFRead::WriteRows(const heif_image* Image, bool Alpha, bool Wide, int32_t Bits) {
  int stride = 0;
  const uint8_t* plane = HF().heif_image_get_plane_readonly(Image, heif_channel_interleaved, &stride);
  if (!plane || stride <= 0) return Fail(iereInvalid, "the decoder delivered no picture");
  TIEBitmap* alpha = nullptr;
  if (Alpha) {
    alpha = fBitmap->AlphaChannel();
    alpha->SetFull(false);
  }
  const bool to48 = fBitmap->PixelFormat() == ie48RGB;
  const TIERowFunction rgbToBGR = IERowKernelSets().back().RGBToBGR;
  const int32_t shift = std::clamp(Bits - 8, 0, 8);
  const uint32_t max = (1u << std::clamp(Bits, 1, 16)) - 1;
  fProgress.per1 = 100.0 / fHeight;
  int32_t lastPercent = -1;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* in = plane + size_t(y) * size_t(stride);
    uint8_t* out = fBitmap->GetScanLine(y);
    uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    if (!Wide && !Alpha) {
      rgbToBGR(in, out, fWidth);
    } else if (!Wide) {
      for (int32_t x = 0; x < fWidth; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        a[x] = in[3];
      }
    } else {
      const int32_t channels = Alpha ? 4 : 3;
      const auto sample = [&](int32_t x, int32_t c) -> uint32_t {
        const uint8_t* p = in + (size_t(x) * channels + c) * 2;
        return std::min<uint32_t>(uint32_t(p[0] | p[1] << 8), max);
      };
      if (to48) {
        auto* o = reinterpret_cast<uint16_t*>(out);
        for (int32_t x = 0; x < fWidth; ++x, o += 3)
          for (int32_t c = 0; c < 3; ++c) o[c] = uint16_t((sample(x, c) * 65535u + max / 2) / max);
      } else {
        for (int32_t x = 0; x < fWidth; ++x, out += 3)
          for (int32_t c = 0; c < 3; ++c) out[2 - c] = uint8_t(sample(x, c) >> shift);
      }
      if (a)
        for (int32_t x = 0; x < fWidth; ++x) a[x] = uint8_t((sample(x, 3) * 255u + max / 2) / max);
    }
    if (fProgress.fOnProgress) {
      const int32_t percent = int32_t(y * fProgress.per1);
      if (percent != lastPercent) {
        lastPercent = percent;
        fProgress.fOnProgress(fProgress.Sender, percent);
      }
    }
    if (*fAborting) {
      // The rows not reached are black, not what the memory held.
      for (int32_t k = y + 1; k < fHeight; ++k) std::memset(fBitmap->GetScanLine(k), 0, size_t(fBitmap->RowLen()));
      return;
    }
  }
}

void THEIFRead::Decode(heif_image_handle* Handle) {
  const bool alpha = HF().heif_image_handle_has_alpha_channel(Handle);
  const int bits = HF().heif_image_handle_get_luma_bits_per_pixel(Handle);
  // Samples of more than 8 bits stay 16-bit only when the caller keeps native
  // formats and the bitmap can hold them; libheif brings them to 8 bits itself
  // otherwise.
  const bool wide = bits > 8 && fParams.IsNativePixelFormat && fBitmap->Location() != ieTBitmap;
  std::unique_ptr<heif_decoding_options, TOptionsFree> options(HF().heif_decoding_options_alloc());
  if (!options) return Fail(iereOutOfMemory, "the decoder could not be set up");
  options->convert_hdr_to_8bit = wide ? 0 : 1;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw = nullptr;
  const heif_error err = HF().heif_decode_image(Handle, &raw, heif_colorspace_RGB, chroma, options.get());
  std::unique_ptr<heif_image, TImageFree> image(raw);
  if (err.code != heif_error_Ok || !image) return LibraryFailed(err);

  const int w = HF().heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = HF().heif_image_get_height(image.get(), heif_channel_interleaved);
  if (w <= 0 || h <= 0) return Fail(iereInvalid, "the decoder delivered no picture");
  // The decoded size is the one after the container's crop and rotation.
  fWidth = w;
  fHeight = h;
  fParams.SetWidth(w);
  fParams.SetHeight(h);
  fParams.SetOriginalWidth(w);
  fParams.SetOriginalHeight(h);
  const int decodedBits = wide ? HF().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
  if (!fBitmap->Allocate(w, h, wide ? ie48RGB : ie24RGB)) {
    Fail(iereOutOfMemory,
         "not enough memory for an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    return;
  }
  WriteRows(image.get(), alpha, wide, decodedBits);
}

void THEIFRead::Run() {
  fSource.Stream = &fStream;
  fSource.Start = fStream.Position();
  fSource.Size = std::max<int64_t>(0, fStream.Size() - fSource.Start);
  uint8_t head[8] = {};
  if (fStream.ReadAt(fSource.Start, head, 8) != 8 || std::memcmp(head + 4, "ftyp", 4) != 0)
    return Fail(fSource.Size < 8 ? iereTruncated : iereInvalid, "the data does not start with a file type box");
  if (!StructurePlausible()) return;

  if (std::string why; !InitLibrary(why)) return Fail(iereUnsupported, why);
  std::unique_ptr<heif_context, TContextFree> context(HF().heif_context_alloc());
  if (!context) return Fail(iereOutOfMemory, "the decoder could not be created");
  // libheif allocates some planes at sizes the item tables do not show (a
  // grid inside an auxiliary image, a damaged descriptor): no side may be
  // longer than four times the side of the largest square the file's bytes
  // could fill.
  const double allowed = std::max(double(kIETrustedWorkBytes), double(fSource.Size) * kHEIFMaxExpansion) / kWorkPerPixel;
  HF().heif_context_set_maximum_image_size_limit(context.get(),
                                            int(std::clamp(std::sqrt(allowed) * 4, 4096.0, double(kMaxSide))));
  heif_error err = HF().heif_context_read_from_reader(context.get(), &kReader, &fSource, nullptr);
  if (err.code != heif_error_Ok) return LibraryFailed(err);

  THandle handle = ChooseImage(context.get());
  if (!handle) return;
  const int32_t count = fParams.ImageCount();
  FillParams(handle.get(), count);
  ReadMetadata(handle.get());
  if (!WorkPlausible() || fPreview) return;
  Decode(handle.get());
}

void Read(TIEReaderCall& c, const char* Name) {
  THEIFRead read(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress, Name);
  try {
    read.Run();
  } catch (const std::bad_alloc&) {
    c.Progress.Fail(iereOutOfMemory, std::string(Name) + ": not enough memory to decode the image");
  }
}

void ReadHEIFCall(TIEReaderCall& c) { Read(c, "HEIF"); }
void ReadAVIFCall(TIEReaderCall& c) { Read(c, "AVIF"); }

}  // namespace

void ReadHEIFStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress) {
  TIEReaderCall call{nullptr, Stream, Bitmap, Params, Progress, Preview, false, 0, nullptr, 0};
  Read(call, "HEIF");
}

bool DetectHEIF(TStream& Stream) { return IERunContentTest(Stream, TestHEIF); }
bool DetectAVIF(TStream& Stream) { return IERunContentTest(Stream, TestAVIF); }

// After every content test of the formats before them: their answers stay
// what they were.
const TIEFormatDescriptor IEHEIFFormat = {
    .FileType = ftHEIF, .FullName = "High Efficiency Image File", .ShortName = "HEIF",
    .Extensions = "HEIC;HEIF;HIF", .SuitableExtension = "heic", .Detect = {TestHEIF}, .Read = ReadHEIFCall,
    .Dialog = {.Caption = "High Efficiency Image File", .Common = "*.heic;*.heif"}};
const TIEFormatDescriptor IEAVIFFormat = {
    .FileType = ftAVIF, .FullName = "AV1 Image File", .ShortName = "AVIF", .Extensions = "AVIF;AVIFS",
    .SuitableExtension = "avif", .Detect = {TestAVIF}, .Read = ReadAVIFCall,
    .Dialog = {.Caption = "AV1 Image File", .Common = "*.avif"}};
