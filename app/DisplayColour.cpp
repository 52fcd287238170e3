/*
 * Holds one LittleCMS transform from a photograph's profile to sRGB and runs it over pixels in
 * place. The transform and the profile bytes it was made from are set and cleared together, so the
 * bytes can tell whether a new profile needs a new transform.
 */
#include "app/DisplayColour.h"

#include <algorithm>
#include <cstring>

DisplayColourTransform::~DisplayColourTransform() { Reset(); }

void DisplayColourTransform::Reset() {
  if (transform_ != nullptr) cmsDeleteTransform(transform_);
  transform_ = nullptr;
  profile_.clear();
}

void DisplayColourTransform::SetSourceProfile(const uint8_t* icc, size_t length) {
  if (icc != nullptr && length == profile_.size() && transform_ != nullptr &&
      std::equal(icc, icc + length, profile_.begin()))
    return;  // the same profile again: keep the transform
  Reset();
  if (icc == nullptr || length == 0 || length > UINT32_MAX) return;
  cmsHPROFILE source = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(length));
  if (source == nullptr) return;
  if (cmsGetColorSpace(source) == cmsSigRgbData) {
    cmsHPROFILE screen = cmsCreate_sRGBProfile();
    // Perceptual, as colour-managed viewers show photographs; alpha is copied through.
    transform_ = cmsCreateTransform(source, TYPE_RGBA_8, screen, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                    cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(screen);
  }
  // A created transform no longer needs its profiles, so both are closed whether or not the
  // creation succeeded.
  cmsCloseProfile(source);
  if (transform_ != nullptr) profile_.assign(icc, icc + length);
}

void DisplayColourTransform::Apply(uint8_t* rgba, size_t pixelCount) const {
  if (transform_ == nullptr || rgba == nullptr) return;
  // LittleCMS takes a 32-bit count: convert in slices.
  constexpr size_t kSlice = size_t{1} << 24;
  for (size_t done = 0; done < pixelCount; done += kSlice) {
    // 20,000,000 pixels go as slices of 16,777,216 and 3,222,784; the pointer offset is in bytes,
    // four per pixel.
    const size_t n = std::min(kSlice, pixelCount - done);
    cmsDoTransform(transform_, rgba + done * 4, rgba + done * 4, static_cast<cmsUInt32Number>(n));
  }
}
