/*
 * Converts float RGBA pictures to bytes on the calling thread and queues them as records whose
 * address is the handle callers hold. UploadPending then makes the GL textures, and
 * ResolveTextureIds replaces the handles in the draw data with GL names. The upload has to come
 * first, since a handle without a GL name is not drawn. The map owns the records, the pending list
 * points into it, and one mutex guards both together with the names awaiting deletion. GL is
 * called only by the destructor and the upload, which need the context current.
 */
#include "app/GuiTextures.h"

#include <algorithm>

#include "platform/ParallelRows.h"

uint8_t GuiTextureByte(float sample) {
  if (!(sample > 0.0f)) return 0;  // negative, zero and NaN
  if (sample >= 1.0f) return 255;
  // Truncation makes 0.5 (127.5) byte 127, and only samples of 1 or more reach 255.
  return static_cast<uint8_t>(sample * 255.0f);  // truncation toward zero
}

GuiTextureFactory::~GuiTextureFactory() {
  for (auto& entry : textures_)
    if (entry.second->name != 0) deadNames_.push_back(entry.second->name);
  if (!deadNames_.empty())
    glDeleteTextures(static_cast<GLsizei>(deadNames_.size()), deadNames_.data());
}

void GuiTextureFactory::CreateTextureFromBytes(void** handle, const float* rgba, int width,
                                               int height, PictureColours colours) {
  if (handle == nullptr || rgba == nullptr || width <= 0 || height <= 0) return;
  auto texture = std::make_unique<GuiTexture>();
  texture->width = width;
  texture->height = height;
  texture->colours = colours;
  const size_t rowSamples = static_cast<size_t>(width) * 4;
  texture->pendingBytes.resize(rowSamples * static_cast<size_t>(height));
  uint8_t* bytes = texture->pendingBytes.data();
  // A photograph's preview is millions of samples, converted on the caller's thread (often the
  // window's): in bands of rows on every processor.
  forEachRowBand(height, [&](int first, int end) {
    // Bands cover separate rows and so write separate bytes; they need no lock between them.
    const size_t last = static_cast<size_t>(end) * rowSamples;
    for (size_t i = static_cast<size_t>(first) * rowSamples; i < last; ++i)
      bytes[i] = GuiTextureByte(rgba[i]);
  });

  GuiTexture* record = texture.get();
  {
    // The slow conversion is done before the lock is taken, so other threads wait only for the two
    // insertions.
    std::lock_guard<std::mutex> lock(mutex_);
    textures_.emplace(record, std::move(texture));
    pending_.push_back(record);
  }
  *handle = record;
}

