/*
 * Keeps the format tables in the settings object: descriptors in Formats, the rows callers look up
 * in FileFormats, and content tests in DetectSteps. IERegisterFormat either swaps in a descriptor
 * for an id already known, repointing its rows and keeping its tests' places, or appends it and
 * adds a row when it is registered and available. IESetDetectionOrder rebuilds the test list from
 * an explicit order, then lets every known format add what the order left out. Lookups scan in
 * registration order and return the first match. Reads through an internal row find the descriptor
 * by id and run it through IERunFormatReader.
 */
#include "ieregistry.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "iebitmap.h"
#include "ieformat.h"
#include "iesettings.h"
#include "iestreams.h"

namespace {

// Calls f(entry) for each non-empty entry of a ";"-separated extension list
// until f answers true; answers whether it did.
template <typename F>
bool ForEachExtension(std::string_view list, F&& f) {
  // The loop runs while begin <= size so the last segment is visited: for "jpg;;jpeg", f sees
  // "jpg" and then "jpeg", skipping the empty middle, and begin ends at size + 1. An empty list
  // makes no call.
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(';', begin);
    if (end == std::string_view::npos) end = list.size();
    if (end > begin && f(list.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only ASCII A-Z are folded; any other byte must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

void AppendRow(std::vector<TIEFileFormatInfo>& rows, TIEFileFormatInfo info) {
  // An empty SuitableExtension takes the first non-empty entry of Extensions: "tif;tiff" gives
  // "tif". An empty list leaves it empty.
  if (info.SuitableExtension.empty()) {
    ForEachExtension(info.Extensions, [&](std::string_view e) {
      info.SuitableExtension = std::string(e);
      return true;
    });
  }
  rows.push_back(std::move(info));
}

// Written with release in IESetRecordFinisher and read with acquire in IERunFormatReader, so a
// reader on another thread sees a finisher that has been fully stored.
std::atomic<TIERecordFinisher> gRecordFinisher{nullptr};

std::vector<TIEFileFormatInfo>& Rows() { return IEGlobalSettings().FileFormats; }

// A readable internal row reads through its format's own reader; the write
// mark only says what the format allows, as writers are not part of this
// library; the content test never matches because detection runs the
// format's own tests at their rank.
TIEFileFormatInfo MakeRow(const TIEFormatDescriptor& d) {
  TIEFileFormatInfo info;
  info.FileType = d.FileType;
  info.FullName = d.FullName;
  info.Extensions = d.Extensions;
  info.SuitableExtension = d.SuitableExtension;
  info.InternalFormat = true;
  info.DialogPage = d.DialogPage;
  const int32_t id = d.FileType;
  if (d.Readable) {
    // The descriptor is looked up by id on each call, not taken from d, so one that later replaces
    // it under the same id is the one run. When no descriptor is found, the call does nothing. The
    // byte count passed is what lies between the stream's position and its end.
    info.ReadFunction = [id](TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                             bool Preview) {
      const TIEFormatDescriptor* format = IEFindFormat(id);
      TIEReaderCall call{nullptr, Stream, Bitmap, Params, Progress, Preview, false,
                         Stream.Size() - Stream.Position(), nullptr, 0};
      if (format) IERunFormatReader(*format, call);
    };
  }
  if (d.Writable) {
    info.WriteFunction = [shortName = std::string(d.ShortName)](TStream&, TIEBitmap*, TIOParamsVals&,
                                                                TProgressRec& Progress) {
      Progress.Fail(iereUnsupported, shortName + ": writing images is not supported");
    };
  }
  info.TryFunction = [](TStream&, int32_t) { return false; };
  info.Descriptor = &d;
  return info;
}

// Puts a format's content tests among the others: a format registered again
// keeps the places of its tests; tests without a place join the formats
// added at run time.
void AddDetectSteps(TIEGlobalSettings& s, const TIEFormatDescriptor& d) {
  std::vector<TIEFormatDetectStep>& steps = s.DetectSteps;
  // Marks each step slot already kept for this format, so a second entry for the same slot is
  // erased.
  bool placed[kIEMaxDetectSteps] = {};
  for (size_t i = 0; i < steps.size();) {
    TIEFormatDetectStep& step = steps[i];
    // An entry of this format keeps its position and takes the new test only when its step is in
    // range, the new descriptor has a test there, and no earlier entry took that slot. Any other
    // entry of this format is erased.
    if (step.FileType == d.FileType && step.Step >= 0 && step.Step < kIEMaxDetectSteps && d.Detect[step.Step] &&
        !placed[step.Step]) {
      step.Test = d.Detect[step.Step];
      placed[step.Step] = true;
      ++i;
    } else if (step.FileType == d.FileType) {
      steps.erase(steps.begin() + std::ptrdiff_t(i));
      // i stays put because the next entry has moved into it. An erase before the mark shifts the
      // mark down so it still points at the same entry.
      if (i < s.DetectRunTimeAt) --s.DetectRunTimeAt;
    } else {
      ++i;
    }
  }
  for (int32_t k = 0; k < kIEMaxDetectSteps; ++k) {
    if (!d.Detect[k] || placed[k]) continue;
    // Each test is inserted at the mark and the mark moves past it, so additions stay in order
    // ahead of the steps that followed the mark. With steps [A,B,C], mark 2, and tests k=0 and
    // k=1, the result is [A,B,X0,X1,C] with mark 4.
    steps.insert(steps.begin() + std::ptrdiff_t(s.DetectRunTimeAt), {d.Detect[k], d.FileType, k});
    ++s.DetectRunTimeAt;
  }
}

}  // namespace

const TIEFormatDescriptor* IERegisterFormat(const TIEFormatDescriptor& Format) {
  TIEGlobalSettings& s = IEGlobalSettings();
  for (const TIEFormatDescriptor*& known : s.Formats) {
    if (known->FileType != Format.FileType) continue;
    const TIEFormatDescriptor* previous = known;
    // The pointer is replaced in place, so the format keeps its place in Formats. Rows are only
    // repointed: their names and extensions are not rebuilt, and no row is added.
    known = &Format;
    for (TIEFileFormatInfo& row : s.FileFormats)
      if (row.Descriptor == previous) row.Descriptor = &Format;
    AddDetectSteps(s, Format);
    return previous;
  }
  s.Formats.push_back(&Format);
  // A new descriptor gets a row only when it is Registered and its Available check, if it has one,
  // answers true. Otherwise it is still reachable through detection and IEFindFormat.
  if (Format.Registered && (!Format.Available || Format.Available())) AppendRow(s.FileFormats, MakeRow(Format));
  AddDetectSteps(s, Format);
  return nullptr;
}

void IESetDetectionOrder(const TIEDetectPlace* Order, size_t Count) {
  TIEGlobalSettings& s = IEGlobalSettings();
  s.DetectSteps.clear();
  s.DetectRunTimeAt = 0;
  // A place with no Format puts the run-time mark at the current size; when there are several, the
  // last one wins. With none, the mark goes at the end.
  bool runTimePlaced = false;
  for (size_t i = 0; i < Count; ++i) {
    const TIEDetectPlace& place = Order[i];
    if (!place.Format) {
      s.DetectRunTimeAt = s.DetectSteps.size();
      runTimePlaced = true;
    } else if (place.Step >= 0 && place.Step < kIEMaxDetectSteps && place.Format->Detect[place.Step]) {
      s.DetectSteps.push_back({place.Format->Detect[place.Step], place.Format->FileType, place.Step});
    }
  }
  if (!runTimePlaced) s.DetectRunTimeAt = s.DetectSteps.size();
  // The registered formats the order leaves out, and any registered under an
  // id whose descriptor the order does not name.
  for (const TIEFormatDescriptor* d : s.Formats) AddDetectSteps(s, *d);
}

const TIEFormatDescriptor* IEFindFormat(int32_t FileType) {
  for (const TIEFormatDescriptor* d : IEGlobalSettings().Formats)
    if (d->FileType == FileType) return d;
  return nullptr;
}

const char* IEFormatShortName(int32_t FileType) {
  const TIEFormatDescriptor* d = IEFindFormat(FileType);
  // Falls back to "image" for an unknown id or an empty short name.
  return d && d->ShortName[0] ? d->ShortName : "image";
}

const TIEFormatDescriptor* IEFindVideoFormat(const std::string& Extension) {
  std::string_view ext = Extension;
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return nullptr;
  for (const TIEFormatDescriptor* d : IEGlobalSettings().Formats) {
    // Only descriptors marked as video files are considered, and their extensions are compared as
    // in FormatInfoByExtension.
    if (d->Pipeline.VideoFile &&
        ForEachExtension(d->Extensions, [&](std::string_view e) { return EqualsIgnoringCase(e, ext); }))
      return d;
  }
  return nullptr;
}

void IERunFormatReader(const TIEFormatDescriptor& Format, TIEReaderCall& Call) {
  // In a preview, ReadParams is used when the format has one; otherwise Read runs even for a
  // preview.
  TIEFormatReadFunc read = Call.Preview && Format.ReadParams ? Format.ReadParams : Format.Read;
  if (!read) {
    Call.Progress.Fail(iereUnsupported, std::string(Format.ShortName) + " images are not supported yet");
    return;
  }
  read(Call);
  // The finisher receives the parameter record after every read that was started, whether it
  // failed or not.
  if (TIERecordFinisher finish = gRecordFinisher.load(std::memory_order_acquire)) finish(Call.Params);
}

void IESetRecordFinisher(TIERecordFinisher Finisher) { gRecordFinisher.store(Finisher, std::memory_order_release); }

void RegisterFormatInfo(const TIEFileFormatInfo& Info) { AppendRow(Rows(), Info); }

// Removes only the first row with this id.
void UnregisterFormatInfo(int32_t FileType) {
  auto& rows = Rows();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->FileType == FileType) {
      rows.erase(it);
      return;
    }
  }
}

const TIEFileFormatInfo* FormatInfoById(int32_t FileType) {
  for (const auto& row : Rows())
    if (row.FileType == FileType) return &row;
  return nullptr;
}

const TIEFileFormatInfo* FormatInfoByExtension(const std::string& Extension) {
  std::string_view ext = Extension;
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return nullptr;
  for (const auto& row : Rows()) {
    if (ForEachExtension(row.Extensions, [&](std::string_view e) { return EqualsIgnoringCase(e, ext); }))
      return &row;
  }
  return nullptr;
}

int32_t ExtensionCount(int32_t FileType) {
  const TIEFileFormatInfo* row = FormatInfoById(FileType);
  int32_t n = 0;
  // The lambda answers false, so every non-empty entry is counted: "a;;b" gives 2.
  if (row) ForEachExtension(row->Extensions, [&](std::string_view) { ++n; return false; });
  return n;
}

std::string ExtensionAt(int32_t FileType, int32_t Index) {
  const TIEFileFormatInfo* row = FormatInfoById(FileType);
  std::string out;
  // Index counts non-empty entries, as ExtensionCount does. An index out of range returns an empty
  // string.
  if (!row || Index < 0) return out;
  int32_t i = 0;
  ForEachExtension(row->Extensions, [&](std::string_view e) {
    if (i++ != Index) return false;
    out = std::string(e);
    return true;
  });
  return out;
}

const char* IEReadErrorKindText(TIEReadErrorKind Kind) {
  switch (Kind) {
    case iereNone: return "no error";
    case iereTruncated: return "truncated data";
    case iereInvalid: return "invalid data";
    case iereUnsupported: return "unsupported";
    case iereCancelled: return "cancelled";
    case iereOutOfMemory: return "out of memory";
    case iereIOError: return "input/output error";
  }
  // Reached for a value outside the listed enumerators.
  return "unknown";
}
