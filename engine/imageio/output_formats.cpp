#include "engine/imageio/output_formats.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/imageio/tiff_exif_save.h"
#include "platform/Paths.h"

namespace {

// The sample of full intensity: 255 and 65535 for 8-bit and 16-bit samples, 1 for float ones.
template <typename Sample>
constexpr Sample fullSample() {
  if constexpr (std::is_floating_point_v<Sample>)
    return Sample(1);
  else
    return std::numeric_limits<Sample>::max();
}

// 8-bit and 16-bit samples: trunc(v x largest) in single precision, limited to [0, largest];
// float samples as they are, without an upper limit; NaN and negative values -> 0.
template <typename Sample>
Sample toSample(float v) {
  if constexpr (std::is_floating_point_v<Sample>) {
    return v > 0.0f ? v : 0.0f;
  } else {
    constexpr float largest = std::numeric_limits<Sample>::max();
    const float scaled = v * largest;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= largest) return static_cast<Sample>(largest);
    return static_cast<Sample>(scaled);
  }
}

// Where red, green, blue and alpha sit within a pixel: the library's 8-bit bitmaps keep the
// machine's colour order, its 16-bit types R, G, B, A.
template <typename Sample>
struct SampleOrder {
  static constexpr int red = 0, green = 1, blue = 2, alpha = 3;
};
template <>
struct SampleOrder<BYTE> {
  static constexpr int red = FI_RGBA_RED, green = FI_RGBA_GREEN, blue = FI_RGBA_BLUE,
                       alpha = FI_RGBA_ALPHA;
};

template <typename Sample, int Samples, bool AlphaFromImage>
void writeLine(const float* row, int width, int channels, BYTE* line) {
  using Order = SampleOrder<Sample>;
  auto* out = reinterpret_cast<Sample*>(line);
  for (int x = 0; x < width; ++x, row += channels, out += Samples) {
    auto at = [&](int c) { return c < channels ? row[c] : 1.0f; };
    if constexpr (Samples == 1) {
      // A grayscale output's one sample: the mean of the three (they are equal for a gray result).
      out[0] = toSample<Sample>((at(0) + at(1) + at(2)) / 3.0f);
    } else {
      out[Order::red] = toSample<Sample>(at(0));
      out[Order::green] = toSample<Sample>(at(1));
      out[Order::blue] = toSample<Sample>(at(2));
      if constexpr (Samples == 4)
        out[Order::alpha] = AlphaFromImage ? toSample<Sample>(at(3)) : fullSample<Sample>();
    }
  }
}

// The layouts of the table.
constexpr OutputLayout kRgb8{FIT_BITMAP, 24, 3, false, 255, writeLine<BYTE, 3, false>};
constexpr OutputLayout kRgbOpaqueAlpha8{FIT_BITMAP, 32, 4, false, 255, writeLine<BYTE, 4, false>};
constexpr OutputLayout kRgba8{FIT_BITMAP, 32, 4, true, 255, writeLine<BYTE, 4, true>};
constexpr OutputLayout kRgb16{FIT_RGB16, 48, 3, false, 65535, writeLine<uint16_t, 3, false>};
constexpr OutputLayout kRgbOpaqueAlpha16{FIT_RGBA16, 64,    4,
                                         false,      65535, writeLine<uint16_t, 4, false>};
constexpr OutputLayout kRgba16{FIT_RGBA16, 64, 4, true, 65535, writeLine<uint16_t, 4, true>};
constexpr OutputLayout kGray8{FIT_BITMAP, 8, 1, false, 255, writeLine<BYTE, 1, false>};
constexpr OutputLayout kGray16{FIT_UINT16, 16, 1, false, 65535, writeLine<uint16_t, 1, false>};
constexpr OutputLayout kRgbF{FIT_RGBF, 96, 3, false, 1, writeLine<float, 3, false>};
constexpr OutputLayout kRgbaF{FIT_RGBAF, 128, 4, true, 1, writeLine<float, 4, true>};
constexpr OutputLayout kGrayF{FIT_FLOAT, 32, 1, false, 1, writeLine<float, 1, false>};

