#pragma once
// A rectangle of pixels, [x0, x1) x [y0, y1); empty when either side is 0 or less.
struct PixelRectangle {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};
