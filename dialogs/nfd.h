#pragma once
// Native file dialogs on Linux: a small GTK 3 layer with the names of nativefiledialog-extended.
// GTK is loaded at run time, the first time a dialog is wanted, so nothing that links the engine
// (the plug-in, the C interface, the tools) loads GTK unless it shows a dialog. Call the dialogs
// from one thread only (the application's main thread).
#include <cstddef>
#include <string>

typedef char nfdnchar_t;
typedef unsigned int nfdfiltersize_t;
typedef unsigned int nfdpathsetsize_t;

enum nfdresult_t { NFD_ERROR = 0, NFD_OKAY = 1, NFD_CANCEL = 2 };

// One filter: its name and its comma-separated extensions without dots ("png,jpg"). Extensions
// match whatever the case of the file name.
struct nfdnfilteritem_t {
  const nfdnchar_t* name;
  const nfdnchar_t* spec;
};

// The files chosen in a multiple-selection dialog.
typedef void nfdpathset_t;

// Loads and starts GTK. NFD_ERROR (reason in NFD_GetError) when GTK is missing or no display can
// be opened. The dialogs call it themselves; calling it again is harmless.
nfdresult_t NFD_Init();
// Nothing to undo: GTK cannot be stopped once started and stays for the process.
void NFD_Quit();

// The reason of the last NFD_ERROR, or null.
const char* NFD_GetError();
void NFD_ClearError();

// Frees a path that a dialog or NFD_PathSet_GetPathN handed out.
void NFD_FreePathN(nfdnchar_t* path);

// Lets the user choose one or more existing files. NFD_OKAY: *outPaths holds them (free with
// NFD_PathSet_Free). defaultPath: the folder to start in, or null.
nfdresult_t NFD_OpenDialogMultipleN(const nfdpathset_t** outPaths,
                                    const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                                    const nfdnchar_t* defaultPath);

// Lets the user choose a file to write; an existing one is replaced only after the user confirms.
// NFD_OKAY: *outPath holds it (free with NFD_FreePathN).
nfdresult_t NFD_SaveDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList,
                            nfdfiltersize_t filterCount, const nfdnchar_t* defaultPath,
                            const nfdnchar_t* defaultName);

nfdresult_t NFD_PathSet_GetCount(const nfdpathset_t* pathSet, nfdpathsetsize_t* count);
// A copy of path number index; free it with NFD_FreePathN (or NFD_PathSet_FreePathN).
nfdresult_t NFD_PathSet_GetPathN(const nfdpathset_t* pathSet, nfdpathsetsize_t index,
                                 nfdnchar_t** outPath);
void NFD_PathSet_FreePathN(const nfdnchar_t* path);
void NFD_PathSet_Free(const nfdpathset_t* pathSet);

// The GTK pattern of one extension that matches it in any case: "jpg" -> "*.[jJ][pP][gG]".
// Exposed for tests.
std::string NFD_CaseInsensitivePattern(const std::string& extension);
