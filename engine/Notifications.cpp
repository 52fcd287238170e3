/*
 * Keeps the list of toasts and the texts and ages they carry. New toasts go to the end of the
 * list, so a caller can note its size before raising some and later mark or remove everything from
 * that index on. The functions take no lock.
 */
#include "engine/Notifications.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Literal copy, cut to the field's size minus the terminating zero.
void copyText(char* field, const char* text) {
  // Clearing the whole field removes the rest of a longer earlier text and supplies the
  // terminating zero.
  std::memset(field, 0, ImGuiToast::kTextSize);
  if (text == nullptr) return;
  const size_t length = strnlen(text, ImGuiToast::kTextSize - 1);
  std::memcpy(field, text, length);
}

}  // namespace

void ImGuiToast::set_title(const char* text) { copyText(title, text); }

void ImGuiToast::set_content(const char* text) { copyText(content, text); }

long long ImGuiToast::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               creationTime)
      .count();
}

namespace ImGui {

std::vector<ImGuiToast> notifications;

void ClearAllNotifications() { notifications.clear(); }

// With a dismissTime of 3000 the fade-out begins at 3150 ms; at 1000 ms the toast stays unchanged
// for another 2.15 seconds. The smallest such time wins.
double NotificationsStillFor() {
  double still = std::numeric_limits<double>::infinity();
  for (const ImGuiToast& toast : notifications) {
    const long long elapsed = toast.ElapsedMs();
    const long long fadeOut = toast.dismissTime + static_cast<long long>(ImGuiToast::kFadeTimeMs);
    if (elapsed <= ImGuiToast::kFadeTimeMs || elapsed >= fadeOut) return 0.0;
    still = std::min(still, static_cast<double>(fadeOut - elapsed) / 1000.0);
  }
  return still;
}

void ClearPhotographNotifications() {
  notifications.erase(std::remove_if(notifications.begin(), notifications.end(),
                                     [](const ImGuiToast& toast) { return toast.aboutPhotograph; }),
                      notifications.end());
}

void MarkAboutPhotograph(size_t first) {
  for (size_t i = first; i < notifications.size(); ++i) notifications[i].aboutPhotograph = true;
}

void RemoveNotificationsFrom(size_t first) {
  // The list may have shrunk since the index was taken; then nothing is removed.
  if (first < notifications.size())
    notifications.erase(notifications.begin() + static_cast<std::ptrdiff_t>(first),
                        notifications.end());
}

}  // namespace ImGui
