#pragma once
// The batch reaching into the screens that draw it: the check must refuse this.
#include "engine/photo_engine.h"
#include "engine/screens/screen_widgets.h"
