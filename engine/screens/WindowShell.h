#pragma once
// What the screens ask of the window layer that runs them. The engine cannot call the shell (the
// shell depends on the engine), so the shell installs its functions when it starts; without a
// window they do nothing.

// Cursor kinds of SetCursorMac.
enum CursorKind : int {
  kCursorHide = 0,
  kCursorUnhide = 1,
  kCursorArrow = 2,
  kCursorHandOpen = 3,
  kCursorHandClosed = 4,
  kCursorBrush = 5,   // circle of the given size in points
  kCursorEraser = 6,  // circle of the given size in points
};

// Sets the pointer's cursor over the main window; size is the circle's diameter in points for the
// brush and eraser kinds and ignored otherwise. Kinds outside 0..6 do nothing.
void SetCursorMac(int kind, bool modal, float size);

using CursorSetter = void (*)(int kind, bool modal, float size);

// Installs the window layer's cursor setter (null removes it).
void InstallCursorSetter(CursorSetter setter);
