// The batch list and its thumbnail loader thread.
//
// The list, its entries, the batch state and the loader flags are shared with the loader thread
// under batchMutex. The loader never holds the lock while it reads a file: it works on a copy of
// the entry and hands the thumbnail over afterwards, to the entry of the same path if it is still
// listed (otherwise the thumbnail is released), so the main thread may remove entries or clear
// the list at any time.
#include <FreeImage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/imageio/image_messages.h"
#include "engine/imageio/jpeg_exif_check.h"
#include "engine/photo_engine.h"
#include "platform/LargeBlocks.h"
#include "platform/Paths.h"

namespace {

constexpr float kThumbnailHeight = 200.0f;

void releaseHandlerImages(ImageHandler& handler) {
  delete[] handler.loadedImage.data;
  handler.loadedImage = image_template<float>();
  delete[] handler.profileBytes;
  handler.profileBytes = nullptr;
  handler.profileLength = 0;
}

}  // namespace

bool ImageHandler::loadBatchImage(std::string filePath, float maxHeight, void*, bool& errorFlag,
                                  std::string& errorText) {
  // The libraries' messages about this file stay with this thread, off the standard error.
  const ImageMessages messages;
  // Opening a pipe waits for a writer, perhaps for ever: only a regular file is read (the run
  // itself refuses the others with their reason).
  struct stat info;
  if (::stat(filePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(filePath.c_str(), 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(filePath.c_str());
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return false;
  FIBITMAP* loaded = LoadBitmapCheckingExif(
      format, filePath, format == FIF_JPEG ? (JPEG_ACCURATE | JPEG_EXIFROTATE) : 0);
  if (loaded == nullptr) return false;

  // The profile is checked as for the main image; the thumbnail's pixels stay as they are.
  FIICCPROFILE* icc = FreeImage_GetICCProfile(loaded);
  LoadICCProfile(icc ? icc->data : nullptr, icc ? static_cast<unsigned>(icc->size) : 0, nullptr,
                 errorFlag, errorText);

  const unsigned w = FreeImage_GetWidth(loaded), h = FreeImage_GetHeight(loaded);
  const float s = h > 0 ? maxHeight / static_cast<float>(h) : 1.0f;
  FIBITMAP* converted = nullptr;
  if (s < 1.0f) {
    // At least one pixel each way: a very wide strip would otherwise lose its whole height.
    const int width = std::max(1, static_cast<int>(static_cast<float>(w) * s));
    const int height = std::max(1, static_cast<int>(static_cast<float>(h) * s));
    FIBITMAP* rescaled = FreeImage_Rescale(loaded, width, height, FILTER_CATMULLROM);
    if (rescaled != nullptr) converted = FreeImage_ConvertToRGBAF(rescaled);
    if (rescaled != nullptr) FreeImage_Unload(rescaled);
  } else {
    converted = FreeImage_ConvertToRGBAF(loaded);
  }
  FreeImage_Unload(loaded);

  const int width = converted ? static_cast<int>(FreeImage_GetWidth(converted)) : 0;
  const int height = converted ? static_cast<int>(FreeImage_GetHeight(converted)) : 0;
  const char* failure = nullptr;
  float* block = nullptr;
  if (converted == nullptr || !FreeImage_HasPixels(converted) || width <= 0 || height <= 0) {
    failure = "Failed to load image";
  } else {
    block = NewFloatBlock(width, height, 4, 4);
    if (block == nullptr) failure = "Not enough memory RAM!";
  }
  if (failure != nullptr) {
    errorFlag = true;
    errorText = failure;
    if (converted != nullptr) FreeImage_Unload(converted);
    return false;
  }
  std::memset(block, 0, (static_cast<size_t>(width) * height * 4 + 4) * sizeof(float));
  const size_t rowFloats = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(block + static_cast<size_t>(y) * rowFloats,
                FreeImage_GetScanLine(converted, height - 1 - y), rowFloats * sizeof(float));
  FreeImage_Unload(converted);
  delete[] loadedImage.data;
  loadedImage = image_template<float>(width, height, 4, block);
  path = filePath;
  return true;
}

bool PhotoEngine::LoadBatchTextureFromFile(BatchImage* entry) {
  ImageHandler handler;
  bool errorFlag = false;
  std::string errorText;
  handler.loadBatchImage(entry->path, kThumbnailHeight, nullptr, errorFlag, errorText);
  if (errorFlag) {
    // The main thread turns it into the pending message (ShowBatchImages).
    std::lock_guard<std::mutex> lock(batchMutex);
    batchLoaderMessage = errorText;
    batchLoaderFile = entry->path;
  }
  const image_template<float>& image = handler.loadedImage;
  if (image.data != nullptr) {
    entry->width = image.width;
    entry->height = image.height;
    if (device != nullptr) {
      void* previous = entry->thumbnail;
      // The thumbnail's pixels are not converted from the file's own profile: shown as sRGB.
      device->CreateTextureFromBytes(&entry->thumbnail, image.data, image.width, image.height,
                                     PictureColours::kInterface);
      if (previous != entry->thumbnail) textureManager.AddTextureToRelease(previous);
    }
  }
  releaseHandlerImages(handler);
  // An entry whose file cannot be read keeps no thumbnail and is tried again by the next pass.
  return true;
}

void PhotoEngine::AddImageToListFiles(std::string path) {
  std::lock_guard<std::mutex> lock(batchMutex);
  for (const BatchImage& entry : batchList)
    if (entry.path == path) return;
  BatchImage entry;
  entry.path = path;
  entry.name = FileNameOfPath(path);
  batchList.push_back(entry);
}

namespace {

// One pass of the loader over the list: a thumbnail for every entry that has none.
void loaderPass(PhotoEngine& engine) {
  for (size_t i = 0;;) {
    BatchImage work;
    {
      std::lock_guard<std::mutex> lock(engine.batchMutex);
      if (i >= engine.batchList.size()) return;
      if (engine.batchList[i].thumbnail != nullptr) {
        ++i;
        continue;
      }
      work = engine.batchList[i];
    }
    const bool keep = engine.LoadBatchTextureFromFile(&work);

    std::lock_guard<std::mutex> lock(engine.batchMutex);
    auto& list = engine.batchList;
    const auto listed = std::find_if(list.begin(), list.end(),
                                     [&](const BatchImage& e) { return e.path == work.path; });
    if (listed == list.end() || !keep || listed->thumbnail != nullptr) {
      // Removed meanwhile, refused, or given a thumbnail by someone else: ours is not needed.
      engine.textureManager.AddTextureToRelease(work.thumbnail);
    } else {
      listed->thumbnail = work.thumbnail;
      listed->width = work.width;
      listed->height = work.height;
    }
    if (listed == list.end()) continue;  // the entry now at i is the next one to look at
    const size_t at = static_cast<size_t>(listed - list.begin());
    if (!keep) {
      list.erase(listed);  // the entry that moves into its place comes next
      i = at;
    } else {
      i = at + 1;
    }
  }
}

void loaderThread(PhotoEngine* engine) {
  {
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    if (engine->batchState == kBatchNone) {
      engine->batchState = kBatchReady;
    } else if (engine->batchState == kBatchFinished) {
      for (BatchImage& entry : engine->batchList) entry.status = kBatchPending;
      engine->batchState = kBatchReady;
    }
  }
  for (;;) {
    {
      // The flag is read and the end declared under the lock that LoadBatching takes, so a
      // request made as this thread finishes still leads to a pass.
      std::lock_guard<std::mutex> lock(engine->batchMutex);
      if (!engine->batchLoadMore) {
        engine->batchLoaderEnded = true;
        return;
      }
      engine->batchLoadMore = false;
      if (engine->batchList.empty()) {
        engine->batchState = kBatchNone;
        continue;
      }
    }
    loaderPass(*engine);
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    if (engine->batchList.empty()) engine->batchState = kBatchNone;
  }
}

}  // namespace

void PhotoEngine::LoadBatching() {
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    batchLoadMore = true;
    if (thumbnailLoader.joinable() && !batchLoaderEnded) return;  // it makes one more pass
    batchLoaderEnded = false;
  }
  if (thumbnailLoader.joinable()) thumbnailLoader.join();
  thumbnailLoader = std::thread(loaderThread, this);
}

void PhotoEngine::DetachBatchList() {
  std::vector<BatchImage> entries;
  {
    std::lock_guard<std::mutex> lock(batchMutex);
    entries.swap(batchList);
    batchState = kBatchNone;
  }
  for (size_t i = entries.size(); i-- > 0;) {
    std::printf("Releasing %zu %p\n", i, entries[i].thumbnail);
    if (entries[i].thumbnail == nullptr) continue;
    if (device != nullptr)
      device->ReleaseTexture(entries[i].thumbnail);
    else
      textureManager.AddTextureToRelease(entries[i].thumbnail);
  }
  std::fflush(stdout);
}

void PhotoEngine::ClearBatching() {
  DetachBatchList();
  if (thumbnailLoader.joinable()) thumbnailLoader.join();
  DropBatchRead();
  batchRun = BatchRun();
  batchOutputs.clear();
}
