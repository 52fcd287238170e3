#include "engine/imageio/image_handler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "engine/imageio/colour_profiles.h"
#include "engine/imageio/decoded_pixels.h"
#include "engine/imageio/exif_block.h"
#include "engine/imageio/image_frames.h"
#include "engine/imageio/image_messages.h"
#include "engine/imageio/image_orientation.h"
#include "engine/imageio/jpeg_exif_check.h"
#include "engine/imageio/output_formats.h"
#include "engine/imageio/pixel_data_check.h"
#include "engine/imageio/png_file.h"
#include "engine/imageio/tiff_pages.h"
#include "engine/imageio/webp_file.h"
#include "platform/LargeBlocks.h"
#include "platform/ParallelRows.h"

namespace {

uint32_t readBigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The Exif orientation the image library read into the bitmap's main Exif directory, 1 when none.
int exifOrientationTag(FIBITMAP* bitmap) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag) return 1;
  if (FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1) return 1;
  const auto* value = static_cast<const uint16_t*>(FreeImage_GetTagValue(tag));
  if (!value || *value < 1 || *value > 8) return 1;
  return *value;
}

// Megapixels with one decimal ("0.0", "24.3").
std::string tenthsOfMegapixels(int64_t pixels) {
  const int64_t tenths = (pixels + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A limit in megapixels: whole megapixels from 1 up (what the memory holds is no round number),
// a limit below one megapixel with the decimals it needs ("0.01").
std::string megapixelsText(int64_t pixels) {
  std::string text = std::to_string(pixels / 1000000);
  const int64_t rest = pixels % 1000000;
  if (pixels >= 1000000 || rest == 0) return text;
  std::string decimals = std::to_string(1000000 + rest).substr(1);
  while (decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

// The photograph's size against the limit; false with the reason when it has more pixels, or
// when the memory left holds none at all.
bool withinPixelLimit(int64_t width, int64_t height, int64_t limit, std::string& why) {
  const std::string size = "the image has " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels (" +
                           tenthsOfMegapixels(width * height) + " megapixels)";
  if (limit == ImageHandler::kNoPixelsFit) {
    why = size +
          ", and no photograph fits in the memory this computer has left now (the setting "
          "\"pixelLimit\" sets a limit of its own)";
    return false;
  }
  if (limit <= 0 || width * height <= limit) return true;
  why = size + ", more than the limit of " + megapixelsText(limit) +
        " megapixels (the setting \"pixelLimit\"; by default what this computer's memory holds)";
  return false;
}

}  // namespace

FREE_IMAGE_FORMAT FileFormatOf(const std::string& path) {
  const FREE_IMAGE_FORMAT byContent = FreeImage_GetFileType(path.c_str(), 0);
  return byContent != FIF_UNKNOWN ? byContent : FreeImage_GetFIFFromFilename(path.c_str());
}

int ReadTiffOrientation(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 1;
  int orientation = 1;
  unsigned char header[8];
  if (std::fread(header, 1, 8, file) == 8) {
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    auto u16 = [&](const unsigned char* p) {
      return little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
    };
    auto u32 = [&](const unsigned char* p) {
      return little ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                       (uint32_t(p[3]) << 24))
                    : readBigEndian32(p);
    };
    // Classic TIFF only (magic 42); BigTIFF files keep the default.
    if ((little || big) && u16(header + 2) == 42) {
      const uint32_t ifd = u32(header + 4);
      unsigned char countBytes[2];
      if (std::fseek(file, static_cast<long>(ifd), SEEK_SET) == 0 &&
          std::fread(countBytes, 1, 2, file) == 2) {
        const unsigned count = u16(countBytes);
        for (unsigned i = 0; i < count && i < 4096; ++i) {
          unsigned char entry[12];
          if (std::fread(entry, 1, 12, file) != 12) break;
          if (u16(entry) == 274 && u16(entry + 2) == 3 /* SHORT */) {
            const unsigned value = u16(entry + 8);
            if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
            break;
          }
        }
      }
    }
  }
  std::fclose(file);
  return orientation;
}

void ImageHandler::LoadICCProfile(void* data, unsigned length, void*, bool& errorFlag,
                                  std::string& errorText) {
  try {
    const bool given = data != nullptr && length != 0;
    cmsHPROFILE profile = given ? cmsOpenProfileFromMem(data, length) : cmsCreate_sRGBProfile();
    profileHandle = profile;
    if (profile && data != profileBytes) {
      profileLength = given ? length : 0;
      if (profileBytes) {
        delete[] profileBytes;
        profileBytes = nullptr;
        profileChanged = true;
      }
      if (given) {
        profileBytes = new (std::nothrow) unsigned char[length];
        if (profileBytes)
          std::memcpy(profileBytes, data, length);
        else
          profileLength = 0;
        profileChanged = true;
      }
    }
    if (!profile) {
      // Bytes LittleCMS does not accept are no profile: fall back to sRGB and keep nothing.
      profile = cmsCreate_sRGBProfile();
      profileHandle = profile;
      if (profileBytes) {
        delete[] profileBytes;
        profileBytes = nullptr;
        profileLength = 0;
        profileChanged = true;
      }
    }
    if (profile) cmsCloseProfile(profile);
    profileHandle = nullptr;
  } catch (...) {
    errorText = "Retouching error: load CMS Profile.";
    errorFlag = true;
    profileHandle = nullptr;
  }
}

bool ImageHandler::loadMainImage(std::string filePath, void*, bool& errorFlag,
                                 std::string& errorText) {
  path = filePath;
  const ImageMessages messages;
  FIBITMAP* header = nullptr;
  auto refuse = [&](const std::string& why) {
    if (header) FreeImage_Unload(header);
    errorFlag = true;
    errorText = why;
    return false;
  };

  struct stat info;
  if (::stat(filePath.c_str(), &info) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return refuse("it is a folder, not an image file");
  // Opening a pipe waits for a writer, perhaps for ever; a device is no photograph either.
  if (!S_ISREG(info.st_mode))
    return refuse("it is a pipe, a socket or a device, not an image file");
  const FREE_IMAGE_FORMAT format = FileFormatOf(filePath);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
    return refuse("it is not an image file this program reads");
  // What the image library would drop or change without a word is refused instead: the pages
  // after the first, and LogLuv colours, which it converts with shifted primaries.
  if (format == FIF_TIFF) {
    const TiffContent tiff = ReadTiffContent(filePath);
    if (tiff.logLuv)
      return refuse(
          "it is a LogLuv TIFF (light stored as logarithms), whose colours this program does "
          "not read faithfully; save it as a 16-bit or float TIFF");
    if (tiff.pages > 1) return refuse(SeveralPicturesRefusal(FIF_TIFF, tiff.pages));
  }
  if (const int pictures = PicturesInFile(format, filePath); pictures > 1)
    return refuse(SeveralPicturesRefusal(format, pictures));

  // The declared size is checked before anything is decoded: a small file may declare billions
  // of pixels. Formats whose header cannot be read alone are checked once decoded, before the
  // far larger float copies are made.
  std::string why;
  if (FreeImage_FIFSupportsNoPixels(format)) {
    header = LoadBitmapCheckingExif(format, filePath, FIF_LOAD_NOPIXELS);
    if (header &&
        !withinPixelLimit(FreeImage_GetWidth(header), FreeImage_GetHeight(header), pixelLimit, why))
      return refuse(why);
  }
  // A file whose bytes cannot hold the pixels it declares is refused before the bitmap for them
  // is had: cut short, the library fills the rest with black; tiny, it would take gigabytes.
  if (const std::string shortfall = PixelDataShortfall(format, filePath); !shortfall.empty())
    return refuse("the file is damaged (" + shortfall + ")");
  // With the size known from the header, the float image's block is had now and its pages are
  // faulted in on another thread while the file decodes (declared before the prefault, which
  // waits for its thread before the block can be freed on any way out).
  std::unique_ptr<float[]> floatBlock;
  size_t floatPixels = 0;
  std::optional<BlockPrefault> prefault;
  if (header) {
    const int64_t hw = FreeImage_GetWidth(header), hh = FreeImage_GetHeight(header);
    floatBlock.reset(NewFloatBlock(hw, hh, 3, 6));
    if (floatBlock) {
      floatPixels = static_cast<size_t>(hw * hh);
      prefault.emplace(floatBlock.get(), floatPixels * 3 * sizeof(float));
    }
  }

  // A bitmap of an earlier load that was not cleared would otherwise leak here.
  if (sourceBitmap) {
    FreeImage_Unload(sourceBitmap);
    sourceBitmap = nullptr;
  }
  // A PNG's samples come as stored: its gamma is applied below in float precision, and only
  // where its profile or sRGB chunk does not say how to read them (the library would apply it
  // in the file's own depth whatever the file says besides).
  const int loadFlags = format == FIF_JPEG  ? (JPEG_ACCURATE | JPEG_EXIFROTATE)
                        : format == FIF_PNG ? PNG_IGNOREGAMMA
                                            : 0;
  FIBITMAP* loaded = LoadBitmapCheckingExif(format, filePath, loadFlags);
  if (prefault) prefault->wait();
  if (!loaded) {
    return refuse("the file is damaged or not a complete image" +
                  (messages.last().empty() ? std::string() : " (" + messages.last() + ")"));
  }
  // The library fills what it could not decode (grey, streaks) and reports it: such a file is
  // refused rather than cleaned.
  const std::string damage = messages.damage(format);
  if (!damage.empty() ||
      !withinPixelLimit(FreeImage_GetWidth(loaded), FreeImage_GetHeight(loaded), pixelLimit, why)) {
    FreeImage_Unload(loaded);
    return refuse(damage.empty() ? why : "the file is damaged (" + damage + ")");
  }

  // JPEG pixels come upright from the loader; other formats keep their stored orientation.
  sourceUpright = format == FIF_JPEG;
  sourceFormat = format;
  // The library reads neither a PNG's profile and Exif chunk nor a WebP's Exif chunk written
  // without the JPEG prefix: they are read here and put on the bitmap as the library would.
  PngContent png;
  if (format == FIF_PNG) png = ReadPngContent(filePath);
  const WebpContent webp = format == FIF_WEBP ? ReadWebpContent(filePath) : WebpContent();
  const std::string& exifBlock = format == FIF_PNG ? png.exif : webp.exif;
  if (!exifBlock.empty() && FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, loaded) == 0)
    AttachExifBlock(loaded, exifBlock);
  sourceLossy = format == FIF_JPEG || (format == FIF_WEBP && !webp.lossless);
  sourceOrientation =
      format == FIF_TIFF ? ReadTiffOrientation(filePath) : exifOrientationTag(loaded);

  unsigned char* iccData = nullptr;
  unsigned iccSize = 0;
  if (FIICCPROFILE* icc = FreeImage_GetICCProfile(loaded)) {
    iccData = static_cast<unsigned char*>(icc->data);
    iccSize = icc->size;
  }
  if ((!iccData || !iccSize) && !png.profile.empty()) {
    iccData = png.profile.data();
    iccSize = static_cast<unsigned>(png.profile.size());
  }
  // The library's Exif rotation makes a new bitmap without the ICC profile, and its own
  // conversion of a CMYK TIFF drops it: take the profile from the header-only read of the file.
  if ((format == FIF_JPEG || format == FIF_TIFF) && (!iccData || !iccSize)) {
    FIICCPROFILE* icc = header ? FreeImage_GetICCProfile(header) : nullptr;
    if (icc && icc->data && icc->size) {
      iccData = static_cast<unsigned char*>(icc->data);
      iccSize = icc->size;
    }
  }
  if (iccData && iccSize) {
    // The ICC header begins with the profile's own size; anything else is no profile.
    if (iccSize < 4 || readBigEndian32(iccData) != iccSize) {
      iccData = nullptr;
      iccSize = 0;
    }
  }
  // A CMYK profile does not describe the RGB pixels the library made of the inks: the inks are
  // read as stored and converted through it into sRGB, whose profile the pixels then carry. A
  // file whose pixels are not CMYK after all keeps no such profile.
  std::vector<unsigned char> cmykProfile;
  if (iccData && iccSize && IsCmykProfile(iccData, iccSize)) {
    cmykProfile.assign(iccData, iccData + iccSize);
    const int cmykFlag = CmykLoadFlag(format);
    if (cmykFlag == 0) {
      FreeImage_Unload(loaded);
      return refuse(
          "its colours are CMYK inks with a CMYK profile, which this program converts only in "
          "JPEG and TIFF files; save it as one of those, or in RGB");
    }
    FreeImage_Unload(loaded);
    // Without the Exif rotation, which would drop the mark that the pixels are CMYK: the save
    // turns the result upright, as it does for the other formats.
    loaded = LoadBitmapCheckingExif(format, filePath, (loadFlags & ~JPEG_EXIFROTATE) | cmykFlag);
    if (!loaded) return refuse("the file is damaged or not a complete image");
    if (FreeImage_GetColorType(loaded) == FIC_CMYK) {
      sourceUpright = false;
      const std::vector<unsigned char>& srgb = SrgbProfileBytes();
      iccData = const_cast<unsigned char*>(srgb.data());
      iccSize = static_cast<unsigned>(srgb.size());
    } else {
      cmykProfile.clear();
      iccData = nullptr;
      iccSize = 0;
    }
  }
  const FREE_IMAGE_TYPE loadedType = FreeImage_GetImageType(loaded);
  sourceBitsPerSample = loadedType == FIT_BITMAP ? 8 : 16;
  LoadICCProfile(iccData, iccSize, nullptr, errorFlag, errorText);
  if (iccData && iccSize) {
    auto* copy = new (std::nothrow) unsigned char[iccSize];
    delete[] profileBytes;
    profileBytes = copy;
    profileLength = copy ? iccSize : 0;
    if (copy) std::memcpy(copy, iccData, iccSize);
    profileChanged = true;
  }
  if (header) FreeImage_Unload(header);
  header = nullptr;

  // The save needs the file's metadata only: it is kept on a 1-bit bitmap of the same size (an
  // eighth of a byte per pixel), and the pixels go straight from the decoded bitmap into the
  // float image.
  const unsigned w = FreeImage_GetWidth(loaded);
  const unsigned h = FreeImage_GetHeight(loaded);
  const std::string missing = DecodedPixelsMissing(loaded);
  if (!missing.empty()) {
    FreeImage_Unload(loaded);
    return refuse(missing);
  }
  sourceBitmap = FreeImage_Allocate(static_cast<int>(w), static_cast<int>(h), 1);
  if (!sourceBitmap || !FreeImage_CloneMetadata(sourceBitmap, loaded)) {
    FreeImage_Unload(loaded);
    if (sourceBitmap) FreeImage_Unload(sourceBitmap);
    sourceBitmap = nullptr;
    return refuse("Not enough memory RAM!");
  }

  delete[] loadedImage.data;
  loadedImage = image_template<float>();
  ReleaseSourceAlpha();
  // The header's block serves when the decoded image has its number of pixels (an Exif
  // rotation swaps the sides only).
  if (floatPixels != static_cast<size_t>(w) * h) floatBlock.reset();
  float* block = floatBlock ? floatBlock.release() : NewFloatBlock(w, h, 3, 6);
  const bool converted = block && (cmykProfile.empty() ? DecodedToFloatRGB(loaded, block)
                                                       : CmykToSrgb(loaded, cmykProfile, block));
  if (!converted) {
    delete[] block;
    FreeImage_Unload(loaded);
    FreeImage_Unload(sourceBitmap);
    sourceBitmap = nullptr;
    return refuse(block && !cmykProfile.empty()
                      ? "its CMYK profile cannot convert its colours (a damaged profile)"
                      : "Not enough memory RAM!");
  }
  // The samples as a display of gamma 2.2 shows them, as the PNG's decoders do: the output then
  // looks the same without the file's gAMA chunk.
  if (const float exponent = format == FIF_PNG ? PngDisplayExponent(png) : 1.0f; exponent != 1.0f)
    RaiseSamples(block, w, static_cast<int>(h), exponent);
  // The float RGB image carries neither the transparency nor, in the engine's blend, values
  // above 1 as such: both are noted here for the output.
  sourceAlpha = cmykProfile.empty() ? DecodedAlpha(loaded) : nullptr;  // K is no alpha
  loadedWidth = static_cast<int>(w);
  loadedHeight = static_cast<int>(h);
  sourceAboveOne = (loadedType == FIT_RGBF || loadedType == FIT_RGBAF || loadedType == FIT_FLOAT) &&
                   AnySampleAboveOne(block, static_cast<size_t>(w) * h * 3);
  FreeImage_Unload(loaded);
  loadedImage = image_template<float>(static_cast<int>(w), static_cast<int>(h), 3, block);
  return true;
}

bool ImageHandler::PrepareDataForSaving(std::string filePath, bool keepAlpha, std::string& error) {
  if (!outputImage.data || outputImage.width < 1 || outputImage.height < 1 ||
      outputImage.channels < 1) {
    error = "Image data not allocated";
    return false;
  }
  outputFormat = OutputFormatOf(filePath, sourceBitmap ? sourceFormat : FIF_UNKNOWN);
  OutputLayout layout;
  if (!ChooseOutputLayout(outputFormat, keepAlpha, OutputGrayBits(), layout, error, OutputKeeps()))
    return false;
  ReleaseOutputBitmap();

  const int width = outputImage.width, height = outputImage.height;
  const int channels = outputImage.channels;
  if (channels != 3 && channels != 4) {
    error = "Image data not allocated";
    return false;
  }
  // The photograph's own transparency is the output's alpha wherever the mask is not.
  const bool alphaOfSource =
      !keepAlpha && sourceAlpha && loadedWidth == width && loadedHeight == height;
  if (alphaOfSource && channels == 4) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t p = 0; p < n; ++p) outputImage.data[p * 4 + 3] = sourceAlpha[p];
  }
  outputBitmap = BitmapOnSpareBlock(layout, width, height);
  if (!outputBitmap && !spareBlock && channels == 3) {
    // The file road's composed output has no spare (its block is the output's): a block of our
    // own, advised for huge pages, rather than the library's, which it clears in small pages.
    KeepSpareBlock(newLargeBlock<float>(BitmapBytes(layout, width, height) / sizeof(float) + 1),
                   BitmapBytes(layout, width, height));
    outputBitmap = BitmapOnSpareBlock(layout, width, height);
  }
  ReleaseSpareBlock();  // a spare the bitmap did not take is of no further use
  if (!outputBitmap)
    outputBitmap = FreeImage_AllocateT(layout.type, width, height, layout.bitsPerPixel);
  if (!outputBitmap) {
    error = "Not enough memory RAM!";
    return false;
  }
  if (layout.type == FIT_BITMAP && layout.bitsPerPixel == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(outputBitmap);
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
      palette[i].rgbReserved = 0;
    }
  }
  // Scan line y (counted from the bottom) takes image row height - 1 - y (counted from the top);
  // each scan line is written by one thread of the bands.
  const size_t rowFloats = static_cast<size_t>(width) * static_cast<size_t>(channels);
  forEachRowBand(height, [&](int first, int end) {
    // An RGB output is written through an RGBA row of its alpha, as an RGBA output would be.
    std::vector<float> rgba(channels == 3 ? static_cast<size_t>(width) * 4 : 0);
    for (int y = first; y < end; ++y) {
      const size_t row = static_cast<size_t>(height - 1 - y);
      const float* line = outputImage.data + row * rowFloats;
      if (channels == 3) {
        const size_t firstPixel = row * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
          const size_t p = firstPixel + static_cast<size_t>(x);
          float* o = rgba.data() + static_cast<size_t>(x) * 4;
          o[0] = line[x * 3];
          o[1] = line[x * 3 + 1];
          o[2] = line[x * 3 + 2];
          o[3] = alphaOfSource      ? sourceAlpha[p]
                 : outputAlphaCodes ? kChangedAlpha[outputAlphaCodes[p]]
                                    : 1.0f;
        }
        line = rgba.data();
      }
      layout.writeLine(line, width, 4, FreeImage_GetScanLine(outputBitmap, y));
    }
  });
  return true;
}

