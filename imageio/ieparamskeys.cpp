// The record's properties by text key, so that settings can be kept and
// exchanged as key-value text. The keys come from the field table plus the
// computed properties and aliases below; a hash of the cleaned key finds
// the row, and the row's accessor and type decide how the value is written
// and read as text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ieparams.h"
#include "iestrings.h"
#include "imageio.h"

namespace {

constexpr char16_t kInvalidProperty[] = u"INVALID PROPERTY";
constexpr std::string_view kColorMapItem = "COLORMAPITEM";
// No key is half as long (the longest has 28 characters, COLORMAPITEM an
// index of up to 10 digits): a longer key names nothing, however long the
// text the caller passed.
constexpr size_t kMaxKeyLength = 64;

bool IsKeyControl(char16_t c) { return c < 32 || c == 127; }

std::u16string ASCIIToText16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// ------------------------------------------------- computed properties, aliases

const char* const kTIFFCompressionNames[] = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D",  "G3FAX2D", "G4FAX",  "LZW",
                                             "OLDJPEG",      "JPEG",    "PACKBITS", "ZIP",     "DEFLATE"};
const char* const kPhotometricNames[] = {"WB", "BW", "RGB", "RGBPAL", "TRANSPMASK", "CMYK", "YCBCR", "CIELAB"};

template <size_t N>
std::string NameOf(const char* const (&Names)[N], int32_t Value, const char* Other) {
  return Value >= 0 && size_t(Value) < N ? Names[Value] : Other;
}

using P = TIOParamsVals;

// Keyed properties that are no plain row of the field table. ABORTING is the
// owner's flag (the key is unknown to a record without owner); COLORMAPITEM
// is reached through its prefix and an index the palette must hold.
const std::vector<TIOParamsFieldInfo>& ComputedRows() {
  static const std::vector<TIOParamsFieldInfo> rows = {
      {"Aborting", "ABORTING", iekReadWrite, false, -1, 0,
       TIOParamsAccessor<bool>{[](const P& p, int32_t) { return p.ImageIO() && p.ImageIO()->Aborting(); },
                               [](P& p, int32_t, bool v) {
                                 if (p.ImageIO()) p.ImageIO()->SetAborting(v);
                               }}},
      {"ColorMapCount", "COLORMAPCOUNT", iekReadOnly, false, -1, 0,
       TIOParamsAccessor<int32_t>{[](const P& p, int32_t) { return p.ColorMapCount(); }, nullptr}},
      {"ColorMap", std::string(kColorMapItem), iekReadWrite, false, -1, 0,
       TIOParamsAccessor<TRGB>{
           [](const P& p, int32_t i) { return i < p.ColorMapCount() ? p.fColorMap[size_t(i)] : IEBlack; },
           [](P& p, int32_t i, TRGB v) {
             if (i < p.ColorMapCount()) p.fColorMap[size_t(i)] = v;
           }}},
      {"FileTypeStr", "FILETYPESTR", iekReadOnly, false, -1, 0,
       TIOParamsAccessor<std::string>{[](const P& p, int32_t) { return p.FileTypeStr(); }, nullptr}},
      {"TIFF_Compression", "TIFF_COMPRESSIONSTR", iekReadOnly, false, -1, 0,
       TIOParamsAccessor<std::string>{
           [](const P& p, int32_t) { return NameOf(kTIFFCompressionNames, p.TIFF_Compression(), "UNKNOWN"); },
           nullptr}},
      // The photometric interpretation has no name for other values.
      {"TIFF_PhotometInterpret", "TIFF_PHOTOMETINTEPRETSTR", iekReadOnly, false, -1, 0,
       TIOParamsAccessor<std::string>{
           [](const P& p, int32_t) { return NameOf(kPhotometricNames, p.TIFF_PhotometInterpret(), ""); }, nullptr}},
      {"EXIF_GPSLatitude", "EXIF_GPSLATITUDE", iekReadWrite, false, -1, 0,
       TIOParamsAccessor<double>{[](const P& p, int32_t) { return p.EXIF_GPSLatitude(); },
                                 [](P& p, int32_t, double v) { p.SetEXIF_GPSLatitude(v); }}},
      {"EXIF_GPSLongitude", "EXIF_GPSLONGITUDE", iekReadWrite, false, -1, 0,
       TIOParamsAccessor<double>{[](const P& p, int32_t) { return p.EXIF_GPSLongitude(); },
                                 [](P& p, int32_t, double v) { p.SetEXIF_GPSLongitude(v); }}},
      {"JPEG_OriginalWidth", "JPEG_ORIGINALWIDTH", iekReadWrite, false, -1, 0,
       TIOParamsAccessor<int32_t>{[](const P& p, int32_t) { return p.JPEG_OriginalWidth(); },
                                  [](P& p, int32_t, int32_t v) { p.SetJPEG_OriginalWidth(v); }}},
      {"JPEG_OriginalHeight", "JPEG_ORIGINALHEIGHT", iekReadWrite, false, -1, 0,
       TIOParamsAccessor<int32_t>{[](const P& p, int32_t) { return p.JPEG_OriginalHeight(); },
                                  [](P& p, int32_t, int32_t v) { p.SetJPEG_OriginalHeight(v); }}},
  };
  return rows;
}

