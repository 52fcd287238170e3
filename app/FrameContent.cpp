/*
 * Writes a frame's draw data out as one run of bytes and compares it with the run from the
 * previous call. The two buffers swap roles after each comparison, so their memory is reused from
 * frame to frame.
 */
#include "app/FrameContent.h"

#include <cstring>

namespace {

// Copies the object's raw bytes, so it suits only plain values without padding or owned memory.
template <class T>
void append(std::vector<unsigned char>& bytes, const T& value) {
  const auto* first = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof(T));
}

void appendBytes(std::vector<unsigned char>& bytes, const void* data, size_t size) {
  const auto* first = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), first, first + size);
}

}  // namespace

bool FrameContent::Changed(const ImDrawData* drawData, int framebufferWidth,
                           int framebufferHeight) {
  current_.clear();
  append(current_, framebufferWidth);
  append(current_, framebufferHeight);
  if (drawData != nullptr && drawData->Valid) {
    append(current_, drawData->DisplayPos);
    append(current_, drawData->DisplaySize);
    append(current_, drawData->FramebufferScale);
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
      const ImDrawList* list = drawData->CmdLists[l];
      // Each count goes in before its data, so where one buffer ends and the next begins is part
      // of the comparison too.
      append(current_, list->VtxBuffer.Size);
      appendBytes(current_, list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
      append(current_, list->IdxBuffer.Size);
      appendBytes(current_, list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
      append(current_, list->CmdBuffer.Size);
      // Field by field: the command's padding holds nothing that was drawn.
      for (const ImDrawCmd& command : list->CmdBuffer) {
        append(current_, command.ClipRect);
        append(current_, command.TextureId);
        append(current_, command.VtxOffset);
        append(current_, command.IdxOffset);
        append(current_, command.ElemCount);
        append(current_, command.UserCallback);
        append(current_, command.UserCallbackData);
      }
    }
  }
  // The size test has to come first: memcmp reads current_.size() bytes from both buffers.
  const bool changed = !known_ || current_.size() != last_.size() ||
                       std::memcmp(current_.data(), last_.data(), current_.size()) != 0;
  last_.swap(current_);
  known_ = true;
  return changed;
}
