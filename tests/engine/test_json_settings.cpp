// The settings JSON that hosts exchange with the engine: the read rules as a table of cases, and
// the compact text the engine writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/photo_creator.h"

namespace {

// Each row gives all four values, also those its text does not name, so a member that spills over
// into another one fails the case. A new engine holds 1.0, 1.0, -1 and false.
struct JsonCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* text;
  // 0 when the call succeeds, -1 when the text does not parse or a member has an unusable type.
  // After -1 the values may still have changed, because members handled before the bad one stay
  // applied.
  int result;
  float strength;  // the values after the call, starting from a new engine
  float secondStrength;
  // Limited to -1..3 and cut to a whole number: 7 stores 3, -4 stores -1 and 2.9 stores 2.
  int scale;
  // A number becomes an integer first and is then tested against zero: 0.5 gives false, -2 gives
  // true.
  bool layer;
};

class SettingsJsonRead : public ::testing::TestWithParam<JsonCase> {};

// A new engine per row keeps the rows independent. The settings are reached through pointers,
// since the engine may be bound to variables of its host.
TEST_P(SettingsJsonRead, AppliesTheReadRules) {
  const JsonCase& c = GetParam();
  ZoruzEvodove engine(false);
  EXPECT_EQ(engine.SetSettingsFromJson(c.text), c.result);
  EXPECT_FLOAT_EQ(*engine.strength, c.strength);
  EXPECT_FLOAT_EQ(*engine.secondStrength, c.secondStrength);
  EXPECT_EQ(*engine.scale, c.scale);
  EXPECT_EQ(*engine.layerFlag, c.layer);
}

