#include <cstdio>

// The application's entry. The window shell replaces this body once it exists.
int main() {
  std::puts("Zorvelline Qosh");
  return 0;
}
