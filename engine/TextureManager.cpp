/*
 * Collects texture handles under a mutex and passes them on later. The mutex stays held during the
 * release calls, so the callback must not call back into the manager.
 */
#include "engine/TextureManager.h"

void TextureManager::AddTextureToRelease(void* handle) {
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  textures.push_back(handle);
}

void TextureManager::ReleaseQueued(const std::function<void(void*)>& release) {
  std::lock_guard<std::mutex> lock(mutex);
  for (void* handle : textures) release(handle);
  textures.clear();
}

std::vector<void*> TextureManager::Pending() const {
  std::lock_guard<std::mutex> lock(mutex);
  return textures;
}
