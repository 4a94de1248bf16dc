#include "ieicc.h"

TIEICC::TIEICC() = default;
TIEICC::~TIEICC() { CloseAll(); }

void TIEICC::Open() {}
void TIEICC::CloseAll() {
  fProfile = nullptr;
  fTransform = nullptr;
}

bool TIEICC::LoadFromBuffer(const void* Buffer, size_t Length) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  fRaw.assign(p, p + (p ? Length : 0));
  return false;
}
void TIEICC::Clear() {
  CloseAll();
  fRaw.clear();
  fApplied = false;
}
void TIEICC::Assign(const TIEICC* Source) {
  if (!Source) return Clear();
  LoadFromBuffer(Source->fRaw.data(), Source->fRaw.size());
}
bool TIEICC::Assign_sRGBProfile() { return false; }
bool TIEICC::Assign_AdobeRGB1998() { return false; }
std::string TIEICC::ColorSpace() const { return {}; }
bool TIEICC::InitTransform(const TIEICC&, uint32_t, uint32_t, int32_t, uint32_t) { return false; }
bool TIEICC::Transform(const void*, void*, int32_t) { return false; }
void TIEICC::FreeTransform() {}
