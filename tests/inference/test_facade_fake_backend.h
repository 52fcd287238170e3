#pragma once
// The facade's tests use the shared fake backend with its defaults (records every call).
#include "support/FakeBackend.h"