// Members are handled in the order Alpha1, Alpha2, Scale, Layer, wherever they stand in the text,
// and the first failure ends the call. With {"Scale":1,"Alpha2":"x"} Alpha2 fails first, so the
// scale stays -1. The lower-case alpha1 counts only when Alpha1 is present with an unusable type.
// Text that does not parse applies nothing, even if a valid member comes first.
INSTANTIATE_TEST_SUITE_P(
    Engine, SettingsJsonRead,
    ::testing::Values(
        JsonCase{"all_members", R"({"Alpha1":0.4,"Alpha2":0.7,"Scale":2,"Layer":1})", 0, 0.4f, 0.7f,
                 2, true},
        JsonCase{"integers_are_numbers", R"({"Alpha1":0,"Alpha2":1})", 0, 0.0f, 1.0f, -1, false},
        JsonCase{"alpha1_negative_stores_0", R"({"Alpha1":-0.5})", 0, 0.0f, 1.0f, -1, false},
        JsonCase{"alpha1_above_one_stores_1", R"({"Alpha1":250})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_just_above_one_stores_1", R"({"Alpha1":1.5})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_string_uses_lower_case_twin", R"({"Alpha1":"x","alpha1":0.25})", 0, 0.25f,
                 1.0f, -1, false},
        JsonCase{"alpha1_string_uses_lower_case_integer", R"({"Alpha1":"x","alpha1":0})", 0, 0.0f,
                 1.0f, -1, false},
        JsonCase{"alpha1_false_is_zero", R"({"Alpha1":false})", 0, 0.0f, 1.0f, -1, false},
        JsonCase{"alpha1_string_alone_fails", R"({"Alpha1":"0.3"})", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_wrong_type_fails_before_later_members",
                 R"({"Alpha1":"x","Scale":2,"Layer":1})", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_null_fails", R"({"Alpha1":null})", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_string_twin_string_fails", R"({"Alpha1":"x","alpha1":"0.5"})", -1, 1.0f,
                 1.0f, -1, false},
        JsonCase{"lower_case_alone_changes_nothing", R"({"alpha1":0.25})", 0, 1.0f, 1.0f, -1,
                 false},
        JsonCase{"second_strength_negative_stores_0", R"({"Alpha2":-7.5})", 0, 1.0f, 0.0f, -1,
                 false},
        JsonCase{"second_strength_in_range", R"({"Alpha2":0.25})", 0, 1.0f, 0.25f, -1, false},
        JsonCase{"second_strength_above_one_stores_1", R"({"Alpha2":5})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"second_strength_huge_stores_1", R"({"Alpha2":1e300})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"second_strength_huge_negative_stores_0", R"({"Alpha2":-1e300})", 0, 1.0f, 0.0f,
                 -1, false},
        JsonCase{"alpha1_huge_stores_1", R"({"Alpha1":1e300})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"alpha1_huge_lower_case_twin_stores_1", R"({"Alpha1":"x","alpha1":1e300})", 0,
                 1.0f, 1.0f, -1, false},
        JsonCase{"second_strength_bool_is_one", R"({"Alpha2":true})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"second_strength_false_is_zero", R"({"Alpha2":false})", 0, 1.0f, 0.0f, -1, false},
        JsonCase{"scale_above_3", R"({"Scale":7})", 0, 1.0f, 1.0f, 3, false},
        JsonCase{"scale_below_minus_1", R"({"Scale":-4})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"scale_float_truncates", R"({"Scale":2.9})", 0, 1.0f, 1.0f, 2, false},
        JsonCase{"scale_huge_saturates", R"({"Scale":1e300})", 0, 1.0f, 1.0f, 3, false},
        JsonCase{"scale_bool", R"({"Scale":true})", 0, 1.0f, 1.0f, 1, false},
        JsonCase{"layer_true", R"({"Layer":true})", 0, 1.0f, 1.0f, -1, true},
        JsonCase{"layer_half_is_zero", R"({"Layer":0.5})", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"layer_negative_is_set", R"({"Layer":-2})", 0, 1.0f, 1.0f, -1, true},
        JsonCase{"order_of_handling_not_of_text", R"({"Scale":1,"Alpha2":"x"})", -1, 1.0f, 1.0f, -1,
                 false},
        JsonCase{"earlier_members_stay_applied", R"({"Alpha1":0.5,"Alpha2":0.2,"Scale":[1]})", -1,
                 0.5f, 0.2f, -1, false},
        JsonCase{"layer_null_fails_last", R"({"Scale":2,"Layer":null})", -1, 1.0f, 1.0f, 2, false},
        JsonCase{"layer_object_fails", R"({"Layer":{}})", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"names_are_exact", R"({"scale":2,"LAYER":1,"Extra":"ignored"})", 0, 1.0f, 1.0f, -1,
                 false},
        JsonCase{"array_is_not_an_object", R"([1,2])", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"number_is_not_an_object", R"(3)", 0, 1.0f, 1.0f, -1, false},
        JsonCase{"invalid_json", R"({"Alpha1":0.5)", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"comments_are_not_json", "{\"Alpha1\":0.5 /* c */}", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"empty_text", "", -1, 1.0f, 1.0f, -1, false},
        JsonCase{"trailing_garbage", R"({"Alpha1":0.5} x)", -1, 1.0f, 1.0f, -1, false}),
    [](const ::testing::TestParamInfo<JsonCase>& param) { return std::string(param.param.name); });

// The text is compared as a whole, so the order of the names, the absence of spaces and Layer as 0
// or 1 are all fixed here. Layer is written before Scale, though reading handles Scale first.
TEST(SettingsJsonWrite, CompactOrderedAndWithFloatValuesAsDoubles) {
  ZoruzEvodove engine(false);
  EXPECT_EQ(engine.GetSettingsInJson(), R"({"Alpha1":1.0,"Alpha2":1.0,"Layer":0,"Scale":-1})");
  ASSERT_EQ(engine.SetSettingsFromJson(R"({"Alpha1":0.5})"), 0);
  EXPECT_EQ(engine.GetSettingsInJson(), R"({"Alpha1":0.5,"Alpha2":1.0,"Layer":0,"Scale":-1})");
  // 0.8 has no exact float, so widening it to double shows the digits 0.800000011920929, while
  // 0.25 is exact and stays short.
  engine.SetAlpha(0.8f);
  engine.SetSecondAlpha(0.25f);
  // Named variables are needed because SetResolution and SetMask bind to them instead of copying;
  // they have to live as long as the engine uses them.
  int scale = 2;
  bool layer = true;
  engine.SetResolution(scale);
  engine.SetMask(layer);
  EXPECT_EQ(engine.GetSettingsInJson(),
            R"({"Alpha1":0.800000011920929,"Alpha2":0.25,"Layer":1,"Scale":2})");
  // What the engine writes it reads back unchanged.
  ZoruzEvodove other(false);
  ASSERT_EQ(other.SetSettingsFromJson(engine.GetSettingsInJson()), 0);
  EXPECT_EQ(other.GetSettingsInJson(), engine.GetSettingsInJson());
}

TEST(SettingsBindings, HostVariablesAreReadAndWrittenInPlace) {
  ZoruzEvodove engine(false);
  // Starts out of range so that the limiting done by the binding shows in the host's own variable.
  float hostStrength = 250.0f;
  float hostSecond = 0.3f;
  int hostScale = 1;
  bool hostLayer = false;
  int hostSkin = 5;
  bool hostAuto = true;
  engine.AssignAlphaPointer(&hostStrength);
  EXPECT_EQ(hostStrength, 1.0f) << "binding applies the limits";
  engine.AssignSecondAlphaPointer(&hostSecond);
  engine.SetResolution(hostScale);
  engine.SetMask(hostLayer);
  engine.SetSkinType(hostSkin);
  engine.SetAutoMask(hostAuto);
  EXPECT_EQ(hostScale, 1) << "binding reads and writes nothing";

  // The new values must arrive in the host's variables, which shows that reading JSON writes
  // through the bound pointers.
  ASSERT_EQ(engine.SetSettingsFromJson(R"({"Alpha1":0.2,"Alpha2":0.4,"Scale":3,"Layer":1})"), 0);
  EXPECT_FLOAT_EQ(hostStrength, 0.2f);
  EXPECT_FLOAT_EQ(hostSecond, 0.4f);
  EXPECT_EQ(hostScale, 3);
  EXPECT_TRUE(hostLayer);
  // Comparing addresses, not values, proves that the engine refers to the host's variable itself.
  EXPECT_EQ(engine.skinType, &hostSkin);
  EXPECT_EQ(engine.autoMask, &hostAuto);
  // No engine call follows this assignment, yet the next text must hold 2: the bound variable is
  // read anew when the text is written.
  hostScale = 2;
  EXPECT_EQ(engine.GetSettingsInJson(),
            R"({"Alpha1":0.20000000298023224,"Alpha2":0.4000000059604645,"Layer":1,"Scale":2})");
}

// Both strengths keep one range, 0 to 1, whichever way a value comes in.
TEST(SettingsStrength, OneRangeForBothStrengths) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    float stored;  // starting from 0.7
    bool inRange;
  };
  // Values outside the range go to the nearer end, infinities included: -0.5 stores 0 and 250
  // stores 1.
  const Case cases[] = {
      {-0.5f, 0.0f, false},        {0.0f, 0.0f, true},    {0.3f, 0.3f, true}, {1.0f, 1.0f, true},
      {1.5f, 1.0f, false},         {250.0f, 1.0f, false}, {inf, 1.0f, false}, {-inf, 0.0f, false},
      {std::nanf(""), 0.7f, false}};  // a NaN is no strength: the current one stays
  for (const Case& c : cases) {
    ZoruzEvodove engine(false);
    // 0.7 lies away from both limits and from the default of 1, so a value that was left alone can
    // be told from one that was limited or reset.
    engine.SetAlpha(0.7f);
    engine.SetSecondAlpha(0.7f);
    engine.SetAlpha(c.value);
    engine.SetSecondAlpha(c.value);
    // Exact comparison is intended: a value in range is stored unchanged and the limits are exact
    // floats.
    EXPECT_EQ(*engine.strength, c.stored) << c.value;
    EXPECT_EQ(*engine.secondStrength, c.stored) << c.value;
    EXPECT_EQ(StrengthInRange(c.value), c.inRange) << c.value;
  }
  ZoruzEvodove engine(false);
  EXPECT_EQ(engine.strengthMaximum, 100.0f) << "the slider's top in percent is the range's top";
}

}  // namespace
