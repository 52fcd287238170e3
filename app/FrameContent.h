#pragma once
// What a frame puts on the screen: its draw lists (vertices, indices, and each command's clip
// rectangle, texture and range) and the framebuffer's size, kept as bytes. A frame whose content
// equals the last one drawn shows the same pixels, as long as no texture changed in between, so
// the renderer need not draw it again.
#include <imgui.h>

#include <vector>

class FrameContent {
 public:
  // Whether the frame differs from the one the last call was given (always true after Forget);
  // remembers it.
  bool Changed(const ImDrawData* drawData, int framebufferWidth, int framebufferHeight);
  // The next frame counts as changed (the window's pixels were lost, a texture changed).
  void Forget() { known_ = false; }

 private:
  std::vector<unsigned char> last_;
  std::vector<unsigned char> current_;
  bool known_ = false;
};