// What an integer key takes when its text is no whole number of the field's
// range, where that is not the field's own default.
struct IntegerDefault {
  const char* Key;
  int32_t Value;
};
const IntegerDefault kIntegerDefaults[] = {
    {"SAMPLESPERPIXEL", 8}, {"WIDTH", 1}, {"HEIGHT", 1}, {"DPIX", 1}, {"DPIY", 1},
};

// Rows whose double is a date-time written as a date.
const char* const kDateKeys[] = {"TGA_DATE"};

// ------------------------------------------------------------------ key index

struct KeyEntry {
  std::string Key;
  const TIOParamsFieldInfo* Field;
  int32_t Index;       // entry of an indexed property
  int32_t IntDefault;  // integer rows: the value of an unreadable text
  bool IsDate;
  bool NeedsOwner;
};

uint32_t HashKey(std::string_view s) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Open addressing over a table four times the number of keys: a lookup
// hashes the key once and compares one or two entries.
class KeyIndex {
public:
  KeyIndex() {
    const TIOParamsVals defaults;
    auto add = [&](const TIOParamsFieldInfo& f) {
      for (int32_t i = 0; i < std::max(f.Count, 1); ++i) {
        KeyEntry e{f.Count > 0 ? f.Key + std::to_string(i) : f.Key, &f, i, 0, false, f.Key == "ABORTING"};
        for (const char* k : kDateKeys) e.IsDate = e.IsDate || e.Key == k;
        if (const auto* a = std::get_if<TIOParamsAccessor<int32_t>>(&f.Access)) {
          e.IntDefault = a->Get(defaults, i);
          for (const auto& d : kIntegerDefaults)
            if (e.Key == d.Key) e.IntDefault = d.Value;
        }
        if (e.Key == kColorMapItem) {
          fColorMapItem = e;
          continue;
        }
        fEntries.push_back(std::move(e));
      }
    };
    for (const auto& f : TIOParamsVals::FieldTable()) add(f);
    for (const auto& f : ComputedRows()) add(f);
    fSlots.fill(-1);
    for (size_t n = 0; n < fEntries.size(); ++n) {
      uint32_t s = HashKey(fEntries[n].Key) & kMask;
      while (fSlots[s] >= 0) s = (s + 1) & kMask;
      fSlots[s] = int16_t(n);
    }
    for (const auto& e : fEntries) fKeys.push_back({e.Key, e.Field->Mode == iekReadWrite});
    fKeys.push_back({fColorMapItem.Key, true});
    std::sort(fKeys.begin(), fKeys.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
  }

  const KeyEntry* Find(std::string_view Key) const {
    for (uint32_t s = HashKey(Key) & kMask;; s = (s + 1) & kMask) {
      const int16_t n = fSlots[s];
      if (n < 0) return nullptr;
      if (fEntries[size_t(n)].Key == Key) return &fEntries[size_t(n)];
    }
  }
  const KeyEntry& ColorMapItem() const { return fColorMapItem; }
  const std::vector<TIOParamsVals::TPropertyKey>& Keys() const { return fKeys; }

private:
  static constexpr uint32_t kSlots = 1024, kMask = kSlots - 1;
  std::vector<KeyEntry> fEntries;
  KeyEntry fColorMapItem;
  std::array<int16_t, kSlots> fSlots;
  std::vector<TIOParamsVals::TPropertyKey> fKeys;
};

const KeyIndex& Index() {
  static const KeyIndex index;
  return index;
}

// The row a key names and the entry it picks, or none.
struct Resolved {
  const KeyEntry* Entry = nullptr;
  int32_t Index = 0;
};

Resolved Resolve(const TIOParamsVals& p, std::u16string_view Prop) {
  char key[kMaxKeyLength];
  size_t n = 0;
  for (char16_t c : Prop) {
    if (IsKeyControl(c)) continue;
    // No key holds other characters; past the longest key nothing can match.
    if (c > 127 || n == kMaxKeyLength) return {};
    key[n++] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
  }
  const std::string_view k(key, n);
  const KeyIndex& index = Index();
  if (k.starts_with(kColorMapItem)) {
    const std::string_view digits = k.substr(kColorMapItem.size());
    int64_t i = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return {};
      i = i * 10 + (c - '0');
      if (i >= p.ColorMapCount()) return {};
    }
    if (digits.empty() || i >= p.ColorMapCount()) return {};
    return {&index.ColorMapItem(), int32_t(i)};
  }
  const KeyEntry* e = index.Find(k);
  if (!e) return {};
  if (e->NeedsOwner && !p.ImageIO()) return {};
  return {e, e->Index};
}

