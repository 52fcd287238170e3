#pragma once
// Indices of io.KeysDown that the screens read. The window layer's GLFW back end stores every
// key at its GLFW key code; printable keys have their upper-case ASCII code there.
namespace zvkey {

constexpr int kSpace = 32;
constexpr int kDigit0 = 48;  // '0' .. '9' follow in order
constexpr int kB = 66;
constexpr int kC = 67;
constexpr int kE = 69;
constexpr int kZ = 90;
constexpr int kLeftBracket = 91;
constexpr int kRightBracket = 93;
constexpr int kEnter = 257;
constexpr int kRight = 262;
constexpr int kLeft = 263;
constexpr int kKeypadMultiply = 332;
constexpr int kKeypadSubtract = 333;
constexpr int kLeftShift = 340;
constexpr int kLeftControl = 341;
constexpr int kLeftAlt = 342;

}  // namespace zvkey
