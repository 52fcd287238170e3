/*
 * Little CMS answers here which colours an ICC profile's bytes describe, and converts CMYK bitmaps
 * to sRGB floats. Profile handles are closed in the function that opened them, so the only state
 * kept between calls is the sRGB profile's bytes. The conversion needs a bitmap that still holds
 * its inks, which the load flags ask for at decoding.
 */
#include "engine/imageio/colour_profiles.h"

#include <lcms2.h>

#include <algorithm>

#include "platform/ParallelRows.h"

bool IsCmykProfile(const unsigned char* icc, size_t length) {
  if (!icc || length == 0) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(length));
  if (!profile) return false;
  const bool cmyk = cmsGetColorSpace(profile) == cmsSigCmykData;
  cmsCloseProfile(profile);
  return cmyk;
}

// Missing or unreadable bytes give true, the opposite default to IsCmykProfile: only a profile
// that opens and describes other colours rules grey out.
bool ProfileDescribesGray(const unsigned char* icc, size_t length) {
  if (!icc || length == 0) return true;
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(length));
  if (!profile) return true;  // no profile the output would carry either
  const bool gray = cmsGetColorSpace(profile) == cmsSigGrayData;
  cmsCloseProfile(profile);
  return gray;
}

int CmykLoadFlag(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_JPEG:
      return JPEG_CMYK;
    case FIF_TIFF:
      return TIFF_CMYK;
    default:
      return 0;
  }
}

// All checks come before the first row is written, so rgb is untouched when the result is false.
bool CmykToSrgb(FIBITMAP* cmyk, const std::vector<unsigned char>& profile, float* rgb) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(cmyk);
  const bool eightBit = type == FIT_BITMAP && FreeImage_GetBPP(cmyk) == 32;
  if (FreeImage_GetColorType(cmyk) != FIC_CMYK || (!eightBit && type != FIT_RGBA16)) return false;
  cmsHPROFILE source =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Relative colorimetric with black point compensation, as printing programs convert for the
  // screen; no cache, so the rows' threads share the transform.
  cmsHTRANSFORM transform =
      source && srgb ? cmsCreateTransform(source, eightBit ? TYPE_CMYK_8 : TYPE_CMYK_16, srgb,
                                          TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                          cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE)
                     : nullptr;
  // A transform keeps what it needs from its profiles, so both can be closed before it is used,
  // and also when it could not be made.
  if (source) cmsCloseProfile(source);
  if (srgb) cmsCloseProfile(srgb);
  if (!transform) return false;
  const unsigned width = FreeImage_GetWidth(cmyk);
  const int height = static_cast<int>(FreeImage_GetHeight(cmyk));
  const size_t rowFloats = static_cast<size_t>(width) * 3;
  forEachRowBand(height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      float* out = rgb + static_cast<size_t>(y) * rowFloats;
      cmsDoTransform(transform, FreeImage_GetScanLine(cmyk, height - 1 - y), out, width);
      // Float output has no limits of its own as bytes have; the clamp keeps the promised range.
      for (size_t i = 0; i < rowFloats; ++i) out[i] = std::clamp(out[i], 0.0f, 1.0f);
    }
  });
  cmsDeleteTransform(transform);
  return true;
}

const std::vector<unsigned char>& SrgbProfileBytes() {
  // Built on the first call, under the language's thread-safe static initialisation; the bytes
  // stay empty if the library fails.
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> icc;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    // With a null buffer the library only reports the length needed; the second call fills the
    // buffer.
    if (srgb && cmsSaveProfileToMem(srgb, nullptr, &length) && length > 0) {
      icc.resize(length);
      if (!cmsSaveProfileToMem(srgb, icc.data(), &length)) icc.clear();
    }
    if (srgb) cmsCloseProfile(srgb);
    return icc;
  }();
  return bytes;
}
