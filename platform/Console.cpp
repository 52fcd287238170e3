/*
 * Tests both streams, so redirecting either one gives false.
 */
#include "platform/Console.h"

#include <unistd.h>

bool interactiveConsole() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }
