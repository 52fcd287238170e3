#pragma once
// Loading a photograph file into an engine without the window's checks, as the file-to-file road
// (engine/clean_file.cpp: the C interface and zvclean) does, and reading the pixel
// limit's setting. PhotoEngine's own loading methods (LoadMainTextureFromFile, LoadTexture, ...)
// are declared in photo_engine.h and defined in photo_engine_loading.cpp.
#include <string>

class PhotoEngine;

// Makes an image file the engine's current image: clears a current one, reads the file with its
// profile and hands the pixels to LoadTexture. What LoadMainTextureFromFile does in the
// application, without its standalone check, for hosts that give the engine files (the C
// interface). Failures leave the reason in the pending message where the loader gives one.
bool LoadFileIntoEngine(PhotoEngine& engine, const std::string& path);

// The megapixels a "pixelLimit" text gives: a decimal number ("250", "0.5", "1e3") at its start
// after blanks and an optional '+'; 0 (the memory's own limit) for anything else, zero, a
// negative number or one that is not finite.
double MegapixelsOf(const std::string& text);