// ------------------------------------------------------------- value texts

std::u16string IntegerText(int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return ASCIIToText16(std::string_view(buf, size_t(r.ptr - buf)));
}

// Up to 15 significant digits in the general form, always with a full stop
// (the conversion never consults the locale), so the text reads back the
// same everywhere.
std::u16string DoubleText(double v) {
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return ASCIIToText16(std::string_view(buf, size_t(r.ptr - buf)));
}

std::u16string ColourText(TRGB c) { return IntegerText(c.r) + u"," + IntegerText(c.g) + u"," + IntegerText(c.b); }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A whole decimal number with an optional sign, blanks around it allowed.
std::optional<int64_t> ParseInteger(std::string_view s) {
  s = TrimBlanks(s);
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite decimal number whose separator is Separator; a full stop that is
// not the separator makes the text unreadable, as does a second separator.
std::optional<double> ParseDecimal(std::string_view Text, std::string_view Separator) {
  std::string s(TrimBlanks(Text));
  if (Separator != ".") {
    if (s.find('.') != std::string::npos) return std::nullopt;
    if (const size_t at = s.find(Separator); at != std::string::npos)
      s = s.substr(0, at) + '.' + s.substr(at + Separator.size());
  }
  std::string_view v = s;
  if (v.size() > 1 && v[0] == '+' && v[1] != '-') v.remove_prefix(1);
  // from_chars takes "inf" and "nan", which no field can hold meaningfully.
  for (char c : v)
    if (!(c >= '0' && c <= '9') && c != '.' && c != '-' && c != 'e' && c != 'E' && c != '+') return std::nullopt;
  double d = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The locale's separator first, then the text with its first comma and first
// full stop exchanged (so "12,5" and "12.5" both read in a locale of either
// separator), then a full stop, the separator GetProperty writes, so that
// every value read by key writes back also in a locale with another separator.
double ParseDouble(std::string_view Text) {
  const std::string& sep = IEGlobalSettings().DecimalSeparator;
  std::string swapped(Text);
  const size_t comma = swapped.find(','), stop = swapped.find('.');
  if (comma != std::string::npos) swapped[comma] = '.';
  if (stop != std::string::npos) swapped[stop] = ',';
  for (const auto& [text, separator] :
       {std::pair<std::string_view, std::string_view>{Text, sep}, {swapped, sep}, {Text, "."}, {swapped, "."}})
    if (auto v = ParseDecimal(text, separator)) return *v;
  return 0;
}

bool ParseBoolean(std::string_view s) {
  const std::string v = ie::UpperASCII(TrimBlanks(s));
  return v == "1" || v == "TRUE" || v == "T";
}

// Three comma-separated components in the order red, green, blue; a
// component that is no number from 0 to 255 is 0, a text without exactly
// three components is black.
TRGB ParseColour(std::string_view s) {
  std::array<uint8_t, 3> c{};
  size_t start = 0;
  for (size_t part = 0; part < c.size(); ++part) {
    const size_t end = s.find(',', start);
    if ((end == std::string_view::npos) != (part + 1 == c.size())) return IEBlack;
    const auto v = ParseInteger(s.substr(start, end == std::string_view::npos ? s.size() - start : end - start));
    c[part] = v && *v >= 0 && *v <= 255 ? uint8_t(*v) : 0;
    start = end + 1;
  }
  return CreateRGB(c[0], c[1], c[2]);
}

// --------------------------------------------------------------- short date

constexpr std::string_view kISODate = "%Y-%m-%d";

// The locale's short date pattern when it holds a day, a month and a year
// and nothing but the conversions below; ISO 8601 otherwise (a locale whose
// pattern names an era or month names, say).
std::string_view DatePattern() {
  const std::string& f = IEGlobalSettings().ShortDateFormat;
  bool day = false, month = false, year = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i == f.size()) return kISODate;
    switch (f[i]) {
      case 'd':
      case 'e':
        day = true;
        break;
      case 'm':
        month = true;
        break;
      case 'y':
      case 'Y':
        year = true;
        break;
      case 'D':
      case 'F':
        day = month = year = true;
        break;
      case '%':
        break;
      default:
        return kISODate;
    }
  }
  return day && month && year ? std::string_view(f) : kISODate;
}

