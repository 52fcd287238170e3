#pragma once
// The window layer reaching into the plug-in that carries it: the check must refuse this too.
#include "engine/photo_engine.h"
#include "plugin/Kestrobin.h"
