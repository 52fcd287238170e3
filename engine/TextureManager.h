#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "engine/PixelRectangle.h"

// Where a picture's colours are defined: in the current photograph's colour profile (shown
// converted to the screen's colours) or in sRGB like the interface's own pictures.
enum class PictureColours { kPhotograph, kInterface };

// The window layer's texture factory. The engine stores one as its device handle once the view
// exists; without a window the handle stays null and the engine makes no GUI texture.
// Any thread may create textures; they are released on the render thread.
class GuiTextureDevice {
 public:
  virtual ~GuiTextureDevice() = default;
  // Makes a texture from width x height float RGBA pixels and stores its handle in *handle
  // (whatever *handle held is overwritten, not released).
  virtual void CreateTextureFromBytes(void** handle, const float* rgba, int width, int height,
                                      PictureColours colours) = 0;
  // Writes the part inside area of width x height float RGBA pixels into the texture *handle made
  // here from pixels of the same size, so that it holds what a new texture of all of them would.
  // False when it cannot (not one of this device's textures, another size): the caller makes a
  // new texture instead.
  virtual bool UpdateTextureArea(void* /*handle*/, const float* /*rgba*/, int /*width*/,
                                 int /*height*/, PixelRectangle /*area*/) {
    return false;
  }
  // Frees a texture made here; null and unknown handles are ignored. Any thread: what needs the
  // render thread waits for its next frame.
  virtual void ReleaseTexture(void* handle) = 0;
};

// GUI textures waiting to be released by the render thread at the start of its next frame.
// Textures are made on whichever thread composes an image, so the list is guarded by a mutex.
class TextureManager {
 public:
  // Queues a handle for release; null is ignored.
  void AddTextureToRelease(void* handle);

  // Hands every queued handle, in queue order, to release and empties the list (renderer side).
  void ReleaseQueued(const std::function<void(void*)>& release);

  // Copy of the queued handles, for inspection.
  std::vector<void*> Pending() const;

  mutable std::mutex mutex;
  std::vector<void*> textures;
};