// The year is always written in full: a two-digit year would read back in
// another century.
void FormatDate(std::string_view Pattern, int32_t y, int32_t m, int32_t d, std::string& out) {
  char buf[8];
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] != '%' || i + 1 == Pattern.size()) {
      out += Pattern[i];
      continue;
    }
    switch (Pattern[++i]) {
      case 'd':
        std::snprintf(buf, sizeof buf, "%02d", int(d));
        out += buf;
        break;
      case 'e':
        std::snprintf(buf, sizeof buf, "%2d", int(d));
        out += buf;
        break;
      case 'm':
        std::snprintf(buf, sizeof buf, "%02d", int(m));
        out += buf;
        break;
      case 'y':
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", int(y));
        out += buf;
        break;
      case 'D':
        FormatDate("%m/%d/%y", y, m, d, out);
        break;
      case 'F':
        FormatDate(kISODate, y, m, d, out);
        break;
      default:
        out += Pattern[i];
    }
  }
}

bool ReadDigits(std::string_view s, size_t& pos, size_t MaxDigits, int32_t& Value, size_t& Digits) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  Value = 0;
  Digits = 0;
  while (pos < s.size() && Digits < MaxDigits && s[pos] >= '0' && s[pos] <= '9') {
    Value = Value * 10 + (s[pos++] - '0');
    ++Digits;
  }
  return Digits > 0;
}

// A blank in the pattern takes any run of blanks; a two-digit year is taken
// as 1969 to 2068, as strptime does.
bool ParseDate(std::string_view Pattern, std::string_view s, size_t& pos, int32_t& y, int32_t& m, int32_t& d) {
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    if (c == ' ') {
      while (pos < s.size() && s[pos] == ' ') ++pos;
      continue;
    }
    if (c != '%' || i + 1 == Pattern.size()) {
      if (pos >= s.size() || s[pos] != c) return false;
      ++pos;
      continue;
    }
    size_t digits = 0;
    switch (Pattern[++i]) {
      case 'd':
      case 'e':
        if (!ReadDigits(s, pos, 2, d, digits)) return false;
        break;
      case 'm':
        if (!ReadDigits(s, pos, 2, m, digits)) return false;
        break;
      case 'y':
        if (!ReadDigits(s, pos, 4, y, digits)) return false;
        if (digits <= 2) y += y < 69 ? 2000 : 1900;
        break;
      case 'Y':
        if (!ReadDigits(s, pos, 4, y, digits)) return false;
        break;
      case 'D':
        if (!ParseDate("%m/%d/%y", s, pos, y, m, d)) return false;
        break;
      case 'F':
        if (!ParseDate(kISODate, s, pos, y, m, d)) return false;
        break;
      default:
        if (pos >= s.size() || s[pos] != Pattern[i]) return false;
        ++pos;
    }
  }
  return true;
}

