#pragma once
// The file road reaching into the engine and Dear ImGui: the check must refuse both.
#include <imgui.h>

#include "engine/imageio/image_handler.h"
#include "engine/photo_engine.h"
