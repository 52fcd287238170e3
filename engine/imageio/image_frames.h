#pragma once
// Files that hold several pictures (an animated GIF or WebP, a TIFF of several pages), of which
// the image library decodes the first only: such a file is refused rather than cleaned without
// the rest.
#include <FreeImage.h>

#include <string>

// The pictures of a GIF file (its frames) or a WebP file (its animation's frames); 1 for every
// other format and for a file that cannot be read so.
int AnimationFrames(FREE_IMAGE_FORMAT format, const std::string& path);

// The refusal of a file of several pictures: "the GIF file holds 3 pages, and only the first
// would be cleaned and kept; save each page as a file of its own".
std::string SeveralPagesRefusal(const std::string& formatName, int pages);
