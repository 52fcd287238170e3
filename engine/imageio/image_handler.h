#pragma once
#include <FreeImage.h>
#include <lcms2.h>

#include <cstdint>
#include <string>

#include "NNInference/image_template.h"
#include "engine/imageio/output_formats.h"

// The engine's image files: the loaded full-resolution image, the source bitmap kept for its
// metadata, the kept ICC profile and the output prepared for saving.
class ImageHandler {
 public:
  ImageHandler() = default;
  // The transparency block is the handler's own; every other block is freed by the engine's
  // ClearImageData.
  virtual ~ImageHandler() { ReleaseSourceAlpha(); }
  ImageHandler(const ImageHandler&) = delete;
  // Takes other's file over: this handler's transparency block is freed and other's moves here;
  // the other blocks are taken as they are (this handler's own must have been freed by the
  // engine's ClearImageData first, and other must not free them).
  ImageHandler& operator=(ImageHandler&& other) noexcept;

  // Reads a file into the loaded image and keeps its profile.
  bool loadMainImage(std::string path, void* unused, bool& errorFlag, std::string& errorText);

  // Reads a file into the loaded image as 4-channel float RGBA, scaled down (Catmull-Rom) to at
  // most maxHeight rows: a batch thumbnail. Failures with a message set the flag and the text.
  bool loadBatchImage(std::string path, float maxHeight, void* transform, bool& errorFlag,
                      std::string& errorText);

  // Validates and keeps an ICC profile (null/0: none).
  void LoadICCProfile(void* data, unsigned length, void* unused, bool& errorFlag,
                      std::string& errorText);

  // Converts the output image into a bitmap of the format the path's extension selects.
  bool PrepareDataForSaving(std::string path, bool keepAlpha, std::string& error);

  // Copies the source's metadata and the kept profile to the output bitmap.
  bool SaveImageICC(std::string& error);

  image_template<float> loadedImage;  // RGB, rows top to bottom
  FIBITMAP* sourceBitmap = nullptr;   // the source file's metadata on a 1-bit bitmap of its size

  unsigned char* profileBytes = nullptr;  // owned, new[]
  uint32_t profileLength = 0;
  bool profileChanged = false;
  cmsHPROFILE profileHandle = nullptr;  // held only while a profile is checked

  FREE_IMAGE_FORMAT outputFormat = FIF_UNKNOWN;
  FIBITMAP* outputBitmap = nullptr;
  // The output bitmap's pixels when they lie in a reused block (the spare below) rather than in
  // memory of the image library's own; null otherwise. Freed with the bitmap.
  float* outputBitmapBlock = nullptr;
  // A large block whose contents are no longer needed (the loaded image's, once the file road has
  // composed its output): the output bitmap takes its pages, which are already faulted in, instead
  // of fresh ones that the system would clear first. Freed by the bitmap's preparation when it
  // does not fit, or with the image data.
  float* spareBlock = nullptr;
  size_t spareBytes = 0;
  void KeepSpareBlock(float* block, size_t bytes);
  void ReleaseSpareBlock();
  // Unloads the output bitmap and frees the block its pixels lie in, if it has one.
  void ReleaseOutputBitmap();
  // The composed output the bitmap is made from: RGBA, or RGB whose alpha is 1 or, where
  // outputAlphaCodes is set (new[], one byte per pixel), kChangedAlpha of the pixel's code. Both
  // freed with ReleaseOutputImage.
  image_template<float> outputImage;
  uint8_t* outputAlphaCodes = nullptr;
  static constexpr float kChangedAlpha[3] = {0.0f, 1.0f, 0.99f};  // unchanged, changed, halo
  void ReleaseOutputImage();
  int saveFlags = 0;

  std::string path;

  // How the source file's pixels relate to its Exif orientation: the value the file carries
  // (1 when it has none) and whether the loader already turned the pixels upright (JPEG).
  // The save turns the output by what is still missing and writes orientation 1.
  int sourceOrientation = 1;
  bool sourceUpright = false;
  // The format the source file was read in; an output name without any extension keeps it.
  FREE_IMAGE_FORMAT sourceFormat = FIF_UNKNOWN;
  // Whether the source file was stored lossily (JPEG, lossy WebP): an output format that can be
  // written either way (WebP) is written losslessly for every other source.
  bool sourceLossy = false;
  // Bits per sample of the source file (8 or 16), and whether every pixel of the loaded image is
  // gray (red = green = blue): a grayscale photograph comes back as grayscale in its own depth.
  int sourceBitsPerSample = 8;
  bool grayImage = false;
  // What the float RGB image cannot carry and the output keeps where its format can hold it: the
  // source's transparency (one float per pixel, rows top to bottom, new[]; null when the file has
  // none) and whether the source is a float image with samples above 1 (high dynamic range).
  float* sourceAlpha = nullptr;
  int loadedWidth = 0, loadedHeight = 0;  // the size sourceAlpha was read at
  bool sourceAboveOne = false;
  void ReleaseSourceAlpha();
  // What the output must hold besides its colours, for ChooseOutputLayout.
  KeptContent OutputKeeps() const;

  // The most pixels a file may have to be loaded (0: no limit, kNoPixelsFit: none at all); the
  // engine sets it from its setting "pixelLimit" before each load.
  int64_t pixelLimit = 0;
  static constexpr int64_t kNoPixelsFit = -1;  // the memory left holds no photograph

  // The grayscale bit depth the output is written in: 8 or 16, or 0 for a colour image and for
  // grey pixels whose kept profile is a colour one (a grey file cannot carry it).
  int OutputGrayBits() const;

 private:
  // A bitmap of the layout whose pixels lie in the spare block, which it then owns (as
  // outputBitmapBlock); null when there is no spare or it is too small.
  FIBITMAP* BitmapOnSpareBlock(const OutputLayout& layout, int width, int height);
  // The bytes of a bitmap of the layout with rows as the image library lays them out for a
  // bitmap of its own (4-byte aligned).
  static size_t BitmapBytes(const OutputLayout& layout, int width, int height);
  // Field by field, the transparency block included: only the move above uses it.
  ImageHandler& operator=(const ImageHandler&) = default;
};

// The format a file is read in: the one its contents show, else the one its extension names;
// FIF_UNKNOWN when neither gives one.
FREE_IMAGE_FORMAT FileFormatOf(const std::string& path);

// The Exif orientation stored in a TIFF file's first directory (tag 274), 1 when it has none or
// the file cannot be read. The image library loads TIFF pixels as stored and drops this tag.
int ReadTiffOrientation(const std::string& path);
