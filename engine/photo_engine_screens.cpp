// The main window, the image view and the icons. The window layer fills these in; until then
// they draw nothing and change nothing, so the engine runs headless (C interface, tests).
#include "engine/photo_creator.h"

bool PhotoEngine::PutToProgress() { return false; }

bool PhotoEngine::PutToHeader() { return false; }

bool PhotoEngine::PutFirstSlider(int) { return false; }

bool PhotoEngine::PutSecondSlider() { return false; }

void PhotoEngine::ShowMainImageEditor(int, int, int) {}

ImVec2 PhotoEngine::WindowToImage(float x, float y) {
  // Without a view there is no scroll; the window layer adds the view child's scroll.
  const float k = previewScale * fitScale * viewZoom * viewZoom;
  return ImVec2(x / k, y / k);
}

float PhotoEngine::CalcScrollX(float mx, float, float ix, float, int, int) {
  return ix * previewScale * fitScale * viewZoom * viewZoom - mx;
}

float PhotoEngine::CalcScrollY(float, float my, float, float iy, int, int) {
  return iy * previewScale * fitScale * viewZoom * viewZoom - my;
}

void PhotoEngine::PrepareResources() {}

void PhotoEngine::LoadMainWindow(int width, int height) {
  windowWidth = width;
  windowHeight = height;
}

void PhotoEngine::ShowImages(int, int) {}

void PhotoEngine::RightButtons(int, int) {}

void PhotoEngine::LoadButtonIcon(unsigned char*, unsigned long, void**) {}