// The output formats; the last row (FIF_UNKNOWN) holds for every format without a row of its own.
// The library's TIFF writer drops the Exif tags: they are added to the written file. WebP keeps
// a lossless source lossless and a lossy one at the highest quality, as JPEG is written; JPEG
// 2000 (rate 1: lossless) keeps a lossless source lossless and a lossy one at the library's
// default rate. A photograph of more than 8 bits per sample keeps 16 bits wherever the format
// holds them (PNG as RGBA like its 8-bit row; the other formats through the last row's).
//  format, opaque bitmap, bitmap with alpha, save flags, step after the write, float bitmaps,
//  save flags for a lossy source, 16-bit bitmaps
constexpr int kJpeg2000Lossless = 1;
const OutputFormatRow kOutputFormats[] = {
    {FIF_PNG, kRgbOpaqueAlpha8, kRgba8, 0, nullptr, {}, {}, -1, kRgbOpaqueAlpha16, kRgba16},
    {FIF_TIFF, kRgb16, kRgba16, TIFF_LZW, WriteTiffExifTags, kRgbF, kRgbaF, -1, kRgb16, kRgba16},
    {FIF_JPEG, kRgb8, kRgb8, JPEG_QUALITYSUPERB, nullptr},
    {FIF_WEBP, kRgb8, kRgba8, WEBP_LOSSLESS, nullptr, {}, {}, 100},
    {FIF_JP2, kRgb8, kRgb8, kJpeg2000Lossless, nullptr, {}, {}, JP2_DEFAULT, kRgb16, kRgb16},
    {FIF_J2K, kRgb8, kRgb8, kJpeg2000Lossless, nullptr, {}, {}, J2K_DEFAULT, kRgb16, kRgb16},
    {FIF_UNKNOWN, kRgb8, kRgb8, 0, nullptr, {}, {}, -1, kRgb16, kRgb16},
};

std::string formatName(FREE_IMAGE_FORMAT format) {
  const char* name = FreeImage_GetFormatFromFIF(format);
  return name ? name : "this format";
}

// Writers that claim a layout but write a file no reader opens: the PSD writer stores an 8-bit
// gray bitmap as indexed colour with its colour table's length in the wrong byte order. Such a
// format writes the photograph in its colour layout instead.
struct BrokenWriter {
  FREE_IMAGE_FORMAT format;
  FREE_IMAGE_TYPE type;
  int bitsPerPixel;
};
constexpr BrokenWriter kBrokenWriters[] = {{FIF_PSD, FIT_BITMAP, 8}};

// Whether the library writes a bitmap of that layout in the format.
bool takes(FREE_IMAGE_FORMAT format, const OutputLayout& layout) {
  for (const BrokenWriter& broken : kBrokenWriters)
    if (broken.format == format && broken.type == layout.type &&
        broken.bitsPerPixel == layout.bitsPerPixel)
      return false;
  if (!FreeImage_FIFSupportsWriting(format) ||
      !FreeImage_FIFSupportsExportType(format, layout.type))
    return false;
  return layout.type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format, layout.bitsPerPixel);
}

// The extensions the library knows a format by ("tif,tiff").
std::vector<std::string> extensionsOf(FREE_IMAGE_FORMAT format) {
  std::vector<std::string> extensions;
  const char* list = FreeImage_GetFIFExtensionList(format);
  std::string rest = list ? list : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    extensions.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  }
  return extensions;
}

// Whether the last part of a path ends in one of the format's extensions, in any case.
bool extensionOfFormat(const std::string& path, FREE_IMAGE_FORMAT format) {
  const std::string name = FileNameOfPath(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& known : extensionsOf(format))
    if (known == extension) return true;
  return false;
}

}  // namespace

std::string ExtensionForFormat(FREE_IMAGE_FORMAT format) {
  const std::vector<std::string> extensions = extensionsOf(format);
  return extensions.empty() || !FreeImage_FIFSupportsWriting(format) ? std::string()
                                                                     : "." + extensions.front();
}

const OutputFormatRow& OutputFormatRowOf(FREE_IMAGE_FORMAT format) {
  for (const OutputFormatRow& row : kOutputFormats)
    if (row.format == format) return row;
  return kOutputFormats[std::size(kOutputFormats) - 1];
}

int SaveFlagsOf(FREE_IMAGE_FORMAT format, bool lossySource) {
  const OutputFormatRow& row = OutputFormatRowOf(format);
  return lossySource && row.lossySourceSaveFlags >= 0 ? row.lossySourceSaveFlags : row.saveFlags;
}

