#pragma once
// Files that hold several pictures (an animated GIF, WebP or PNG, an MNG stream of several
// images, an icon of several sizes, a TIFF of several pages), of which the image library decodes
// the first only: such a file is refused rather than cleaned without the rest, and never
// replaced by a result of one picture.
#include <FreeImage.h>

#include <string>

// The pictures of a file where the image library decodes one: a GIF's, WebP's or PNG's
// animation frames, an MNG stream's images, an icon's images. 1 for every other format and for a
// file that cannot be read so.
int PicturesInFile(FREE_IMAGE_FORMAT format, const std::string& path);

// The refusal of a file of several pictures: "the GIF file holds 3 pages, and only the first
// would be cleaned and kept; save each page as a file of its own" (an icon's are "images").
std::string SeveralPicturesRefusal(FREE_IMAGE_FORMAT format, int pictures);
