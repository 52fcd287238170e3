#pragma once
// GUI textures on OpenGL. A texture may be asked for on any thread (the processing thread makes the
// cleaned preview, the loader thread the thumbnails), but GL objects belong to the render thread:
// creation converts the pixels to bytes at once and registers a record; the render thread uploads
// pending records before it draws and releases them at the start of a frame.
//
// The handle the engine holds and hands to ImGui is the record's address. ImGui's OpenGL back end
// binds texture ids as GL names, so the renderer swaps each handle for its GL name in the frame's
// draw data just before rendering (ResolveTextureIds).
#include <GL/gl.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/DisplayColour.h"
#include "engine/TextureManager.h"

// Leaves the elements a vector grows by uninitialised: a texture's bytes are all written right
// after (a photograph's preview is 24 MB, which zeroing first would touch once more, on one
// thread).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT: as std::allocator
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TextureBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// New RGBA8 bytes for a part of an uploaded texture.
struct GuiTextureArea {
  PixelRectangle area;
  TextureBytes bytes;  // the area's rows, packed
};

// One GUI texture.
struct GuiTexture {
  int width = 0;
  int height = 0;
  PictureColours colours = PictureColours::kInterface;
  GLuint name = 0;                           // 0 until the render thread has uploaded it
  TextureBytes pendingBytes;                 // RGBA8 waiting for the upload, empty afterwards
  std::vector<GuiTextureArea> pendingAreas;  // parts changed since the upload, in order
};

// One byte per float sample: limited to 1, times 255, truncated; negative and NaN give 0.
uint8_t GuiTextureByte(float sample);

class GuiTextureFactory : public GuiTextureDevice {
 public:
  GuiTextureFactory() = default;
  GuiTextureFactory(const GuiTextureFactory&) = delete;
  GuiTextureFactory& operator=(const GuiTextureFactory&) = delete;
  // Deletes the GL names of every texture still registered or released; the GL context must be
  // current.
  ~GuiTextureFactory() override;

  // Any thread: a new texture of width x height float RGBA pixels in *handle (overwritten, not
  // released). Nothing is made for an empty size or null pixels.
  void CreateTextureFromBytes(void** handle, const float* rgba, int width, int height,
                              PictureColours colours) override;

  // Any thread: the area's new pixels for a texture made here from width x height pixels. Before
  // the upload they replace the waiting bytes; afterwards only the area goes up at the next
  // upload (a brush step's rectangle, instead of the whole preview again).
  bool UpdateTextureArea(void* handle, const float* rgba, int width, int height,
                         PixelRectangle area) override;

  // Any thread: frees a texture made here; null and unknown handles are ignored. Its GL name is
  // deleted at the render thread's next upload.
  void ReleaseTexture(void* handle) override;

  // ---- render thread ----
  // The colour profile photographs are shown from (null/0: sRGB, no conversion).
  void SetDisplayProfile(const uint8_t* icc, size_t length);
  // Deletes the GL names of released textures, then uploads every texture still waiting,
  // photographs through the display transform.
  void UploadPending();
  // How many uploads have changed the GL textures so far (a texture made, updated or deleted);
  // a frame drawn before the count moved may no longer show what the textures hold.
  uint64_t Changes() const { return changes_; }
  // Replaces the handles in the frame's draw commands by GL names; a command whose texture is
  // unknown (released) or not uploaded is dropped. The font atlas's id is a GL name already.
  void ResolveTextureIds(ImDrawData* drawData) const;

  // Textures registered and not released (the registry bufferTextures).
  size_t Count() const;
  // The GL name of a handle (0 when unknown or not uploaded yet).
  GLuint NameOf(void* handle) const;

 private:
  // Guards the registry and the upload queue: creation runs on any thread, release and upload on
  // the render thread.
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::unique_ptr<GuiTexture>> textures_;  // bufferTextures
  std::vector<GuiTexture*> pending_;
  std::vector<GLuint> deadNames_;   // GL names of released textures, deleted on the render thread
  DisplayColourTransform display_;  // render thread only
  uint64_t changes_ = 0;            // render thread only

  // Uploads the texture's changed areas (render thread, under the lock).
  void UploadAreas(GuiTexture& texture);
};

// Creation goes through the factory, which the engine holds as its device. Release of a handle
// through the device the engine holds (null and unknown handles are ignored).
void Metal_ReleaseTexture(GuiTextureDevice* device, void* texture);
