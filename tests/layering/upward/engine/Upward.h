#pragma once
// A header that reaches up a layer: the include-direction check must refuse this tree.
#include "app/Window.h"
#include "engine/photo_engine.h"
