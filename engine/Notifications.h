#pragma once
#include <chrono>
#include <string>
#include <vector>

// One toast: a timed message shown above the bottom centre of the main window.
struct ImGuiToast {
  static constexpr int kTextSize = 4096;
  static constexpr int kFadeTimeMs = 150;
  static constexpr float kOpacity = 0.8f;

  int type = 0;  // always a plain toast
  char title[kTextSize] = {};
  char content[kTextSize] = {};
  int dismissTime = 0;  // ms fully visible, counted from creation
  std::chrono::steady_clock::time_point creationTime = std::chrono::steady_clock::now();
  // A message about the photograph open (or the batch run) when it was raised: it goes when
  // another photograph opens or a run starts (ClearPhotographNotifications). Main thread, as the
  // whole list.
  bool aboutPhotograph = false;

  ImGuiToast() = default;
  explicit ImGuiToast(int milliseconds) : dismissTime(milliseconds) {}

  // Copy the text literally (never as a format), cut to 4095 bytes; null leaves the field empty.
  void set_title(const char* text);
  void set_content(const char* text);

  // Whole milliseconds since creation.
  long long ElapsedMs() const;
};

namespace ImGui {

// Every toast, oldest first; shared by all engines, main thread only.
extern std::vector<ImGuiToast> notifications;

// Draws, fades and expires the toasts for a view of that size (provided by the window layer).
void RenderNotifications(int viewWidth, int viewHeight);

// Removes every toast.
void ClearAllNotifications();

// How long the toasts stay as they are, in seconds: 0 while one fades in or out (or is due to be
// removed), otherwise the time until the first one begins to fade out; infinity without toasts.
double NotificationsStillFor();

// Removes the messages about a photograph (aboutPhotograph) and keeps the others: those about the
// program (its models, its device, its settings) stay until they expire or are clicked.
void ClearPhotographNotifications();

// Marks the toasts from index first on as messages about a photograph.
void MarkAboutPhotograph(size_t first);

// Removes the toasts from index first on: those raised since the list held `first` toasts. An
// engine that raised toasts nobody will see removes its own and leaves the others'.
void RemoveNotificationsFrom(size_t first);

}  // namespace ImGui
