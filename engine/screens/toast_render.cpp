// Drawing the toasts: small windows above the bottom centre of the view that fade in,
// stay, fade out and disappear; a click on one removes it.
#include <imgui.h>

#include <cstdio>

#include "engine/Notifications.h"

namespace {

// A toast sizes itself to its text and never takes the keyboard from the window under it.
constexpr ImGuiWindowFlags kToastFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
    ImGuiWindowFlags_NoNavFocus;
constexpr float kRightOfCentre = 20.0f;
constexpr float kAboveBottom = 49.0f;
constexpr float kBetweenToasts = 10.0f;
constexpr float kTitleGap = 5.0f;

// Opacity of a toast e milliseconds old: fading in, full, fading out.
float toastOpacity(long long e, int dismiss) {
  const float fade = static_cast<float>(ImGuiToast::kFadeTimeMs);
  if (e <= ImGuiToast::kFadeTimeMs) return ImGuiToast::kOpacity * static_cast<float>(e) / fade;
  if (e > dismiss + ImGuiToast::kFadeTimeMs)
    return ImGuiToast::kOpacity *
           (1.0f - static_cast<float>(e - ImGuiToast::kFadeTimeMs - dismiss) / fade);
  return ImGuiToast::kOpacity;
}

}  // namespace

namespace ImGui {

void RenderNotifications(int viewWidth, int viewHeight) {
  if (notifications.empty()) return;
  const ImVec2 origin = GetMainViewport()->WorkPos;
  const float base = static_cast<float>(viewHeight) - kAboveBottom;
  float stacked = 0.0f;

  for (size_t index = 0; index < notifications.size();) {
    const ImGuiToast& toast = notifications[index];
    const long long elapsed = toast.ElapsedMs();
    if (elapsed > toast.dismissTime + 2LL * ImGuiToast::kFadeTimeMs) {
      // The next toast moves into this index and is drawn in this same pass.
      notifications.erase(notifications.begin() + static_cast<long>(index));
      continue;
    }

    char name[32];
    std::snprintf(name, sizeof name, "##TOAST%d", static_cast<int>(index));
    // The background is opaque once faded in (the opacity over its full value): a control
    // under a message must not show through it and look like part of it.
    SetNextWindowBgAlpha(toastOpacity(elapsed, toast.dismissTime) / ImGuiToast::kOpacity);
    SetNextWindowPos(ImVec2(origin.x + static_cast<float>(viewWidth) / 2.0f + kRightOfCentre,
                            origin.y + base - stacked),
                     ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    Begin(name, nullptr, kToastFlags);
    PushTextWrapPos(static_cast<float>(viewWidth) / 2.0f);
    bool clicked = false;
    if (toast.title[0] != '\0') {
      TextUnformatted(toast.title);
      clicked = IsItemClicked();
      if (toast.content[0] != '\0') {
        SetCursorPosY(GetCursorPosY() + kTitleGap);
        Separator();
        TextUnformatted(toast.content);
        clicked = clicked || IsItemClicked();
      }
    } else {
      TextUnformatted(toast.content);
      clicked = IsItemClicked();
    }
    PopTextWrapPos();
    stacked += GetWindowHeight() + kBetweenToasts;
    End();

    if (clicked)
      notifications.erase(notifications.begin() + static_cast<long>(index));
    else
      ++index;
  }
}

}  // namespace ImGui
