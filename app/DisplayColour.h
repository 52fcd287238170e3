#pragma once
#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// What the screen shows of a photograph: its RGBA8 pixels converted from the photograph's ICC
// profile to sRGB, the colours this window layer takes the monitor to have. OpenGL has no per-layer
// colour space to tag, so the conversion is made on the pixels themselves.
class DisplayColourTransform {
 public:
  DisplayColourTransform() = default;
  DisplayColourTransform(const DisplayColourTransform&) = delete;
  DisplayColourTransform& operator=(const DisplayColourTransform&) = delete;
  ~DisplayColourTransform();

  // Takes the profile the photograph carries; no bytes (or a profile LittleCMS refuses, or one
  // that is not an RGB profile) means the pixels are shown as they are.
  void SetSourceProfile(const uint8_t* icc, size_t length);

  // True when pixels are converted (a usable profile is set).
  bool Converts() const { return transform_ != nullptr; }

  // Converts pixelCount RGBA8 pixels in place; alpha is kept.
  void Apply(uint8_t* rgba, size_t pixelCount) const;

 private:
  void Reset();
  cmsHTRANSFORM transform_ = nullptr;
  std::vector<uint8_t> profile_;  // the bytes the transform was made from
};
