#pragma once
#include <GLFW/glfw3.h>

#include <cstdint>
#include <vector>

// An RGBA8 cursor picture with its hot spot (pixels from the top left).
struct CursorImage {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<uint8_t> rgba;
};

// The open and closed hands: bundle pictures "HandOpen144" and "HandClosed144" (PNG), hot spot
// at the centre. Empty when the resource is missing or not a PNG.
CursorImage LoadHandCursor(const char* resourceName);

// The brush and eraser circle for a brush of `size` points: d = 0.9 size, a picture of
// (d + 5) x (d + 5) with a white one-point ring inscribed in the square of side d at (1, 4) from
// the top left, and the hot spot at its centre (1 + d/2, 4 + d/2). A faint dark ring just outside
// the white one keeps it visible over white. Empty when the picture would be too large for a
// cursor.
CursorImage DrawCircleCursor(float size);

// A GLFW cursor from a picture; null for an empty picture or when the system refuses it.
GLFWcursor* MakeCursor(const CursorImage& image);
