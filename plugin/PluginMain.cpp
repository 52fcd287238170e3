// The filter entry point: the plug-in record and the selector handlers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plugin/LayerExchange.h"
#include "plugin/PluginGlobals.h"

SPBasicSuite* sSPBasic = nullptr;

namespace {

constexpr uint32_t kLenientHost = HOST_FOUR_CC('A', 'f', 'f', 'P');
constexpr uint32_t kLenientHostReversed = HOST_FOUR_CC('P', 'f', 'f', 'A');

template <typename Suite>
bool acquireSuite(const char* name, int32_t version, const Suite*& suite) {
  suite = nullptr;
  const void* acquired = nullptr;
  if (!sSPBasic || !sSPBasic->AcquireSuite ||
      sSPBasic->AcquireSuite(name, version, &acquired) != 0 || !acquired)
    return false;
  suite = static_cast<const Suite*>(acquired);
  return true;
}

// The record kept in the host's data slot, or a new one filled by init; null (result -108) when
// there is no memory for it, and the slot stays empty so that the next call tries again.
Globals* AllocateGlobals(int16_t* result, FilterRecord* record, intptr_t* data,
                         void (*init)(Globals*)) {
  if (*data) {
    Globals* globals = reinterpret_cast<Globals*>(*data);
    globals->result = result;
    globals->filterRecord = record;
    *result = kResultOk;
    return globals;
  }
  Globals* globals = static_cast<Globals*>(std::calloc(1, sizeof(Globals)));
  if (!globals) {
    *result = kResultNoMemory;
    return nullptr;
  }
  globals->result = result;
  globals->filterRecord = record;
  *result = kResultOk;
  init(globals);
  *data = reinterpret_cast<intptr_t>(globals);
  return globals;
}

// Leaves text in the host's error string (cut to its 255 characters), where it shows it.
void reportErrorText(FilterRecord* record, const char* text) {
  if (!record || !record->errorString) return;
  const size_t length = std::min<size_t>(std::strlen(text), 255);
  record->errorString[0] = static_cast<unsigned char>(length);
  std::memcpy(record->errorString + 1, text, length);
}

}  // namespace

bool IsSuiteLenientHost(uint32_t hostSig) {
  return hostSig == kLenientHost || hostSig == kLenientHostReversed;
}

void InitGlobals(Globals* globals) {
  globals->strength = 1.0f;
  globals->secondStrength = 0.0f;
  globals->skinType = 2;
  globals->maskFlag = false;
  globals->resolution = 0;
  globals->autoMask = false;
  globals->document = globals->filterRecord->documentInfo;
  globals->channelPorts = nullptr;
  globals->buffers = nullptr;

  // Both suites stay acquired for the life of the record.
  if (!IsSuiteLenientHost(globals->filterRecord->hostSig) &&
      !acquireSuite(kChannelPortsSuiteName, kChannelPortsSuiteVersion, globals->channelPorts))
    *globals->result = kResultHostInsufficient;
  if (!acquireSuite(kBufferSuiteName, kBufferSuiteVersion, globals->buffers))
    *globals->result = kResultHostInsufficient;
  if (!EnsureParameters(globals)) *globals->result = kResultNoMemory;
}

void DoParameters(Globals* globals) {
  PluginParameters* parameters = EnsureParameters(globals);
  if (!parameters) {
    *globals->result = kResultNoMemory;
    return;
  }
  parameters->showDialog = 1;
}

void DoPrepare(Globals* globals) {
  if (!EnsureParameters(globals)) *globals->result = kResultNoMemory;
}

void DoStart(Globals* globals) {
  if (!EnsureParameters(globals)) {
    *globals->result = kResultNoMemory;
    return;
  }
  // A played-back step whose values cannot be read does not run with half of them.
  const int16_t playback = ReadScriptParams(globals);
  if (playback != kResultOk && playback != kResultMissingParameter) {
    *globals->result = playback;
    return;
  }

  FilterRecord* record = globals->filterRecord;
  globals->document = record->documentInfo;
  ReadImageDocumentDesc* document = globals->document;
  if (!document) {
    *globals->result = kResultHostInsufficient;
    return;
  }
  // Without the channel-ports suite (a lenient host) the layer travels through plane requests.
  ReadChannelDesc* channels = nullptr;
  if (globals->channelPorts && globals->buffers)
    channels = document->targetCompositeChannels ? document->targetCompositeChannels
                                                 : document->alphaChannels;
  ReadChannelDesc* selection = document->selection;
  char* pixels = nullptr;
  const bool showWindow = ParametersOf(record)->showDialog != 0;

  UpdateLayers(false, globals, channels, selection, pixels, 0, 0, 0, showWindow);

  PluginParameters* parameters = ParametersOf(record);
  if (!parameters) return;
  if (showWindow) parameters->showDialog = 0;
  parameters->strength = globals->strength;
  parameters->secondStrength = globals->secondStrength;
  parameters->maskFlag = globals->maskFlag ? 1 : 0;
  parameters->resolution = globals->resolution;
  parameters->autoMask = globals->autoMask ? 1 : 0;
  parameters->skinType = globals->skinType;
}

void DoFinish(Globals* globals) { WriteScriptParams(globals); }

extern "C" KESTROBIN_EXPORT void PluginMain(int16_t selector, void* parameterBlock, intptr_t* data,
                                            int16_t* result) {
  // A host that gives no slot still gets one record for as long as the plug-in stays loaded.
  static intptr_t ownData = 0;
  static int16_t ownResult = 0;
  if (!data) data = &ownData;
  if (!result) result = &ownResult;
  FilterRecord* filterRecord = nullptr;
  try {
    if (selector == kSelectorAbout) {
      if (parameterBlock) sSPBasic = static_cast<AboutRecord*>(parameterBlock)->sSPBasic;
      return;
    }
    auto* record = static_cast<FilterRecord*>(parameterBlock);
    if (!record) {
      *result = kResultHostInsufficient;
      return;
    }
    sSPBasic = record->sSPBasic;
    filterRecord = record;
    Globals* globals = AllocateGlobals(result, record, data, InitGlobals);
    if (!globals) return;
    if (!IsSuiteLenientHost(record->hostSig) && (!globals->channelPorts || !globals->buffers)) {
      *result = kResultHostInsufficient;
      return;
    }

    switch (selector) {
      case kSelectorParameters:
        DoParameters(globals);
        break;
      case kSelectorPrepare:
        DoPrepare(globals);
        break;
      case kSelectorStart:
        DoStart(globals);
        break;
      case kSelectorFinish:
        DoFinish(globals);
        break;
      default:
        break;  // continue, and selectors this plug-in does not know
    }
  } catch (const UnsupportedImageMode& e) {
    // The host's own answer to a mode the filter does not take, with the text to show.
    *result = kResultBadMode;
    reportErrorText(filterRecord, e.what());
  } catch (...) {
    *result = kResultException;
  }
}