size_t ImageHandler::BitmapBytes(const OutputLayout& layout, int width, int height) {
  // Rows as the image library lays them out for a bitmap of its own: 4-byte aligned.
  const size_t line = (static_cast<size_t>(width) * layout.bitsPerPixel + 7) / 8;
  return ((line + 3) & ~size_t{3}) * static_cast<size_t>(height);
}

void ImageHandler::ReleaseOutputImage() {
  delete[] outputImage.data;
  outputImage = image_template<float>();
  delete[] outputAlphaCodes;
  outputAlphaCodes = nullptr;
}

FIBITMAP* ImageHandler::BitmapOnSpareBlock(const OutputLayout& layout, int width, int height) {
  const size_t line = (static_cast<size_t>(width) * layout.bitsPerPixel + 7) / 8;
  const size_t pitch = (line + 3) & ~size_t{3};
  const size_t bytes = BitmapBytes(layout, width, height);
  if (!spareBlock || bytes > spareBytes || pitch > static_cast<size_t>(INT32_MAX)) return nullptr;
  auto* bits = reinterpret_cast<BYTE*>(spareBlock);
  FIBITMAP* bitmap = FreeImage_ConvertFromRawBitsEx(
      FALSE, bits, layout.type, width, height, static_cast<int>(pitch), layout.bitsPerPixel,
      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
  if (!bitmap) return nullptr;
  // The rows' padding bytes are zero, as in a bitmap of the library's own, whatever the spare
  // held there; the rest of the spare goes back to the system.
  if (pitch > line)
    for (int y = 0; y < height; ++y) std::memset(bits + y * pitch + line, 0, pitch - line);
  releaseBlockPages(spareBlock, bytes, spareBytes);
  outputBitmapBlock = spareBlock;
  spareBlock = nullptr;
  spareBytes = 0;
  return bitmap;
}

void ImageHandler::KeepSpareBlock(float* block, size_t bytes) {
  ReleaseSpareBlock();
  spareBlock = block;
  spareBytes = block ? bytes : 0;
}

void ImageHandler::ReleaseSpareBlock() {
  delete[] spareBlock;
  spareBlock = nullptr;
  spareBytes = 0;
}

void ImageHandler::ReleaseOutputBitmap() {
  if (outputBitmap) FreeImage_Unload(outputBitmap);
  outputBitmap = nullptr;
  delete[] outputBitmapBlock;
  outputBitmapBlock = nullptr;
}

ImageHandler& ImageHandler::operator=(ImageHandler&& other) noexcept {
  if (this == &other) return *this;
  ReleaseSourceAlpha();
  ReleaseOutputImage();
  *this = static_cast<const ImageHandler&>(other);
  other.sourceAlpha = nullptr;
  other.outputAlphaCodes = nullptr;
  return *this;
}

void ImageHandler::ReleaseSourceAlpha() {
  delete[] sourceAlpha;
  sourceAlpha = nullptr;
}

KeptContent ImageHandler::OutputKeeps() const {
  KeptContent kept;
  kept.transparency = sourceAlpha != nullptr;
  kept.aboveOne = sourceAboveOne;
  kept.deep = sourceBitsPerSample > 8;
  return kept;
}

int ImageHandler::OutputGrayBits() const {
  if (!grayImage || !ProfileDescribesGray(profileBytes, profileLength)) return 0;
  return sourceBitsPerSample >= 16 ? 16 : 8;
}

bool ImageHandler::SaveImageICC(std::string& error) {
  ReleaseOutputImage();
  if (!outputBitmap) {
    error = "Image data not allocated";
    return false;
  }
  if (sourceBitmap) {
    // Turning makes a new bitmap, so the pixels are turned first and the metadata copied onto
    // the result; the tag is then made to agree with the upright pixels.
    const FIBITMAP* stored = outputBitmap;
    if (!TurnUpright(outputBitmap, sourceUpright ? 1 : sourceOrientation)) {
      error = "Not enough memory RAM!";
      return false;
    }
    // A turn makes a new bitmap of the library's own: the block of the stored one is free.
    if (outputBitmap != stored) {
      delete[] outputBitmapBlock;
      outputBitmapBlock = nullptr;
    }
    if (!FreeImage_CloneMetadata(outputBitmap, sourceBitmap)) {
      error = "Failed to store metadata into image";
      return false;
    }
    SetOrientationTagUpright(outputBitmap);
    if (profileBytes && profileLength)
      FreeImage_CreateICCProfile(outputBitmap, profileBytes, static_cast<long>(profileLength));
  }
  saveFlags = SaveFlagsOf(outputFormat, sourceBitmap && sourceLossy);
  return true;
}
