// Detection over the whole corpus: every file of manifest.tsv is detected from
// memory (DetectStreamFormat) and by name (DetectFileFormat, with and without
// VerifyExtension), and compared with the id its category stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "iedetect.h"
#include "formats.h"
#include "iestreams.h"
#include "iestrings.h"
#include "ietypes.h"
#include "testutil.h"

namespace {

constexpr int32_t kAnything = -1;  // damaged files: any answer, but an answer

struct CategoryId {
  const char* Category;
  int32_t Id;
};

const CategoryId kCategoryIds[] = {
    {"tiff", ftTIFF},   {"gif", ftGIF},     {"jpeg", ftJPEG},  {"pcx", ftPCX},         {"bmp", ftBMP},
    {"ico", ftICO},     {"png", ftPNG},     {"metafile", ftWMF}, {"tga", ftTGA},       {"pxm", ftPXM},
    {"jpeg2000", ftJP2}, {"video", ftAVI},  {"raw", ftRAW},    {"psd", ftPSD},         {"dicom", ftDICOM},
    {"hdphoto", ftHDP}, {"gps", ftJPEG},
    // WBMP has no signature: only its extension finds it (LoadFromFile), so
    // content detection honestly knows nothing.
    {"wbmp", ftUnknown},
    {"broken", kAnything},
};

// Categories holding two formats that the file name tells apart.
struct ExtensionId {
  const char* Category;
  const char* Extension;
  int32_t Id;
};

const ExtensionId kExtensionIds[] = {
    {"pcx", ".dcx", ftDCX},
    {"ico", ".cur", ftCUR},
    {"metafile", ".emf", ftEMF},
    {"jpeg2000", ".j2k", ftJ2K},
    {"gps", ".tif", ftTIFF},
    // MPEG and WMV have no content test; the load pipeline picks them by name.
    {"video", ".mpg", ftUnknown},
    {"video", ".wmv", ftUnknown},
};

// Files whose content legitimately gives another id than their category.
struct Deviation {
  const char* File;
  int32_t Id;
  const char* Reason;
};

const Deviation kDeviations[] = {
    {"jpeg/gen_junk_150_hopper.jpg", ftUnknown, "the JPEG data starts at offset 150, past the 150 positions searched"},
    {"raw/Canon-R6-pruned.CR3", ftUnknown,
     "LibRaw 0.20 names the camera but does not support its CR3 files, so identification fails"},
};

// Extensions that no registry row lists: with VerifyExtension a file that
// content detection recognises is refused (ftUnknown).
struct UnlistedExtension {
  const char* Extension;
  const char* Reason;
};

const UnlistedExtension kUnlistedExtensions[] = {
    {".avi", "AVI has no registry row; the load pipeline opens .avi files itself"},
    {".pnm", "the PXM row lists PXM, PPM, PGM and PBM only"},
    {".mpg", "MPEG has no registry row"},
    {".wmv", "WMV has no registry row"},
};

// Returns the file's suffix from the last dot, dot included, passed through ie::LowerASCII so it
// matches the lower-case table entries; for example "raw/Canon-R6-pruned.CR3" is compared as
// ".cr3". A name with no dot gives an empty string, which matches no table row.
std::string Extension(const std::string& file) {
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : ie::LowerASCII(file.substr(dot));
}

// Precedence: a deviation for this exact file wins over a category-and-extension row, which wins
// over the plain category. For example "pcx/a.dcx" hits the ".dcx" row and expects ftDCX, while
// "pcx/a.pcx" falls through to ftPCX. An unknown category records a failure but returns kAnything,
// so its files are still checked for giving some answer.
int32_t ExpectedId(const std::string& file, const std::string& category) {
  for (const Deviation& d : kDeviations)
    if (file == d.File) return d.Id;
  const std::string ext = Extension(file);
  for (const ExtensionId& e : kExtensionIds)
    if (category == e.Category && ext == e.Extension) return e.Id;
  for (const CategoryId& c : kCategoryIds)
    if (category == c.Category) return c.Id;
  ADD_FAILURE() << "no expected id for category " << category;
  return kAnything;
}

// Only the extensions in kUnlistedExtensions return false. In that case the verified lookup is
// expected to give ftUnknown instead of the content id.
bool ExtensionIsListed(const std::string& file) {
  const std::string ext = Extension(file);
  for (const UnlistedExtension& u : kUnlistedExtensions)
    if (ext == u.Extension) return false;
  return true;
}

// Per-category summary counts. Stream, File and Verified count answers that matched, Deviations
// counts files found in kDeviations, and Ids counts how often each stream id appeared.
struct Tally {
  int Files = 0, Stream = 0, File = 0, Verified = 0, Deviations = 0;
  std::map<int32_t, int> Ids;  // stream ids seen
};

TEST(DetectCorpus, EveryFileGetsItsCategorysId) {
  const std::string dir = testutil::CorpusDir();
  if (!testutil::FileExists(dir + "/manifest.tsv")) GTEST_SKIP() << "no corpus at " << dir;
  const testutil::TsvTable manifest = testutil::ReadTsv(dir + "/manifest.tsv");
  const int fileCol = manifest.Column("file"), categoryCol = manifest.Column("category");
  ASSERT_GE(fileCol, 0);
  ASSERT_GE(categoryCol, 0);

  std::map<std::string, Tally> tallies;
  for (const auto& row : manifest.rows) {
    const std::string& file = row[size_t(fileCol)];
    const std::string& category = row[size_t(categoryCol)];
    // Every failure reported below for this row carries the file name.
    SCOPED_TRACE(file);
    const int32_t expected = ExpectedId(file, category);
    // ExpectedId returns only the id, so the deviation list is searched again here, for the
    // summary count alone.
    const bool deviates = std::any_of(std::begin(kDeviations), std::end(kDeviations),
                                      [&](const Deviation& d) { return file == d.File; });

    TMemoryStream memory(testutil::ReadFileBytes(dir + "/" + file));
    const int32_t stream = DetectStreamFormat(memory);
    // Detection from memory is required to leave the stream position back at zero.
    EXPECT_EQ(memory.Position(), 0);
    const std::u16string name = ie::FromUTF8(dir + "/" + file);
    const int32_t byName = DetectFileFormat(name, false);
    // The second argument is VerifyExtension, so the same file is looked up without and with the
    // extension check.
    const int32_t verified = DetectFileFormat(name, true);

    // For example "pxm/a.pnm" still expects ftPXM from content, but with VerifyExtension it
    // expects ftUnknown.
    const int32_t expectedVerified = ExtensionIsListed(file) ? expected : ftUnknown;
    Tally& t = tallies[category];
    ++t.Files;
    // This is recorded before the broken-file branch, so damaged files still show up in the id
    // histogram.
    ++t.Ids[stream];
    t.Deviations += deviates;
    // Damaged files only need a non-negative id, and name-based detection must agree with memory
    // detection. Their verified result is not checked, and the Stream, File and Verified counters
    // stay untouched.
    if (expected == kAnything) {
      EXPECT_GE(stream, 0);
      EXPECT_EQ(byName, stream);
      continue;
    }
    t.Stream += stream == expected;
    t.File += byName == expected;
    t.Verified += verified == expectedVerified;
    EXPECT_EQ(stream, expected) << "DetectStreamFormat";
    EXPECT_EQ(byName, expected) << "DetectFileFormat";
    EXPECT_EQ(verified, expectedVerified) << "DetectFileFormat with VerifyExtension";
  }

  int total = 0;
  // std::map keeps the categories sorted, so the summary lines come out in a stable alphabetical
  // order.
  for (const auto& [category, t] : tallies) {
    std::string ids;
    for (const auto& [id, n] : t.Ids) ids += " " + std::to_string(id) + "x" + std::to_string(n);
    if (category == "broken")
      std::printf("[detect] %-9s %3d files; no expected id, none crashed; stream ids%s\n", category.c_str(), t.Files,
                  ids.c_str());
    else
      std::printf("[detect] %-9s %3d files; as expected: stream %3d, file %3d, verified %3d; %d listed deviations; "
                  "stream ids%s\n",
                  category.c_str(), t.Files, t.Stream, t.File, t.Verified, t.Deviations, ids.c_str());
    total += t.Files;
  }
  std::printf("[detect] %d files\n", total);
  // Each manifest row adds exactly one to some tally's Files, so the sum has to equal the number
  // of rows read.
  EXPECT_EQ(size_t(total), manifest.rows.size());
}

}  // namespace
