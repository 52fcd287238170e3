#pragma once
// Small helpers around the host's scripting procedures.
#include "plugin/HostInterface.h"

// True when the host offers descriptor reading and writing. A host whose descriptor parameters
// are newer than this plug-in knows still works; the version alert it raises shows nothing.
bool HostDescriptorAvailable(const PIDescriptorParameters* parameters);

// Closes a reader once and forgets it; the host's close result.
HostErr HostCloseReader(const PIDescriptorParameters* parameters, PIReadDescriptor* reader);

// Closes a writer and hands the descriptor written to the host in place of the previous one
// (released through the handle procedures), marking the recorded dialog as optional.
HostErr HostCloseWriter(PIDescriptorParameters* parameters, const HandleProcs* handles,
                        PIWriteDescriptor* writer);

// True when a played-back step asks for its dialog.
bool HostPlayDialog(const PIDescriptorParameters* parameters);

// The availability alert: this plug-in shows none.
int ShowVersionAlert(const char* what, int hostVersion, int ownVersion);
