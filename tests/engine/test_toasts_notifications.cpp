/*
 * Fills the toast list through the engine's calls and reads the records back by index, without
 * drawing a frame. The list is global to the process, so the fixture empties it around each test;
 * otherwise leftovers would upset the counts and indexes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"

namespace {

class Toasts : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::ClearAllNotifications(); }
  void TearDown() override { ImGui::ClearAllNotifications(); }
};

TEST_F(Toasts, SetToastAppendsAPlainRecordInCreationOrder) {
  ZoruzEvodove engine(false);
  // Taken before the first call, so a creation time stamped during that call cannot be earlier.
  const auto before = std::chrono::steady_clock::now();
  engine.SetToast(3000, "first", "Title");
  // Content comes before title here; ErrorMessage takes the title first.
  engine.SetToast(5000, "second", nullptr);
  ASSERT_EQ(ImGui::notifications.size(), 2u);
  const ImGuiToast& a = ImGui::notifications[0];
  EXPECT_EQ(a.type, 0);
  EXPECT_STREQ(a.title, "Title");
  EXPECT_STREQ(a.content, "first");
  EXPECT_EQ(a.dismissTime, 3000);
  EXPECT_GE(a.creationTime, before);
  EXPECT_STREQ(ImGui::notifications[1].title, "");
  EXPECT_STREQ(ImGui::notifications[1].content, "second");
  EXPECT_EQ(ImGui::notifications[1].dismissTime, 5000);
}

TEST_F(Toasts, TextsAreCopiedLiterallyAndCutTo4095Bytes) {
  ZoruzEvodove engine(false);
  const std::string longText(5000, 'x');
  // Used as a format string, this path would have its %s, %d and %n read as conversions. The
  // 5000-byte title keeps 4095 bytes, with the terminator at index 4095.
  engine.SetToast(1000, std::string("/photos/%s%d%n.jpg"), longText);
  const ImGuiToast& t = ImGui::notifications.back();
  EXPECT_STREQ(t.content, "/photos/%s%d%n.jpg");
  EXPECT_EQ(std::strlen(t.title), 4095u);
  EXPECT_EQ(t.title[4095], '\0');
}

TEST_F(Toasts, NullContentAndTitleGiveAnEmptyToast) {
  ImGuiToast toast(100);
  toast.set_title(nullptr);
  toast.set_content(nullptr);
  EXPECT_STREQ(toast.title, "");
  EXPECT_STREQ(toast.content, "");
  ZoruzEvodove engine(false);
  engine.SetToast(100, nullptr, nullptr);
  // The local toast above was never added to the list, so only the SetToast call counts.
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "");
}

TEST_F(Toasts, ClearAllNotificationsRemovesEveryToast) {
  ZoruzEvodove engine(false);
  // The first toast has a dismiss time of 0 and still counts.
  for (int i = 0; i < 5; ++i) engine.SetToast(1000 * i, "t", "");
  ASSERT_EQ(ImGui::notifications.size(), 5u);
  ImGui::ClearAllNotifications();
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(Toasts, ErrorMessageJoinsTextsKeepsFirstTitleAndToastsEachTextAlone) {
  ZoruzEvodove engine(false);
  engine.ErrorMessage("First Error", "one");
  engine.ErrorMessage("Second Error", "two");
  EXPECT_EQ(engine.messageText, "one\ntwo");
  EXPECT_EQ(engine.messageTitle, "First Error");
  ASSERT_EQ(ImGui::notifications.size(), 2u);
  EXPECT_STREQ(ImGui::notifications[0].content, "one");
  EXPECT_STREQ(ImGui::notifications[0].title, "First Error");
  EXPECT_STREQ(ImGui::notifications[1].content, "two");
  EXPECT_STREQ(ImGui::notifications[1].title, "Second Error");
  // In milliseconds: 36000000 / 3600000 = 10 hours.
  EXPECT_EQ(ImGui::notifications[1].dismissTime, 36000000);
}

}  // namespace
