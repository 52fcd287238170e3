// The parameters a host keeps between runs: the parameter record in the host's handle, and the
// scripting keys it records at the end of a run and plays back at the start of the next.
#include <cstring>

#include "engine/strength.h"
#include "plugin/HostKit.h"
#include "plugin/PluginGlobals.h"

namespace {

constexpr PluginParameters kCreationValues = {1.0f, 0.0f, 0, 2, 0, 0, 0, 0};

constexpr DescriptorKeyID kKeyResolution = HOST_FOUR_CC('I', 's', 'H', 'B');
constexpr DescriptorKeyID kKeyMaskFlag = HOST_FOUR_CC('I', 's', 'M', 'B');
constexpr DescriptorKeyID kKeyStrength = HOST_FOUR_CC('S', 'e', 'n', 'F');

// 'SenF' holds the strength in percent. A strength of 0 is recorded as 100 and a recorded 0 plays
// back as 0.01, so a played-back step never runs without any correction.
float strengthFromPercent(double percent) {
  return percent == 0.0 ? 0.01f : static_cast<float>(percent / 100.0);
}

double percentFromStrength(float strength) {
  return strength == 0.0f ? 100.0 : static_cast<double>(strength * 100.0f);
}

}  // namespace

PluginParameters* ParametersOf(const FilterRecord* record) {
  if (!record->parameters || !*record->parameters) return nullptr;
  return reinterpret_cast<PluginParameters*>(*record->parameters);
}

PluginParameters* EnsureParameters(Globals* globals) {
  FilterRecord* record = globals->filterRecord;
  if (record->parameters) return ParametersOf(record);
  if (!record->handleProcs || !record->handleProcs->newProc) return nullptr;
  Handle handle = record->handleProcs->newProc(sizeof(PluginParameters));
  if (!handle) return nullptr;
  record->parameters = handle;
  PluginParameters* parameters = ParametersOf(record);
  if (parameters) std::memcpy(parameters, &kCreationValues, sizeof kCreationValues);
  return parameters;
}

int16_t ReadScriptParams(Globals* globals) {
  PIDescriptorParameters* descriptors = globals->filterRecord->descriptorParameters;
  if (!HostDescriptorAvailable(descriptors)) return kResultOk;
  const ReadDescriptorProcs* procs = descriptors->readDescriptorProcs;
  PIReadDescriptor reader = procs->openReadDescriptorProc(descriptors->descriptor, nullptr);
  if (!reader) return kResultOk;

  HostErr error = kResultOk;
  DescriptorKeyID key = 0;
  DescType type = 0;
  int32_t flags = 0;
  while (error == kResultOk && procs->getKeyProc(reader, &key, &type, &flags)) {
    switch (key) {
      case kKeyResolution: {
        int32_t value = 0;
        error = procs->getIntegerProc(reader, &value);
        if (error == kResultOk) globals->resolution = value;
        break;
      }
      case kKeyMaskFlag: {
        HostBoolean value = 0;
        error = procs->getBooleanProc(reader, &value);
        if (error == kResultOk) globals->maskFlag = value != 0;
        break;
      }
      case kKeyStrength: {
        double value = 0.0;
        error = procs->getFloatProc(reader, &value);
        // A value that is no number keeps the current strength, as in the C interface.
        if (error == kResultOk)
          globals->strength = LimitStrength(strengthFromPercent(value), globals->strength);
        break;
      }
      default:
        break;  // another plug-in version's key: passed over
    }
  }

  const HostErr closeError = HostCloseReader(descriptors, &reader);
  if (closeError != kResultOk && closeError != kResultMissingParameter) error = closeError;
  if (PluginParameters* parameters = ParametersOf(globals->filterRecord))
    parameters->showDialog = HostPlayDialog(descriptors) ? 1 : 0;
  return error;
}

int16_t WriteScriptParams(Globals* globals) {
  FilterRecord* record = globals->filterRecord;
  PIDescriptorParameters* descriptors = record->descriptorParameters;
  const PluginParameters* parameters = ParametersOf(record);
  if (!parameters || !HostDescriptorAvailable(descriptors)) return kResultOk;
  const WriteDescriptorProcs* procs = descriptors->writeDescriptorProcs;
  PIWriteDescriptor writer = procs->openWriteDescriptorProc();
  if (!writer) return kResultOk;

  procs->putBooleanProc(writer, kKeyMaskFlag, parameters->maskFlag);
  procs->putIntegerProc(writer, kKeyResolution, parameters->resolution);
  const double percent = percentFromStrength(parameters->strength);
  procs->putFloatProc(writer, kKeyStrength, &percent);
  return HostCloseWriter(descriptors, record->handleProcs, &writer);
}
