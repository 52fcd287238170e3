#pragma once
// The filter's records: the plug-in record that lives in the host's data slot for as long as the
// host keeps the plug-in loaded, and the 20-byte parameter record the host keeps between runs.
// Every function here runs on the host's thread that calls PluginMain.
#include <cstdint>

#include "plugin/HostInterface.h"
#include "plugin/Kestrobin.h"

// The plug-in record: allocated with the C allocator on the first call and never released.
// A run binds the engine to strength, second strength, mask flag and resolution, so what the
// user chose in the window lands here and is where the next run starts.
struct Globals {
  int16_t* result;  // this call's result slot
  FilterRecord* filterRecord;
  float strength;
  float secondStrength;
  int32_t skinType;
  bool maskFlag;       // "Make Mask": the run also writes the result's alpha into the layer
  int32_t resolution;  // the dirt size (1 coarse, 2 medium, 3 fine; others: full size)
  bool autoMask;
  ReadImageDocumentDesc* document;
  const ChannelPortsSuite* channelPorts;
  const BufferSuite* buffers;
};
static_assert(sizeof(bool) == 1, "the mask flags are single bytes");

// The parameter record in the host's handle: 20 bytes, little-endian, as the host stores it.
#pragma pack(push, 1)
struct PluginParameters {
  float strength;
  float secondStrength;
  int32_t resolution;
  int32_t skinType;
  uint8_t maskFlag;
  uint8_t autoMask;
  uint8_t showDialog;  // 1: the run shows the window
  uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(PluginParameters) == 20, "the host keeps 20 bytes");

// The host's basic suite, refreshed on every call.
extern SPBasicSuite* sSPBasic;

// Sets the initial values and acquires the suites; a missing suite sets -30900.
void InitGlobals(Globals* globals);

// Selector handlers (PluginMain.cpp).
void DoParameters(Globals* globals);
void DoPrepare(Globals* globals);
void DoStart(Globals* globals);
void DoFinish(Globals* globals);

// The parameters the host keeps between runs (ScriptingParameters.cpp; it calls nothing of
// PluginMain.cpp).
// The host's parameter record, or null when it has none (or an empty handle).
PluginParameters* ParametersOf(const FilterRecord* record);

// The parameter record in the filter record, created with the creation values (show-dialog flag
// 0) when the host has none yet; null when the host cannot give the handle.
PluginParameters* EnsureParameters(Globals* globals);

// Playback and recording of the scripting keys 'IsHB', 'IsMB' and 'SenF'.
int16_t ReadScriptParams(Globals* globals);
int16_t WriteScriptParams(Globals* globals);

// True for the hosts that are not asked for the channel-ports suite and not refused for a missing
// suite: signature 'AffP', in either byte order.
bool IsSuiteLenientHost(uint32_t hostSig);

extern "C" {
// The filter's entry point, called by the host once per step of a filter run.
KESTROBIN_EXPORT void PluginMain(int16_t selector, void* parameterBlock, intptr_t* data,
                                 int16_t* result);
}
