#pragma once
// The window layer reaching into the plug-in that carries it, and into the engine's own file
// dialogs: the check must refuse both.
#include "dialogs/nfd.h"
#include "engine/photo_engine.h"
#include "plugin/Kestrobin.h"
