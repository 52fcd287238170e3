/* The filter host's plug-in interface, as far as this plug-in uses it: the selectors the host
 * calls PluginMain with, its result codes, the filter record with the document and channel
 * descriptors, the handle, descriptor (scripting), progress and abort procedures, and the suites
 * acquired through the basic suite (channel ports, buffers). A host that loads the plug-in fills
 * these records; the plug-in reads and calls only the fields named here.
 *
 * Every host callback is a plain function pointer without a context argument: a host keeps the
 * run it is serving on its own side. */
#ifndef ZORVELLINE_HOST_INTERFACE_H
#define ZORVELLINE_HOST_INTERFACE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t HostErr;  /* result of a host procedure and of a selector */
typedef int32_t SuiteErr; /* result of a suite function */
typedef uint8_t HostBoolean;
typedef char* Ptr;
typedef char** Handle; /* the host's movable block: the address of its master pointer */

/* Rectangles: the filter record's 16-bit one and the descriptors' 32-bit one. */
typedef struct Rect16 {
  int16_t top, left, bottom, right;
} Rect16;
typedef struct VRect {
  int32_t top, left, bottom, right;
} VRect;

/* A four-character code as one 32-bit value, the first character in the most significant byte. */
#define HOST_FOUR_CC(a, b, c, d)                                                               \
  ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
   (uint32_t)(uint8_t)(d))

/* ---- selectors (PluginMain's first argument) ---- */
enum {
  kSelectorAbout = 0,
  kSelectorParameters = 1,
  kSelectorPrepare = 2,
  kSelectorStart = 3,
  kSelectorContinue = 4,
  kSelectorFinish = 5
};

/* ---- result codes ---- */
enum {
  kResultOk = 0,
  kResultException = -1,           /* an exception ended the step */
  kResultNoOutput = -23,           /* the run produced no result */
  kResultNoMemory = -108,          /* out of memory */
  kResultCancelled = -128,         /* the user cancelled */
  kResultMissingParameter = -1715, /* a scripting key is missing */
  kResultBadMode = -30101,         /* the filter does not work in the image's mode */
  kResultHostInsufficient = -30900 /* a host suite is missing or a channel port failed */
};

/* ---- image modes (the filter record's imageMode) ---- */
enum {
  kModeGray8 = 1,
  kModeRGB8 = 3,
  kModeGray16 = 10,
  kModeRGB16 = 11,
  kModeRGB32 = 16,
  kModeGray32 = 17
};

/* ---- basic suite: acquires the other suites by name and version ---- */
typedef struct SPBasicSuite {
  SuiteErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SuiteErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

/* ---- channel-ports suite ---- */
#define kChannelPortsSuiteName "Photoshop ChannelPorts Suite for Plug-ins"
#define kChannelPortsSuiteVersion 3

typedef struct ChannelPortOpaque* ChannelReadPort;
typedef struct ChannelPortOpaque* ChannelWritePort;

/* Pixel memory of a port transfer: rowBits and colBits are the distances in bits between two
 * rows and between two columns, bitOffset where the first sample starts, depth the bits per
 * sample. */
typedef struct PixelMemoryDesc {
  void* data;
  int32_t rowBits;
  int32_t colBits;
  int32_t bitOffset;
  int32_t depth;
} PixelMemoryDesc;

typedef struct ChannelPortsSuite {
  SuiteErr (*CanRead)(ChannelReadPort port, bool* canRead);
  SuiteErr (*CanWrite)(ChannelWritePort port, bool* canWrite);
  SuiteErr (*ReadPixelsFromLevel)(ChannelReadPort port, int32_t level, const VRect* rect,
                                  const PixelMemoryDesc* destination);
  SuiteErr (*WritePixelsToBaseLevel)(ChannelWritePort port, const VRect* rect,
                                     const PixelMemoryDesc* source);
} ChannelPortsSuite;

/* ---- buffer suite ---- */
#define kBufferSuiteName "Photoshop Buffer Suite for Plug-ins"
#define kBufferSuiteVersion 2

typedef struct BufferSuite {
  /* A buffer of at least minimumSize bytes, or null when the host has no memory; requestedSize,
   * when given, asks for more and receives the size granted. */
  Ptr (*New)(uint32_t* requestedSize, uint32_t minimumSize);
  /* Releases a buffer and sets the pointer to null. */
  void (*Dispose)(Ptr* buffer);
} BufferSuite;

/* ---- document and channel descriptors ---- */
typedef struct ReadChannelDesc {
  struct ReadChannelDesc* next; /* the next channel of the same list, or null */
  ChannelReadPort port;         /* null: the channel cannot be read */
  ChannelWritePort writePort;   /* null: the channel cannot be written */
  VRect bounds;                 /* the channel's area; a transfer covers what it holds */
  int32_t depth;                /* bits per sample: 8, 16 or 32 (float) */
  const char* name;
} ReadChannelDesc;

typedef struct ReadImageDocumentDesc {
  VRect bounds;                             /* the whole document */
  int32_t depth;                            /* bits per sample */
  ReadChannelDesc* targetCompositeChannels; /* the target layer's colour channels */
  ReadChannelDesc* targetTransparency;      /* its transparency, or null */
  ReadChannelDesc* targetLayerMask;         /* its layer mask, or null */
  ReadChannelDesc* selection;               /* the selection, or null (everything) */
  ReadChannelDesc* alphaChannels;           /* the document's extra channels */
  void* iCCprofileData;                     /* the document's colour profile, or null */
  uint32_t iCCprofileSize;
} ReadImageDocumentDesc;

/* ---- handles ---- */
typedef struct HandleProcs {
  Handle (*newProc)(int32_t size); /* null when the host has no memory */
  void (*disposeProc)(Handle handle);
} HandleProcs;

/* ---- scripting: descriptors the host records and plays back ---- */
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescType;
typedef Handle PIDescriptorHandle;
typedef struct DescriptorReaderOpaque* PIReadDescriptor;
typedef struct DescriptorWriterOpaque* PIWriteDescriptor;

typedef struct ReadDescriptorProcs {
  /* keys, when not null, lists the keys (ending with 0) whose absence close reports. */
  PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle descriptor,
                                             const DescriptorKeyID* keys);
  HostErr (*closeReadDescriptorProc)(PIReadDescriptor reader);
  /* Moves to the next key and gives it with its type; false when there is none. */
  HostBoolean (*getKeyProc)(PIReadDescriptor reader, DescriptorKeyID* key, DescType* type,
                            int32_t* flags);
  HostErr (*getIntegerProc)(PIReadDescriptor reader, int32_t* value);
  HostErr (*getFloatProc)(PIReadDescriptor reader, double* value);
  HostErr (*getBooleanProc)(PIReadDescriptor reader, HostBoolean* value);
} ReadDescriptorProcs;

