/*
 * Makes cursor pictures as RGBA bytes with a hot spot, either decoded from a PNG resource or drawn
 * as an antialiased ring, and turns them into GLFW cursors. Failure travels as an empty picture,
 * which MakeCursor answers with null, so the steps can be chained without a check between them.
 */
#include "app/Cursors.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>

#include "platform/Resources.h"

namespace {

// Larger cursors than this are refused by common X servers; the request then keeps the old one.
constexpr int kLargestCursor = 512;

}  // namespace

CursorImage LoadHandCursor(const char* resourceName) {
  CursorImage image;
  const std::vector<unsigned char> png = loadResource(resourceName, "png");
  if (png.empty()) return image;
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
  if (lodepng::decode(pixels, width, height, png, LCT_RGBA, 8) != 0 || width == 0 || height == 0)
    return image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.hotX = image.width / 2;
  image.hotY = image.height / 2;
  image.rgba = std::move(pixels);
  return image;
}

CursorImage DrawCircleCursor(float size) {
  CursorImage image;
  const float d = size * 0.9f;
  if (!(d > 0.0f)) return image;
  // Size 20 gives d = 18 and side = 23: the centre is (10, 13), the radius 9, and the ring spans x
  // 1 to 19 and y 4 to 22.
  const int side = static_cast<int>(d + 5.0f);
  if (side > kLargestCursor) return image;
  image.width = image.height = side;
  const float cx = 1.0f + d / 2.0f, cy = 4.0f + d / 2.0f, radius = d / 2.0f;
  image.hotX = static_cast<int>(cx);
  image.hotY = static_cast<int>(cy);
  image.rgba.assign(static_cast<size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Distance of the pixel centre from the ring, antialiased over one pixel.
      const float r = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      const float white = std::max(0.0f, 1.0f - std::fabs(r - radius));
      const float shadow = std::max(0.0f, 1.0f - std::fabs(r - radius - 1.0f)) * 0.35f;
      const float alpha = std::min(1.0f, white + shadow);
      if (alpha <= 0.0f) continue;
      // GLFW takes colour not multiplied by alpha, hence the division; the skip above keeps alpha
      // from being zero here. Half a pixel outside the ring white is 0.5 and shadow 0.175, so
      // alpha is 0.675 and grey 0.74.
      const float grey = white / alpha;  // white over the dark halo
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * side + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(255.0f * grey);
      p[3] = static_cast<uint8_t>(255.0f * alpha);
    }
  return image;
}

GLFWcursor* MakeCursor(const CursorImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.rgba.empty()) return nullptr;
  GLFWimage picture;
  picture.width = image.width;
  picture.height = image.height;
  // GLFW copies the pixels before it returns, so the picture may be freed afterwards.
  picture.pixels = const_cast<unsigned char*>(image.rgba.data());
  return glfwCreateCursor(&picture, image.hotX, image.hotY);
}
