/*
 * Guards the host's descriptor procedures against absent records and ties each close to clearing
 * the caller's pointer. A second close of the same reader or writer therefore finds null and
 * returns kResultOk without calling the host.
 */
#include "plugin/HostKit.h"

bool HostDescriptorAvailable(const PIDescriptorParameters* parameters) {
  if (!parameters || !parameters->readDescriptorProcs || !parameters->writeDescriptorProcs)
    return false;
  if (parameters->descriptorParametersVersion > kDescriptorParametersVersion)
    ShowVersionAlert("descriptor parameters", parameters->descriptorParametersVersion,
                     kDescriptorParametersVersion);
  return true;
}

HostErr HostCloseReader(const PIDescriptorParameters* parameters, PIReadDescriptor* reader) {
  if (!parameters || !parameters->readDescriptorProcs || !reader || !*reader) return kResultOk;
  const HostErr error = parameters->readDescriptorProcs->closeReadDescriptorProc(*reader);
  *reader = nullptr;
  return error;
}

HostErr HostCloseWriter(PIDescriptorParameters* parameters, const HandleProcs* handles,
                        PIWriteDescriptor* writer) {
  if (!parameters || !parameters->writeDescriptorProcs || !writer || !*writer) return kResultOk;
  PIDescriptorHandle written = nullptr;
  const HostErr error =
      parameters->writeDescriptorProcs->closeWriteDescriptorProc(*writer, &written);
  *writer = nullptr;
  // The previous handle is released before its slot is overwritten, as nothing here refers to it
  // afterwards. Without handle procedures it is only replaced.
  if (parameters->descriptor && handles && handles->disposeProc)
    handles->disposeProc(parameters->descriptor);
  // The slot takes whatever the close delivered, null included, and the close result is returned
  // after the exchange.
  parameters->descriptor = written;
  parameters->recordInfo = kRecordDialogOptional;
  return error;
}

bool HostPlayDialog(const PIDescriptorParameters* parameters) {
  return parameters && parameters->playInfo == kPlayDialogDisplay;
}

int ShowVersionAlert(const char*, int, int) { return 0; }
