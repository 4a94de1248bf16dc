#pragma once
// One ICC colour profile: its raw bytes, the LittleCMS handle opened from them,
// and at most one cached transform from this profile to another.
//
// Transform layouts are LittleCMS formatter words (TYPE_RGB_8, TYPE_CMYK_16 ...)
// and intents are LittleCMS intents (INTENT_PERCEPTUAL ...); include <lcms2.h>
// where those are needed. This header does not, so that the parameter record
// can hold profiles without pulling the engine into every translation unit.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TIEICC {
public:
  TIEICC();
  ~TIEICC();
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;

  // Replaces the profile with a copy of Length bytes and tries to open it.
  // Answers IsValid(). Bytes that do not open are kept (they may be saved
  // again) but the profile is not valid.
  bool LoadFromBuffer(const void* Buffer, size_t Length);
  // Drops bytes, handle and transform; clears Applied.
  void Clear();
  // Copies Source's bytes (nullptr or an empty source clears this profile).
  // The transform and the Applied flag are not copied.
  void Assign(const TIEICC* Source);
  // Loads the standard sRGB profile (IEC 61966-2-1) as bytes.
  bool Assign_sRGBProfile();
  // Loads an Adobe RGB (1998) compatible profile (the EXIF "R03" declaration).
  bool Assign_AdobeRGB1998();

  // True when the bytes opened as a profile.
  bool IsValid() const { return fProfile != nullptr; }
  bool IsEmpty() const { return fRaw.empty(); }
  const std::vector<uint8_t>& Raw() const { return fRaw; }
  // The header's data colour space as four characters ("RGB ", "CMYK",
  // "Lab ", "GRAY", "YCbr" ...); empty when the profile is not valid or the
  // header leaves the field zero.
  std::string ColorSpace() const;

  // Set when a transform of this profile has converted pixels and was then
  // freed: the pixels are already in the output space.
  bool Applied() const { return fApplied; }
  void SetApplied(bool Value) { fApplied = Value; }

  // Makes (or keeps) the cached transform from this profile to Destination.
  // A cached transform made for other formats, intent or flags is replaced.
  // Answers false when either profile is not valid or the engine refuses.
  bool InitTransform(const TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                     uint32_t Flags);
  // Runs the cached transform over PixelCount pixels; false when none exists.
  bool Transform(const void* Input, void* Output, int32_t PixelCount);
  // True while a transform is cached.
  bool IsTransforming() const { return fTransform != nullptr; }
  // Frees the cached transform; when it had converted pixels, Applied is set.
  void FreeTransform();

private:
  void Open();
  void CloseAll();

  std::vector<uint8_t> fRaw;
  void* fProfile = nullptr;    // cmsHPROFILE
  void* fTransform = nullptr;  // cmsHTRANSFORM
  uint32_t fInputFormat = 0, fOutputFormat = 0, fFlags = 0;
  int32_t fIntent = 0;
  uint64_t fOpenId = 0;         // unique per opened handle, so a reloaded profile never matches a stale key
  uint64_t fDestinationId = 0;  // fOpenId of the profile the transform goes to
  // Written by Transform, which the built-in profiles run from any thread.
  std::atomic<bool> fUsed{false};
  bool fApplied = false;
};
