/*
 * Keeps an ICC profile as raw bytes and opens it with Little CMS. The open handle, the cached
 * transform and the open id all derive from those bytes. Loading or clearing closes everything
 * first, then reopens from the copy. A transform is rebuilt only when its formats, intent, flags
 * or the destination's open id change. Freeing a transform that converted pixels marks the profile
 * as applied.
 */
#include "ieicc.h"

#include <lcms2.h>

#include <atomic>
#include <memory>

namespace {

// Starts at 1 so that 0 can mean no open profile. Each successful open takes a new id, which lets
// a cached transform notice that its destination was reopened.
std::atomic<uint64_t> gNextOpenId{1};

struct ProfileCloser {
  void operator()(void* h) const { cmsCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// Asks the engine for the size first (with a null buffer), then writes. A failure at either step
// answers an empty vector, which the callers treat as no profile.
std::vector<uint8_t> SaveToBytes(cmsHPROFILE h) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number needed = 0;
  if (!h || !cmsSaveProfileToMem(h, nullptr, &needed) || needed == 0) return bytes;
  bytes.resize(needed);
  if (!cmsSaveProfileToMem(h, bytes.data(), &needed)) bytes.clear();
  return bytes;
}

void SetDescription(cmsHPROFILE h, const wchar_t* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu) return;
  cmsMLUsetWide(mlu, "en", "US", text);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// Built once per process; every record's output profile loads these bytes.
const std::vector<uint8_t>& SRGBBytes() {
  static const std::vector<uint8_t> bytes = [] {
    ProfilePtr h(cmsCreate_sRGBProfile());
    return SaveToBytes(h.get());
  }();
  return bytes;
}

// Adobe RGB (1998) as published: D65 white, its three primaries and a pure
// power curve of 563/256.
const std::vector<uint8_t>& AdobeRGB1998Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    if (!gamma) return std::vector<uint8_t>();
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    ProfilePtr h(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    if (!h) return std::vector<uint8_t>();
    SetDescription(h.get(), L"Compatible with Adobe RGB (1998)");
    return SaveToBytes(h.get());
  }();
  return bytes;
}

}  // namespace

TIEICC::TIEICC() = default;
TIEICC::~TIEICC() { CloseAll(); }

void TIEICC::Open() {
  if (fRaw.empty()) return;
  // An unreadable block leaves fProfile null and fOpenId at the 0 that CloseAll left.
  fProfile = cmsOpenProfileFromMem(fRaw.data(), static_cast<cmsUInt32Number>(fRaw.size()));
  if (fProfile) fOpenId = gNextOpenId.fetch_add(1, std::memory_order_relaxed);
}

void TIEICC::CloseAll() {
  // The transform is deleted before the profile it was built from.
  if (fTransform) {
    cmsDeleteTransform(fTransform);
    fTransform = nullptr;
  }
  // Unlike FreeTransform, this resets fUsed without setting fApplied, so closing discards the
  // record of converted pixels.
  fUsed = false;
  if (fProfile) {
    cmsCloseProfile(fProfile);
    fProfile = nullptr;
  }
  fOpenId = 0;
}

bool TIEICC::LoadFromBuffer(const void* Buffer, size_t Length) {
  CloseAll();
  fApplied = false;
  // The engine takes a 32-bit size; a longer block cannot be a profile.
  if (!Buffer || Length == 0 || Length > UINT32_MAX) {
    fRaw.clear();
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  fRaw.assign(p, p + Length);
  Open();
  return IsValid();
}

void TIEICC::Clear() {
  CloseAll();
  fRaw.clear();
  fRaw.shrink_to_fit();
  fApplied = false;
}

void TIEICC::Assign(const TIEICC* Source) {
  if (Source == this) return;
  // A null or empty source clears this profile rather than keeping the old one.
  if (!Source || Source->fRaw.empty()) return Clear();
  LoadFromBuffer(Source->fRaw.data(), Source->fRaw.size());
}

bool TIEICC::Assign_sRGBProfile() {
  const auto& b = SRGBBytes();
  if (b.empty()) {
    Clear();
    return false;
  }
  return LoadFromBuffer(b.data(), b.size());
}

bool TIEICC::Assign_AdobeRGB1998() {
  const auto& b = AdobeRGB1998Bytes();
  if (b.empty()) {
    Clear();
    return false;
  }
  return LoadFromBuffer(b.data(), b.size());
}

std::string TIEICC::ColorSpace() const {
  if (!fProfile) return {};
  const uint32_t sig = cmsGetColorSpace(fProfile);
  if (sig == 0) return {};
  // The signature becomes four characters, most significant byte first: for example, 0x52474220
  // gives "RGB ".
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((sig >> (24 - 8 * i)) & 0xFF);
  return s;
}

bool TIEICC::InitTransform(const TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                           uint32_t Flags) {
  if (!fProfile || !Destination.fProfile) return false;
  // Reuses the cached transform when every input matches. The destination is compared by open id,
  // so a reloaded destination forces a rebuild even at the same address.
  if (fTransform && fInputFormat == InputFormat && fOutputFormat == OutputFormat && fIntent == Intent &&
      fFlags == Flags && fDestinationId == Destination.fOpenId)
    return true;
  if (fTransform) {
    cmsDeleteTransform(fTransform);
    fTransform = nullptr;
  }
  // The new transform has converted nothing yet.
  fUsed = false;
  fTransform = cmsCreateTransform(fProfile, InputFormat, Destination.fProfile, OutputFormat,
                                  static_cast<cmsUInt32Number>(Intent), Flags);
  if (!fTransform) return false;
  fInputFormat = InputFormat;
  fOutputFormat = OutputFormat;
  fIntent = Intent;
  fFlags = Flags;
  fDestinationId = Destination.fOpenId;
  return true;
}

bool TIEICC::Transform(const void* Input, void* Output, int32_t PixelCount) {
  if (!fTransform) return false;
  // A zero or negative count converts nothing but still answers true. The check before the store
  // avoids writing the shared flag on every call.
  if (PixelCount > 0) {
    cmsDoTransform(fTransform, Input, Output, static_cast<cmsUInt32Number>(PixelCount));
    if (!fUsed.load(std::memory_order_relaxed)) fUsed.store(true, std::memory_order_relaxed);
  }
  return true;
}

void TIEICC::FreeTransform() {
  if (!fTransform) return;
  cmsDeleteTransform(fTransform);
  fTransform = nullptr;
  // Only a transform that converted pixels marks the profile as applied. The exchange reads and
  // clears fUsed in one step.
  if (fUsed.exchange(false)) fApplied = true;
}
