#pragma once
// Keys the screens read. Dear ImGui 1.86 has no named keys for most of them (1.89's
// ImGuiKey_LeftCtrl, ImGuiKey_KeypadMultiply, ...): its io.KeysDown[] is indexed by the platform
// back end's own key codes. The window layer is GLFW, so these are GLFW's key codes (glfw3.h), kept
// here so the engine needs no window-system header and tests can press keys by writing io.KeysDown
// directly.
namespace GuiKey {

constexpr int kSpace = 32;
constexpr int kLeftBracket = 91;   // '['
constexpr int kRightBracket = 93;  // ']'
// Letters and digits have their upper-case ASCII codes.
constexpr int Letter(char upper) { return upper; }
constexpr int Digit(int d) { return '0' + d; }
constexpr int kEscape = 256;
constexpr int kEnter = 257;
constexpr int kRight = 262;
constexpr int kLeft = 263;
constexpr int kKeypadSubtract = 333;
constexpr int kKeypadMultiply = 332;
constexpr int kKeypadEnter = 335;
constexpr int kLeftShift = 340;
constexpr int kLeftControl = 341;
constexpr int kLeftAlt = 342;

}  // namespace GuiKey