FREE_IMAGE_FORMAT OutputFormatOf(const std::string& path, FREE_IMAGE_FORMAT sourceFormat) {
  const FREE_IMAGE_FORMAT named = FreeImage_GetFIFFromFilename(path.c_str());
  // An extension the source's own format goes by keeps that format: binary and text PNM share
  // theirs, and the library names the text form.
  if (named != FIF_UNKNOWN && named != sourceFormat && sourceFormat != FIF_UNKNOWN &&
      FreeImage_FIFSupportsWriting(sourceFormat) && extensionOfFormat(path, sourceFormat))
    return sourceFormat;
  if (named != FIF_UNKNOWN) return named;
  const std::string name = FileNameOfPath(path);
  // An input without extension saved beside itself keeps its format.
  if (!name.empty() && name.find('.') == std::string::npos && sourceFormat != FIF_UNKNOWN &&
      FreeImage_FIFSupportsWriting(sourceFormat))
    return sourceFormat;
  return FIF_UNKNOWN;
}

bool ChooseOutputLayout(FREE_IMAGE_FORMAT format, bool keepAlpha, int grayBits,
                        OutputLayout& layout, std::string& error, KeptContent kept) {
  if (format == FIF_UNKNOWN) {
    error = "the file name names no image format to write (use .png, .tif or .jpg)";
    return false;
  }
  // The photograph's own transparency is the output's alpha unless the mask sets it.
  const bool ownAlpha = kept.transparency && !keepAlpha;
  const OutputFormatRow& row = OutputFormatRowOf(format);
  if (kept.aboveOne) {
    // A grayscale float photograph stays one float sample per pixel where the format has float
    // colour bitmaps.
    if (grayBits > 0 && !keepAlpha && !ownAlpha && row.wideOpaque.type != FIT_UNKNOWN &&
        takes(format, kGrayF)) {
      layout = kGrayF;
      return true;
    }
    layout = keepAlpha || ownAlpha ? row.wideWithAlpha : row.wideOpaque;
    if (layout.type != FIT_UNKNOWN && takes(format, layout)) return true;
    error = "the photograph has values above 1 (a high dynamic range), which " +
            formatName(format) + " files cannot hold here (use .tif)";
    return false;
  }
  // 16 bits per sample for a deep photograph where the format holds them, else the 8-bit layout.
  const auto inDepth = [&](const OutputLayout& deep, const OutputLayout& eightBit) {
    return kept.deep && deep.type != FIT_UNKNOWN && takes(format, deep) ? deep : eightBit;
  };
  if (ownAlpha) {
    layout = inDepth(row.deepWithAlpha, row.withAlpha);
    if (layout.samplesPerPixel == 4 && layout.alphaFromImage && takes(format, layout)) return true;
    error = "the photograph has transparency, which " + formatName(format) +
            " files cannot hold here (use .png or .tif)";
    return false;
  }
  if (grayBits > 0 && !keepAlpha) {
    if (grayBits >= 16 && takes(format, kGray16)) {
      layout = kGray16;
      return true;
    }
    if (takes(format, kGray8)) {
      layout = kGray8;
      return true;
    }
  }
  layout =
      keepAlpha ? inDepth(row.deepWithAlpha, row.withAlpha) : inDepth(row.deepOpaque, row.opaque);
  if (takes(format, layout)) return true;
  error = formatName(format) + " files cannot be written in colour (use .png, .tif or .jpg)";
  return false;
}

std::string WritableOutputName(const std::string& name) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name.c_str());
  OutputLayout layout;
  std::string ignored;
  if (format == FIF_UNKNOWN || ChooseOutputLayout(format, false, 0, layout, ignored)) return name;
  const size_t dot = name.find_last_of('.');
  return name.substr(0, dot) + ".png";
}

std::string DefaultRetouchedPath(const std::string& input) {
  const std::string name = FileNameOfPath(input);
  // An input without a folder part lies in the current folder.
  const std::string folder = name.size() == input.size() ? std::string(".") : FolderOfPath(input);
  const size_t dot = name.find_last_of('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return folder + "/Retouched/" + WritableOutputName(base + "_retouched" + extension);
}