bool GuiTextureFactory::UpdateTextureArea(void* handle, const float* rgba, int width, int height,
                                          PixelRectangle area) {
  if (handle == nullptr || rgba == nullptr || width <= 0 || height <= 0) return false;
  area.x0 = std::max(area.x0, 0), area.y0 = std::max(area.y0, 0);
  area.x1 = std::min(area.x1, width), area.y1 = std::min(area.y1, height);
  GuiTextureArea part;
  part.area = area;
  // An empty area converts nothing but still goes through the handle and size checks below, so the
  // result tells whether the texture exists with these dimensions.
  if (!area.Empty()) {
    const size_t rowSamples = static_cast<size_t>(area.x1 - area.x0) * 4;
    part.bytes.resize(rowSamples * static_cast<size_t>(area.y1 - area.y0));
    uint8_t* bytes = part.bytes.data();
    for (int y = area.y0; y < area.y1; ++y) {
      // The source is the whole picture, not a cut-out: with width 100, x0 = 10 and y = 5 the row
      // starts at sample (500 + 10) * 4 = 2040.
      const float* row = rgba + (static_cast<size_t>(y) * width + area.x0) * 4;
      for (size_t i = 0; i < rowSamples; ++i) *bytes++ = GuiTextureByte(row[i]);
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = textures_.find(handle);
  if (found == textures_.end()) return false;
  GuiTexture* texture = found->second.get();
  if (texture->width != width || texture->height != height) return false;
  if (area.Empty()) return true;
  // These bytes have not been through the display transform yet, so the patched rows are converted
  // once, with the rest, at the upload.
  if (!texture->pendingBytes.empty()) {
    // Not uploaded yet: the waiting bytes take the area's rows.
    const size_t rowBytes = static_cast<size_t>(area.x1 - area.x0) * 4;
    for (int y = area.y0; y < area.y1; ++y)
      std::copy_n(part.bytes.data() + static_cast<size_t>(y - area.y0) * rowBytes, rowBytes,
                  texture->pendingBytes.data() + (static_cast<size_t>(y) * width + area.x0) * 4);
    return true;
  }
  texture->pendingAreas.push_back(std::move(part));
  // A texture is listed once however many areas wait; they are uploaded in the order they came, so
  // a later overlapping area wins.
  if (std::find(pending_.begin(), pending_.end(), texture) == pending_.end())
    pending_.push_back(texture);
  return true;
}

void GuiTextureFactory::ReleaseTexture(void* handle) {
  // Declared before the lock so that it is destroyed after it: the record's memory is freed once
  // the mutex is released.
  std::unique_ptr<GuiTexture> texture;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = textures_.find(handle);
  if (found == textures_.end()) return;
  texture = std::move(found->second);
  textures_.erase(found);
  // The pending list holds bare pointers, so the record must leave it before it is freed.
  pending_.erase(std::remove(pending_.begin(), pending_.end(), texture.get()), pending_.end());
  // The GL name is only queued here, because the caller may be on a thread without the GL context;
  // the next UploadPending deletes it.
  if (texture->name != 0) deadNames_.push_back(texture->name);
}

// Takes effect for uploads made from now on. Textures already uploaded keep their colours, as
// their source bytes are gone.
void GuiTextureFactory::SetDisplayProfile(const uint8_t* icc, size_t length) {
  display_.SetSourceProfile(icc, length);
}

void GuiTextureFactory::UploadPending() {
  // Uploading under the lock keeps another thread's release from freeing a record midway;
  // creation on other threads waits for at most this upload.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deadNames_.empty() || !pending_.empty()) ++changes_;
  if (!deadNames_.empty()) {
    glDeleteTextures(static_cast<GLsizei>(deadNames_.size()), deadNames_.data());
    deadNames_.clear();
  }
  for (GuiTexture* texture : pending_) {
    // A name means the texture already has its storage on the GL side, so only the changed areas
    // are sent.
    if (texture->name != 0) {
      UploadAreas(*texture);
      continue;
    }
    if (texture->colours == PictureColours::kPhotograph)
      display_.Apply(texture->pendingBytes.data(),
                     static_cast<size_t>(texture->width) * static_cast<size_t>(texture->height));
    glGenTextures(1, &texture->name);
    glBindTexture(GL_TEXTURE_2D, texture->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->width, texture->height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture->pendingBytes.data());
    // Swapping with an empty temporary gives the memory back, where clear would keep it. The
    // emptiness also tells UpdateTextureArea that later changes must go as areas.
    TextureBytes().swap(texture->pendingBytes);
    texture->pendingAreas.clear();  // written into the bytes already
  }
  pending_.clear();
}

void GuiTextureFactory::UploadAreas(GuiTexture& texture) {
  glBindTexture(GL_TEXTURE_2D, texture.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (GuiTextureArea& part : texture.pendingAreas) {
    const PixelRectangle& a = part.area;
    // The display transform converts each pixel by itself: the area's bytes end up as the whole
    // texture's conversion has them.
    if (texture.colours == PictureColours::kPhotograph)
      display_.Apply(part.bytes.data(), static_cast<size_t>(a.x1 - a.x0) * (a.y1 - a.y0));
    glTexSubImage2D(GL_TEXTURE_2D, 0, a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0, GL_RGBA,
                    GL_UNSIGNED_BYTE, part.bytes.data());
  }
  texture.pendingAreas.clear();
}

// Rewrites the commands in place, so it may run only once on the same draw data: on a second pass
// the GL names would be looked up as handles, not found, and their commands emptied.
void GuiTextureFactory::ResolveTextureIds(ImDrawData* drawData) const {
  if (drawData == nullptr) return;
  const ImTextureID fontAtlas = ImGui::GetIO().Fonts->TexID;  // already a GL name
  std::lock_guard<std::mutex> lock(mutex_);
  for (int l = 0; l < drawData->CmdListsCount; ++l) {
    for (ImDrawCmd& command : drawData->CmdLists[l]->CmdBuffer) {
      if (command.TextureId == fontAtlas) continue;
      auto found = textures_.find(command.TextureId);
      // A released handle, or one not uploaded yet, is not drawn: it names no GL texture.
      const GLuint name = found == textures_.end() ? 0 : found->second->name;
      command.TextureId = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
      if (name == 0) command.ElemCount = 0;
    }
  }
}

size_t GuiTextureFactory::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return textures_.size();
}

// Returns 0 both for an unknown handle and for a texture still waiting for its upload.
GLuint GuiTextureFactory::NameOf(void* handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = textures_.find(handle);
  return found == textures_.end() ? 0 : found->second->name;
}

void Metal_ReleaseTexture(GuiTextureDevice* device, void* texture) {
  if (device != nullptr) device->ReleaseTexture(texture);
}
