#pragma once
// The face-size network reads the photograph box-averaged to a square of this many samples a side.
constexpr int kFaceSizeInput = 256;
