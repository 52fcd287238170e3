/* The plug-in's exported C interface: a host that is not a filter host runs the dust removal on
 * an image file or on RGBA float pixels in memory. Load the plug-in's shared object (inside its
 * bundle, Contents/MacOS/ZorvellineQoshPlugin) with dlopen and look the functions up by name.
 *
 * Threads: calls on one instance must not overlap (one instance serves one call at a time).
 * Separate instances may be used from separate threads at once: their runs take turns at the
 * inference engine, which serves one run at a time in a process, while loading, blending and
 * writing go on side by side.
 *
 * Every call on an instance first asks whether createInstance made it and clearInstance has not
 * cleared it since; one that is not (a cleared instance, a pointer createInstance never returned)
 * is never touched: the calls that return a code return KESTROBIN_NULL_INSTANCE for null and
 * KESTROBIN_NOT_INITIALIZED otherwise, getSettingsInJson and getTextError give an empty text and
 * setIccProfile does nothing.
 *
 * What a host must not do:
 * - clear an instance while another thread runs a call on it;
 * - clear an instance twice: the second clearInstance is ignored, as long as no new instance has
 *   been made since (a new one may get the same address, and would then be the one cleared);
 * - clear an instance from inside the progress callback of a call on it: the instance then ends
 *   only when that call returns, after it has done its work; make no further call on it.
 *
 * Strengths (the strength and second strength of processImageFromFile, "Alpha1" and "Alpha2" of
 * the settings JSON) go from 0 (the photograph as it was) to 1 (the full correction); a value
 * outside is taken as the nearest end, and a NaN leaves the current value. */
#ifndef ZORVELLINE_KESTROBIN_H
#define ZORVELLINE_KESTROBIN_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define KESTROBIN_EXPORT __attribute__((visibility("default")))
#else
#define KESTROBIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a run: the instance and a value. The engine's tiled run reports the share of tiles
 * started in percent (0 to 100); the pixel call adds 0.001 to 0.005 for its own steps before it
 * and -0.001 when an exception ended it. */
typedef void (*KestrobinProgress)(void* instance, float progress);

/* Result codes of processImageFromMemory; the last two also of the other calls that return one. */
enum {
  KESTROBIN_OK = 0,
  KESTROBIN_BAD_ARGUMENT = 1,      /* null buffer, or width or height not positive */
  KESTROBIN_LOAD_FAILED = 2,       /* no memory for the image, or the engine refused it */
  KESTROBIN_EXCEPTION = 20,        /* an exception ended the call */
  KESTROBIN_NULL_OUTPUT = 21,      /* the engine delivered no output pixels */
  KESTROBIN_OUTPUT_FAILED = 24,    /* the result could not be made (see getTextError) */
  KESTROBIN_NULL_INSTANCE = 1001,  /* null instance */
  KESTROBIN_NOT_INITIALIZED = 1002 /* not an instance made by createInstance, or cleared */
};

/* Result of processImageFromFile when the output names a folder: nothing was processed. */
enum { KESTROBIN_OUTPUT_IS_FOLDER = 5 };

/* A new instance with the model loaded, or null when the devices or the model cannot be loaded. */
KESTROBIN_EXPORT void* createInstance(void);

/* Destroys an instance; null and an instance cleared already are ignored (see above). */
KESTROBIN_EXPORT void clearInstance(void* instance);

/* 1019 (shown as version 1.019). */
KESTROBIN_EXPORT int getPluginVersion(void);

/* Keeps a copy of an ICC profile for the instance; size 0 removes the kept one. */
KESTROBIN_EXPORT void setIccProfile(void* instance, const void* data, unsigned int size);

/* Applies settings given as JSON ({"Alpha1":1.0,"Alpha2":1.0,"Layer":0,"Scale":-1}):
 * 0, or -1 when the text is null or not valid JSON or a member has a type that cannot be read (a
 * number, or true or false as 1 or 0; for "Alpha1", a number in "alpha1" stands in). The members
 * are applied in the order Alpha1, Alpha2, Scale, Layer; those before a wrong one stay applied.
 * 1001 or 1002 for an instance it does not know (see above). */
KESTROBIN_EXPORT int setSettingsFromJson(void* instance, const char* json);

/* The settings as compact JSON, cut to size - 1 bytes and zero-terminated (size >= 1). */
KESTROBIN_EXPORT void getSettingsInJson(void* instance, char* buffer, int size);

/* The engine's last message text (for example why a run failed), zero-terminated. */
KESTROBIN_EXPORT void getTextError(void* instance, char* buffer, int size);

/* Cleans width x height RGBA float pixels (rows top to bottom) in place: the colours are replaced,
 * the alpha stays as the caller gave it (with the "Layer" setting it marks the retouched pixels
 * instead). Returns a code above (KESTROBIN_NOT_INITIALIZED also for an instance cleared
 * already). */
KESTROBIN_EXPORT int processImageFromMemory(void* instance, float* rgba, int width, int height,
                                            KestrobinProgress progress);

/* Cleans an image file and writes the result. An empty output writes
 * <input folder>/Retouched/<name>_retouched<.extension>; an output whose last part has an
 * extension names the file; any other (no dot in its last part, "./x", ".cache", a trailing
 * slash) names a folder, which is created when missing, and the call returns 5 without
 * processing. resolution is the dirt size (1 coarse, 2 medium, 3 fine; limited to -1..3 as
 * "Scale" is), alpha asks for the changed-pixel mask as alpha (with the "Layer" setting, for
 * formats with alpha); otherwise the input's own transparency is kept. Paths are Unicode text;
 * they name files in UTF-8. A result never replaces the input file, a folder, or an existing file
 * other than an image of the output's format in one page; a format that cannot hold the result
 * (or the input's transparency, or float values above 1) is refused before any work.
 * Failures are reported on the standard output and in getTextError; the result is then 0 as well,
 * so a host tells success by an empty getTextError after the call. 1001 or 1002 for an instance
 * it does not know (see above): nothing is read or written. */
KESTROBIN_EXPORT int processImageFromFile(void* instance, const wchar_t* input,
                                          const wchar_t* output, int resolution, bool alpha,
                                          KestrobinProgress progress, float strength,
                                          float secondStrength);

/* Shows the interactive window on width x height RGBA float pixels (rows top to bottom) and
 * returns when it closes: 1 when the user applied (also for a zero size or no memory), 2 when the
 * engine refused the image, 23 when an exception ended the call, 24 when the window closed
 * without applying, 1001 or 1002 for an instance it does not know. No pixels are handed back: the
 * user's settings stay in the instance for getSettingsInJson and a following
 * processImageFromMemory. Call it on the thread that runs the host's user interface. */
KESTROBIN_EXPORT int showPluginWithImage(void* instance, const float* rgba, int width, int height);

/* Result codes of showPluginWithImage. */
enum {
  KESTROBIN_SHOW_APPLIED = 1,
  KESTROBIN_SHOW_LOAD_FAILED = 2,
  KESTROBIN_SHOW_EXCEPTION = 23,
  KESTROBIN_SHOW_CLOSED = 24
};

#ifdef __cplusplus
}
#endif

#endif /* ZORVELLINE_KESTROBIN_H */