std::u16string DateText(double Value) {
  int32_t y, m, d;
  if (!IEDecodeDate(Value, y, m, d)) return {};
  std::string out;
  FormatDate(DatePattern(), y, m, d, out);
  return ie::FromUTF8(out);
}

std::optional<double> ParseShortDate(std::string_view s) {
  int32_t y = 0, m = 0, d = 0;
  size_t pos = 0;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (!ParseDate(DatePattern(), s, pos, y, m, d)) return std::nullopt;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  double v = 0;
  if (pos != s.size() || !IEEncodeDate(y, m, d, v)) return std::nullopt;
  return v;
}

// ------------------------------------------------------------ read, write

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::u16string ValueText(const TIOParamsVals& p, const KeyEntry& e, int32_t i) {
  return std::visit(
      Overload{[&](const TIOParamsAccessor<int32_t>& a) { return IntegerText(a.Get(p, i)); },
               [&](const TIOParamsAccessor<double>& a) {
                 return e.IsDate ? DateText(a.Get(p, i)) : DoubleText(a.Get(p, i));
               },
               [&](const TIOParamsAccessor<bool>& a) { return std::u16string(a.Get(p, i) ? u"1" : u"0"); },
               [&](const TIOParamsAccessor<std::string>& a) { return ie::FromLatin1(a.Get(p, i)); },
               [&](const TIOParamsAccessor<std::u16string>& a) { return a.Get(p, i); },
               [&](const TIOParamsAccessor<TRGB>& a) { return ColourText(a.Get(p, i)); }},
      e.Field->Access);
}

void WriteValue(TIOParamsVals& p, const KeyEntry& e, int32_t i, std::u16string_view Value) {
  // Numbers, Booleans, colours and dates are ASCII (or the locale's own
  // characters); their text is compared as UTF-8.
  const auto bytes = [&] { return ie::ToUTF8(Value); };
  std::visit(Overload{[&](const TIOParamsAccessor<int32_t>& a) {
                        const auto v = ParseInteger(bytes());
                        const int64_t low = e.Field->IsEnum ? 0 : std::numeric_limits<int32_t>::min();
                        const int64_t high = e.Field->IsEnum ? e.Field->EnumHigh : std::numeric_limits<int32_t>::max();
                        a.Set(p, i, v && *v >= low && *v <= high ? int32_t(*v) : e.IntDefault);
                      },
                      [&](const TIOParamsAccessor<double>& a) {
                        if (!e.IsDate) {
                          a.Set(p, i, ParseDouble(bytes()));
                        } else if (const auto d = ParseShortDate(bytes())) {
                          a.Set(p, i, *d);
                        }
                      },
                      [&](const TIOParamsAccessor<bool>& a) { a.Set(p, i, ParseBoolean(bytes())); },
                      [&](const TIOParamsAccessor<std::string>& a) { a.Set(p, i, ie::ToLatin1(Value)); },
                      [&](const TIOParamsAccessor<std::u16string>& a) { a.Set(p, i, std::u16string(Value)); },
                      [&](const TIOParamsAccessor<TRGB>& a) { a.Set(p, i, ParseColour(bytes())); }},
             e.Field->Access);
}

}  // namespace

std::u16string TIOParamsVals::GetProperty(std::u16string_view Prop) const {
  const Resolved r = Resolve(*this, Prop);
  return r.Entry ? ValueText(*this, *r.Entry, r.Index) : std::u16string(kInvalidProperty);
}

void TIOParamsVals::SetProperty(std::u16string_view Prop, std::u16string_view Value) {
  const Resolved r = Resolve(*this, Prop);
  if (!r.Entry || r.Entry->Field->Mode != iekReadWrite) return;
  std::u16string clean;
  clean.reserve(Value.size());
  for (char16_t c : Value)
    if (!IsKeyControl(c)) clean += c;
  WriteValue(*this, *r.Entry, r.Index, clean);
}

std::u16string TIOParamsVals::PropertyKey(std::u16string_view Prop) {
  std::u16string k;
  for (char16_t c : Prop)
    if (!IsKeyControl(c)) k += c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
  return k;
}

const std::vector<TIOParamsVals::TPropertyKey>& TIOParamsVals::PropertyKeys() { return Index().Keys(); }
