#pragma once
// The file dialogs reaching into the engine that calls them: the check must refuse this.
#include "engine/photo_engine.h"
