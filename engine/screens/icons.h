#pragma once
// The interface pictures: PNG resources of the bundle, drawn by tools/resources/draw_pictures.py.
// Icons are kept in PhotoEngine::iconTextures under these names.
namespace Icon {

constexpr const char* kSwap = "swap";      // invert the mask
constexpr const char* kZoom = "zoom";      // pan and zoom tool
constexpr const char* kBrush = "brush";    // brush tool
constexpr const char* kEraser = "eraser";  // eraser tool
constexpr const char* kDelete = "delete";  // remove a batch entry

// The scale selector's four slots: the dirt sizes ("dirt1" coarse, "dirt2" medium, "dirt3" fine,
// and "dirt3" again in the fourth slot) or the portrait scales ("face1" ... "noface").
constexpr const char* kScaleSlot[4] = {"scale1", "scale2", "scale3", "scale4"};
constexpr const char* kDirtIcons[4] = {"dirt1", "dirt2", "dirt3", "dirt3"};
constexpr const char* kFaceIcons[4] = {"face1", "face2", "face3", "noface"};

// The picture of the feedback popup; it also marks the resources as prepared.
constexpr const char* kHeader = "header";

}  // namespace Icon