typedef struct WriteDescriptorProcs {
  PIWriteDescriptor (*openWriteDescriptorProc)(void);
  /* Ends the writer and gives the descriptor written, which the plug-in hands to the host. */
  HostErr (*closeWriteDescriptorProc)(PIWriteDescriptor writer, PIDescriptorHandle* descriptor);
  HostErr (*putIntegerProc)(PIWriteDescriptor writer, DescriptorKeyID key, int32_t value);
  HostErr (*putFloatProc)(PIWriteDescriptor writer, DescriptorKeyID key, const double* value);
  HostErr (*putBooleanProc)(PIWriteDescriptor writer, DescriptorKeyID key, HostBoolean value);
} WriteDescriptorProcs;

/* The play information that asks a played-back step to show its dialog, and the record
 * information that marks a recorded dialog as optional. */
enum { kPlayDialogDisplay = 1 };
enum { kRecordDialogOptional = 0 };

/* The newest descriptor-parameters version this plug-in knows. */
enum { kDescriptorParametersVersion = 0 };

typedef struct PIDescriptorParameters {
  int16_t descriptorParametersVersion;
  int16_t playInfo;              /* how a played-back step wants its dialog */
  int16_t recordInfo;            /* how the recorded step marks its dialog */
  PIDescriptorHandle descriptor; /* to play back, then the one recorded; owned by the host */
  WriteDescriptorProcs* writeDescriptorProcs;
  ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* ---- the about record (selector 0) ---- */
typedef struct AboutRecord {
  void* platformData;
  SPBasicSuite* sSPBasic;
  void* plugInRef;
} AboutRecord;

/* ---- the filter record (every other selector) ---- */
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef HostBoolean (*TestAbortProc)(void);
typedef HostErr (*AdvanceStateProc)(void);

typedef struct FilterRecord {
  Handle parameters; /* the plug-in's parameter record, kept by the host between runs */
  uint32_t hostSig;  /* the host's signature, a four-character code */
  SPBasicSuite* sSPBasic;
  HandleProcs* handleProcs;
  PIDescriptorParameters* descriptorParameters; /* null without scripting */
  ReadImageDocumentDesc* documentInfo;

  int16_t imageMode;
  int16_t planes; /* planes of the target layer: its colour planes, then its transparency */

  /* Plane requests of the legacy road: the plug-in sets rectangles and planes and calls
   * advanceState; the host then serves the pixels in inData, outData and maskData. */
  Rect16 inRect;
  int16_t inLoPlane, inHiPlane;
  Rect16 outRect;
  int16_t outLoPlane, outHiPlane;
  Rect16 maskRect;
  HostBoolean haveMask; /* the host serves the selection in maskData */
  void* inData;
  int32_t inRowBytes;
  void* outData;
  int32_t outRowBytes;
  void* maskData;
  int32_t maskRowBytes;
  AdvanceStateProc advanceState;

  ProgressProc progressProc;
  TestAbortProc abortProc;

  /* Where a failed step says why, for the host to show: a length byte and up to 255 characters
   * (256 bytes the host provides; null when it takes no text). */
  unsigned char* errorString;
} FilterRecord;

/* The filter's entry point: selector, the about or filter record, the host's data slot of the
 * plug-in and its result slot. */
typedef void (*PluginMainProc)(int16_t selector, void* parameterBlock, intptr_t* data,
                               int16_t* result);

#ifdef __cplusplus
}
#endif

#endif /* ZORVELLINE_HOST_INTERFACE_H */
