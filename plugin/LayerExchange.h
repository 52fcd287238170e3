#pragma once
// One filter run: the target layer's channels inside the selection's bounds go to a fresh engine,
// the user works on them in the engine's window when the run shows it, and the result comes back
// into the layer, only where the selection is set.
#include <stdexcept>

#include "plugin/PluginGlobals.h"

// Thrown by a run on a layer whose image mode the filter does not work in; what() is the text
// the host shows.
class UnsupportedImageMode : public std::runtime_error {
 public:
  UnsupportedImageMode() : std::runtime_error("Unsupported image mode.") {}
};

// Runs the whole filter step of the start selector; the outcome goes to the record's result slot.
// channels: the channel list to read (null: the legacy plane requests); pixels receives the pixel
// buffer, which the run releases again. The first and the three unsigned arguments are not used.
void UpdateLayers(bool, Globals* const& globals, ReadChannelDesc*& channels,
                  ReadChannelDesc*& selection, char*& pixels, unsigned int, unsigned int,
                  unsigned int, bool showWindow);

// Reads one channel over its bounds into buffer at the channel's depth: 0 when the pixels were
// read; -30900 when the channel has no port, cannot be read or the port failed.
HostErr ReadLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer,
                      unsigned char scaled);

// Writes buffer into one channel over its bounds: 0 when written; -30900 when the channel has no
// write port, cannot be written or the port failed.
HostErr WriteLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer);
