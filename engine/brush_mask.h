#pragma once
#include <cstdint>

// Squared distance from P to the segment AB. The projection of P onto AB is taken in fixed point
// (t from 0 to 256 for segments up to 256 pixels long, with finer steps of at most one pixel for
// longer ones), truncating toward zero, so the nearest point is always a point of the segment.
// The arithmetic is wide enough for any int coordinates; a square beyond int gives INT_MAX.
int pDistance(int px, int py, int ax, int ay, int bx, int by);

// One brush step on a width x height mask: every pixel within radius of the segment from A to B
// (the capsule) is raised (or lowered) by min(2 f, 255), f = trunc(255 - floor(d) x 255 / radius)
// for its whole distance d, limited to [0, 255]. Only the capsule's bounding box is visited.
void PaintMaskSegment(uint8_t* mask, int width, int height, int ax, int ay, int bx, int by,
                      int radius, bool raise);

// Every byte of the mask := value.
void FillMask(uint8_t* mask, int width, int height, uint8_t value);

// Every byte b of the mask := 255 - b.
void InvertMask(uint8_t* mask, int width, int height);
