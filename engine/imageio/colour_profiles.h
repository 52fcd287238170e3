#pragma once
// Which colours a photograph's ICC profile describes, so that an output never carries a profile
// its pixels do not match: CMYK photographs with a CMYK profile, whose inks the image library
// turns into RGB by a formula of its own, are converted through their profile into sRGB and carry
// the sRGB profile; grey pixels are written as grey only where the profile is a grey one (or
// there is none).
#include <FreeImage.h>

#include <cstddef>
#include <vector>

// Whether ICC profile bytes describe CMYK colours.
bool IsCmykProfile(const unsigned char* icc, size_t length);

// Whether grey pixels may carry the profile: none, or one of grey colours.
bool ProfileDescribesGray(const unsigned char* icc, size_t length);

// The load flag with which the library hands over a format's CMYK inks as stored; 0 for a format
// it cannot read so.
int CmykLoadFlag(FREE_IMAGE_FORMAT format);

// Converts a CMYK bitmap (8 bits per ink, or 16 as the library's RGBA16 type) through its CMYK
// profile into sRGB floats from 0 to 1 (width x height pixels of three, rows from the top), the
// rows in parallel. False when the bitmap holds no CMYK or the profile cannot be used.
bool CmykToSrgb(FIBITMAP* cmyk, const std::vector<unsigned char>& profile, float* rgb);

// The sRGB profile's bytes, which pixels converted to sRGB carry.
const std::vector<unsigned char>& SrgbProfileBytes();
