#pragma once
#include <FreeImage.h>

// Exif orientation of an output bitmap: turning its pixels upright and recording that in its
// metadata.

// Turns a bitmap upright from the Exif orientation its pixels are stored in (1 to 8; any other
// value leaves it as it is). The bitmap may be replaced by a new one; false when the library
// could not make it (the old bitmap then stays).
bool TurnUpright(FIBITMAP*& bitmap, int orientation);

// Sets the Exif orientation to 1 where the bitmap carries one: the main Exif directory's tag and
// the raw Exif block that the JPEG writer stores unchanged.
void SetOrientationTagUpright(FIBITMAP* bitmap);
