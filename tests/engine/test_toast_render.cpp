// Toasts drawn frame by frame: life time, stacking above the bottom centre, click to dismiss.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

#include "engine/Notifications.h"
#include "support/HeadlessGui.h"

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 720;

class ToastRender : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::ClearAllNotifications(); }
  void TearDown() override { ImGui::ClearAllNotifications(); }

  // A toast created ageMs milliseconds ago.
  static void Add(int dismissMs, long long ageMs, const char* content, const char* title = "") {
    ImGuiToast toast(dismissMs);
    toast.set_content(content);
    toast.set_title(title);
    toast.creationTime -= std::chrono::milliseconds(ageMs);
    ImGui::notifications.push_back(toast);
  }
  void Frame() {
    gui.Frame([] { ImGui::RenderNotifications(kWidth, kHeight); });
  }
  bool Rect(int index, ImVec2& min, ImVec2& max) {
    return gui.WindowRect("##TOAST" + std::to_string(index), min, max);
  }

  zvtest::HeadlessGui gui{static_cast<float>(kWidth), static_cast<float>(kHeight)};
};

TEST_F(ToastRender, AToastLivesItsDismissTimePlusBothFades) {
  struct Case {
    long long age;
    bool alive;
  };
  constexpr long long kLifeMs = 3000 + 2 * 150;
  for (const Case c : {Case{0, true}, Case{3150, true}, Case{3299, true}, Case{3301, false}}) {
    // The toast ages while the frame is drawn: a slow frame (a sanitizer build on a busy machine)
    // can carry a toast created just before its end past it. Such a try says nothing about the
    // rule and is drawn again.
    bool decided = false;
    for (int attempt = 0; attempt < 20 && !decided; ++attempt) {
      ImGui::ClearAllNotifications();
      const auto start = std::chrono::steady_clock::now();
      Add(3000, c.age, "Saved");
      Frame();
      const auto frameMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      if (c.alive && c.age + frameMs >= kLifeMs) continue;
      decided = true;
      EXPECT_EQ(ImGui::notifications.size(), c.alive ? 1u : 0u) << c.age;
    }
    EXPECT_TRUE(decided) << "every frame of age " << c.age << " outlasted the toast";
  }
}

TEST_F(ToastRender, OldestSitsLowestAndTheNewestMovesDownWhenTheMiddleOneExpires) {
  Add(60000, 30, "oldest");
  Add(60000, 20, "middle\nwith a second line");
  Add(60000, 10, "newest");
  Frame();
  Frame();  // sizes are known from the second frame on
  ImVec2 min[3], max[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Rect(i, min[i], max[i])) << i;
  // Bottom centre of the oldest: 20 right of the centre, 49 above the bottom.
  EXPECT_FLOAT_EQ((min[0].x + max[0].x) / 2.0f, kWidth / 2.0f + 20.0f);
  EXPECT_FLOAT_EQ(max[0].y, kHeight - 49.0f);
  // Each newer one 10 points above the one before.
  EXPECT_FLOAT_EQ(max[1].y, min[0].y - 10.0f);
  EXPECT_FLOAT_EQ(max[2].y, min[1].y - 10.0f);

  // The middle one expires: in the same frame the newest takes its place.
  ImGui::notifications[1].creationTime -= std::chrono::milliseconds(61000);
  Frame();
  ASSERT_EQ(ImGui::notifications.size(), 2u);
  EXPECT_STREQ(ImGui::notifications[1].content, "newest");
  ImVec2 newMin, newMax;
  ASSERT_TRUE(Rect(1, newMin, newMax));
  EXPECT_FLOAT_EQ(newMax.y, min[0].y - 10.0f);
}

TEST_F(ToastRender, AClickOnTheTextRemovesTheToast) {
  Add(60000, 500, "Thank you!", "Your photo has been uploaded");
  Add(60000, 400, "stays");
  Frame();
  Frame();
  ImVec2 min, max;
  ASSERT_TRUE(Rect(0, min, max));
  const ImVec2 onTitle(min.x + 12.0f, min.y + 14.0f);
  gui.MoveMouse(onTitle.x, onTitle.y);
  Frame();
  gui.Button(0, true);
  Frame();
  gui.Button(0, false);
  Frame();
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "stays");
}

TEST_F(ToastRender, AnEmptyToastStillShowsASmallWindow) {
  Add(1000, 200, "");
  Frame();
  Frame();
  ImVec2 min, max;
  ASSERT_TRUE(Rect(0, min, max));
  EXPECT_GT(max.y - min.y, 0.0f);
  EXPECT_EQ(ImGui::notifications.size(), 1u);
}

}  // namespace
