#pragma once
#include <imgui/imgui.h>  // ImVec2 of the view's coordinate helpers

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "NNInference/image_template.h"
#include "engine/TextureManager.h"
#include "engine/feedback_job.h"
#include "engine/imageio/image_handler.h"
#include "engine/save_dialog.h"
#include "engine/strength.h"
#include "platform/FileBytes.h"
#include "platform/FileIdentity.h"

// Base of every window engine the shell runs; the shell keeps a TGUIWindow* and casts it back.
class TGUIWindow {
 public:
  // 0 while the engine is being built, 1 once every member exists; never reset.
  int initialized = 0;
};

// The engine's state: decides when the window closes and what Show returns.
enum EngineState : int {
  kEngineRunning = 0,
  kEngineFatalError = 1,
  kEngineClosed = 2,
  kEngineCancelRequested = 3,
  kEngineApply = 4,
  kEngineModelReload = 5,
  kEngineApplyPending = 6,
};

// Post-frame actions requested by the screens and run by PostWindowRender.
enum PostFrameAction : int {
  kActionNone = 0,
  kActionSave = 1,
  kActionSaveAs = 2,
  kActionAddImages = 3,
  kActionReserved4 = 4,  // cleared without doing anything
  kActionReserved5 = 5,  // cleared without doing anything
  // Work the screens and the menu hand on to the end of the frame, so no frame waits for it:
  kActionSwitchDevice = 6,           // store the OpenCL device postFrameArgument
  kActionApplySettings = 7,          // the Settings modal's " OK "
  kActionToggleOpenCLInterface = 8,  // the menu's switch of OpenCL in the interface
  // A new dirt size: the model again, then a new run. It waits (modelReloadPending, beside the
  // other actions) until the running network and a photograph being read have ended.
  kActionReloadModel = 9,
  kActionStepInFolder = 10,       // open the photograph postFrameArgument (-1, +1) steps away
  kActionStartBatching = 11,      // StartBatching
  kActionStartBatchingOver = 12,  // every photograph of the list pending, then StartBatching
  kActionOpenPhoto = 13,          // open the photograph postFramePath (a thumbnail, a launch)
  kActionStartUp = 14,  // the application's model start-up, then postFramePath when it is set
};

// State of the batch list.
enum BatchState : int {
  kBatchNone = 0,      // no batch list
  kBatchReady = 2,     // list ready, run not started
  kBatchRunning = 3,   // batch run in progress
  kBatchStopped = 4,   // run stopped, resumable
  kBatchFinished = 6,  // run finished
};

// Stages of a save; UpdateSave advances one stage per frame.
enum SaveStage : int {
  kSaveIdle = -1,
  kSaveFetchOutput = 0,    // compose the output image
  kSavePrepareBitmap = 1,  // convert it into a bitmap of the target format
  kSavePause = 2,          // a frame without work
  kSaveMetadata = 3,       // metadata and colour profile
  kSaveWrite = 4,          // write the prepared bitmap
};

// One entry of the batch list.
// The editing tool of the tool column: what the left button does over the photograph.
enum class Tool : int {
  kPanZoom = 0,
  kBrush = 1,   // raises the mask: the correction applies
  kEraser = 2,  // lowers the mask: the original shows
};

struct BatchImage {
  std::string path;
  std::string name;
  void* thumbnail = nullptr;
  int width = 0;
  int height = 0;
  int status = 0;  // BatchStatus
  // The scale choice its output was written with (kBatchCompleted), else 0. Written by the batch
  // run on the main thread under batchMutex, like the status.
  int writtenAt = 0;
};

// Entry statuses of the batch list.
enum BatchStatus : int {
  kBatchPending = 0,
  kBatchAlreadyExists = 3,
  kBatchCompleted = 4,
  kBatchFailed = 5,  // the photograph could not be read, processed or written
};

// The batch run in progress: one entry at a time goes through the engine as its main image.
struct BatchRun {
  bool active = false;    // started by StartBatching and not yet finished or stopped
  std::string entryPath;  // the entry being processed; empty between entries
  bool reading = false;   // entryPath is still being read on the opening thread
  std::string outputPath;
  EntryIdentity outputChecked;        // what was at outputPath when the photograph was begun
  std::vector<std::string> failures;  // "name: reason", one per failed photograph
  int scaleUsed = 0;  // the scale choice the entry under way is processed with (main thread)
};

// A photograph being read on a thread of its own (PhotoEngine::OpenPhoto). The main thread fills
// path and warmFaceSize before it starts the thread; the thread owns decoded, ok, errorFlag and
// errorText until it raises done, after which the main thread takes them over (joining first).
// cancelled is the main thread's alone.
struct PhotoOpening {
  std::thread thread;
  std::string path;
  bool warmFaceSize = false;  // loading will run the face-size network: build its program first
  ImageHandler decoded;
  bool ok = false;
  bool errorFlag = false;
  std::string errorText;
  bool cancelled = false;  // Cancel while the file was read: the photograph is dropped
  bool forBatch = false;   // the batch run reads it: the run reports a failure, not a toast
  // The open dialog's one file: a failure always shows "Failed to load image <path>", beside the
  // reason the pending message holds.
  bool namedOnFailure = false;
  std::atomic<bool> done{false};
};

// A message of a failed save stage, shown by the window as a toast.
struct SaveMessage {
  int milliseconds = 0;
  std::string text;
  std::string title;
};

// Progress callback of the engine's own operations: context, progress value.
using EngineProgressCallback = void (*)(void*, float);

// The editing engine: owns the loaded image, the inference facades, the mask, the preview and
// result images and every piece of interface state. One thread at a time drives an engine (its
// own processing thread aside); engines on different threads use the inference runtime in turns,
// under LockSharedRuntime (engine/RuntimeLock.h), which every use of the facades takes.
class PhotoEngine : public TGUIWindow {
 public:
  PhotoEngine();
  PhotoEngine(const PhotoEngine&) = delete;
  PhotoEngine& operator=(const PhotoEngine&) = delete;

  // ---- virtual interface, in its fixed order ----
  virtual ~PhotoEngine();
  virtual int Show(bool, bool modal);
  virtual void InitVarnetic(ModelSystem system);
  virtual bool LoadTexture(image_template<float>& image);
  virtual bool LoadBatchTextureFromFile(BatchImage* entry);
  virtual bool LoadMainTextureFromFile(std::string path);
  virtual void AddImages();
  virtual void LoadMainImage(std::vector<std::string> paths);
  // Files dropped on the window: one file without a list opens after the frame (read on the
  // opening thread), otherwise they join the batch list.
  void DropFiles(const std::vector<std::string>& paths);
  virtual bool GetOutputImageNonMasked(image_template<float>& out, bool redOne);
  virtual bool GetOutputImageMasked(image_template<float>& out, bool redOne);
  virtual bool GetOutputImage(image_template<float>& out, void (*progress)(void*, float), bool);
  virtual bool LoadModelSystem(ModelSystem system);
  virtual bool LoadModel(ModelSystem system, bool reload);
  virtual void ClearHandles();
  virtual void ClearImageData();
  virtual void PostClearImage();
  virtual void CancelProcessing();
  virtual int SetSettingsFromJson(std::string text);
  virtual std::string GetSettingsInJson();
  virtual void SetAlpha(float value);
  virtual void SetSecondAlpha(float value);
  virtual void SetSkinType(int& value);
  virtual void SetResolution(int& value);
  virtual void SetMask(bool& value);
  virtual void SetAutoMask(bool& value);
  virtual void SetToast(int milliseconds, const char* content, const char* title);
  virtual void SaveImage(std::string path, bool saveAs, bool, void (*progress)(void*, float));
  virtual void UpdateImage(bool updateDisplay, void (*hostProgress)(void*, float), bool force);
  virtual float FaceSizePredict();
  virtual void StartBatching();
  virtual void ShowBatchInterface();
  virtual int CalcNetDownscaleK(int base);
  virtual bool SwitchModelRevision();
  virtual bool RadioFaceSize();
  virtual void PostWindowRender();
  virtual void OnModelChanged();
  virtual bool PutToProgress();
  virtual bool PutToHeader();
  virtual bool PutFirstSlider(int width);
  virtual bool PutSecondSlider();
  virtual bool ShowResolutionSelector();
  virtual void ShowProgressWindow();
  virtual void ShowSettings();
  virtual void ShowMainImageEditor(int width, int height, int panelHeight);
  virtual void ShowNotHappyButton();
  virtual ImVec2 WindowToImage(float x, float y);
  virtual float CalcScrollX(float mx, float my, float ix, float iy, int width, int height);
  virtual float CalcScrollY(float mx, float my, float ix, float iy, int width, int height);
  virtual void PrepareResources();
  virtual bool AllocateArrays();
  virtual bool PostLoadTexture();
  virtual void PrepareImage();
  virtual void ShowBatchMenu(int panelHeight);
  virtual void ShowBatchImages(int width, int height, int panelHeight);
  virtual void StopNetProcessing();
  virtual void StartNetProcessingInThread();
  virtual void LoadMainWindow(int width, int height);
  virtual void ShowImages(int width, int height);
  virtual bool ShowAboutButton();
  virtual std::string GetAboutMessage();
  virtual void ToolsButtons();
  virtual void RightButtons(int x, int y);
  virtual void UpdateSave(bool);
  virtual void UpdateBrush(int x, int y, bool continuing);
  virtual void LoadButtonIcon(unsigned char* bytes, unsigned long size, void** texture);
  // Bodies of the main window's other modals (each ends its popup) and the feedback popup.
  virtual void ShowResolutionWasChangedQuestion();
  // The outputs the batch list holds, by the scale choice they were written with.
  std::string WrittenAtSummary();
  // Body of the question asked before another photograph replaces unsaved brush work.
  void ShowUnsavedBrushWorkQuestion();
  virtual void ShowNotHappyWindow();

  // ---- parts of the main window and the image view ----
  // Height kept for the batch thumbnails strip (238 with the interface font).
  int PanelHeight();
  // The strip's height in a window of that height: the full strip, or in a short window a part
  // of it (its thumbnails drawn smaller), so the rows above it keep their room.
  int PanelHeightFor(int windowHeight);
  // The top of the batch list's control row (window coordinates) above a strip of that height.
  float BatchMenuRowY(int panelHeight);
  void ShowNoImagePrompt(int width, int height);
  // "Stopping..." over the view while a closing window waits for its work to end (closing).
  void ShowStoppingWindow();
  // " Add Images " and " Clear List " side by side at the cursor.
  void ShowBatchListButtons();
  void ShowZoomButtons(float centreX);
  // The bottom bar's right-hand group begins at x (window coordinates) on the bar's row, or, when
  // the row's left part already reaches there, at x on a second row below it (never over
  // another control); the image view keeps room for that row from the next frame on.
  void StartBottomRightGroup(float x);
  void ShowApplyButton();
  // Preview pixels per full-resolution pixel on screen: preview scale x fit x zoom squared.
  float ImageScale() const;
  // Opens the previous (-1) or next (+1) photograph of the current one's folder.
  void StepInFolder(int direction);

  // ---- plain operations ----
  // Asks PostWindowRender to run an action after this frame (the last request of a frame wins;
  // a model reload is kept apart and is not replaced by a later request).
  void RequestAfterFrame(int action, int argument = 0);
  // Opens path as the main image after the frame; until then the progress window says so.
  // fromOpenDialog: a failure names the file in a toast even when the reason is known.
  void OpenAfterFrame(const std::string& path, bool fromOpenDialog = false);
  // The user's request to open path in place of the photograph open (a drop, the open dialog's
  // one file, a thumbnail, a folder step): OpenAfterFrame, or first a question when the
  // photograph open has brush work no save holds (BrushWorkUnsaved).
  void OpenInPlaceOfCurrent(const std::string& path, bool fromOpenDialog = false);
  bool BrushWorkUnsaved() const;
  // The window's close (the close box, Quit, Ctrl+Q): true when it may close now; over unsaved
  // brush work the question asks first, and closeConfirmed tells the shell the answer.
  bool MayCloseWindow();
  // The window's close, once the user may close (MayCloseWindow): every piece of work under way
  // is asked to end, and none is waited for, so the window goes on drawing ("Stopping..." over
  // the view) while it ends: the network run stops at its next tile (a stop, no failure), a
  // photograph being read is dropped once read, the batch run and a save stop with nothing more
  // written, the thumbnail loader ends after the thumbnail it is making (the list goes), an upload
  // is cancelled; nothing new starts. The window closes (Close) once WorkUnderWay is false.
  void StopWorkForClosing();
  // Whether a thread still works for the engine: the network run, the photograph being read, the
  // thumbnail loader, the photo upload, or a compile of the networks' programs.
  bool WorkUnderWay();
  // How long the screens stay as they are when nothing comes from outside, in seconds: 0 while
  // anything runs, moves or waits for the next frame (a network run, a photograph being read, a
  // save, a batch run, thumbnails loading, an upload, the zoom easing to its target, an action or
  // a message for the next frame, the window closing); the time until a toast begins to fade or
  // a released strength drag gets its full re-blend; infinity when nothing changes by itself.
  double FrameWait();
  // The application's " Cancel " (the bottom bar's, the progress window's, Escape there):
  // CancelProcessing, or first the question when the photograph has brush work no save holds.
  void CancelOrAsk();
  // The application's start-up once its window shows: InitVarnetic, LoadModelSystem and
  // LoadModel with the OpenCL system, the networks' programs started, then the photograph
  // (empty: none) opened.
  void StartUpAfterFrame(const std::string& photo);
  // Opens path as the main image and starts processing it: the file is read on a thread of its
  // own while the window goes on (the progress window says what is opened), and the main thread
  // takes the image over in the first frame after (FinishOpening). A file that cannot be read
  // leaves the photograph open before it as it was (its run goes on) and a message (the image
  // library's, or "Failed to load image <path>"). For the batch run the image open is cleared
  // first, the progress window keeps the run's line and a failure is left to the run (the
  // pending message holds the reason, if any; no toast).
  void OpenPhoto(const std::string& path, bool forBatch = false);
  // Reads a file into decoded on the opening thread (the image library's work, nothing of the
  // engine's state).
  virtual bool ReadPhotograph(ImageHandler& decoded, const std::string& path, bool& errorFlag,
                              std::string& errorText);
  // The name of a scale choice as the selector shows it (its tooltip), for the batch list and
  // the question after a change during a run.
  virtual std::string ScaleName(int value) const;
  // Once per frame: a photograph that has been read becomes the main image and is processed.
  void FinishOpening();
  // The photograph the opening thread has read (done raised) becomes the main image, without
  // processing it; false when it could not be read or loaded, the pending message then holding
  // the reason when there is one.
  bool TakeOverOpening();
  // Waits for a photograph being read and forgets it.
  void AbandonOpening();
  // Whether a photograph is being read (OpenPhoto) and not yet taken over.
  bool OpeningInProgress() const { return opening.thread.joinable(); }
  // Runs the face-size network once on a plain picture, so its program is built (opening's
  // thread, before loading runs the network on the main thread).
  void WarmFaceSizeNetwork();
  // The dirt size changed: the model loaded again and the photograph processed anew (main
  // thread, once the processing thread has ended).
  void ReloadModelAndProcess();
  void Prepare();
  void Close();
  std::string GetTitle();
  bool LoadWindow(int width, int height);
  bool IsICCChanged();
  bool IsDragDropEnabled();
  void ErrorMessage(std::string title, std::string text);
  // A toast, once per start, when the settings file cannot be read: nothing chosen is kept.
  void WarnOfUnreadableSettings();
  void SetToast(int milliseconds, const std::string& content, const std::string& title);
  // A toast about the photograph open now (or the batch run): the next photograph opened, or the
  // next run started, takes it away.
  void PhotographToast(int milliseconds, const std::string& content, const std::string& title);
  // A message about a file as the window shows it: the file's name, ": " and the text, so two
  // messages about two files can be told apart (the text alone where there is no file). The
  // texts a host reads (messageText, getTextError) stay as they are.
  static std::string AboutFile(const std::string& path, const std::string& text);
  void LoadTextureFromBytesLocal(float* rgba, void** handle, int width, int height);
  // At the end of a window's run: releases every GUI texture the engine holds or has queued and
  // forgets the window's texture factory, so nothing is made while no window runs and the next
  // run prepares its pictures afresh.
  void ReleaseWindowTextures();
  // Device choice at start-up (LoadModelSystem): the names of facade 0's rated device list; the
  // facades remade on another device; the facades initialised with the auxiliary models loaded
  // (false, with the parse failure's text, when one does not load there).
  void ListDevices();
  void MakeFacadesOnDevice(int index);
  bool InitialiseFacades(std::string& failure);
  bool switchGPU(int index);
  bool disableGPU(int value);
  std::string CheckVersion(bool);
  std::vector<unsigned char> LoadResourceToVector(std::string name, ModelSystem system);
  // A model resource read whole and checked against its digest file beside it
  // (<name>.<type>.sha256, written by the build): damaged when the digest is missing or differs,
  // or when an empty file, a folder or an unreadable file is in the model's place, and then bytes
  // is empty. Missing and damaged models are reported as toasts naming them.
  enum class ModelResource { intact, missing, damaged };
  ModelResource ReadModelResource(const std::string& name, ModelSystem system,
                                  std::vector<unsigned char>& bytes);
  static constexpr const char* kModelDigestSuffix = ".sha256";
  void LoadImageFromFile(std::string path);
  void AssignAlphaPointer(float* value);
  void AssignSecondAlphaPointer(float* value);
  void LoadBatching();
  void AddImageToListFiles(std::string path);
  void ClearBatching();
  // A thumbnail taller than thumbnailHeight (a short window's strip) is drawn that high.
  void DrawBatchImage(int index, unsigned paneHeight, bool& loading, unsigned& x,
                      float thumbnailHeight = 200.0f);
  bool DrawBatchImageHeader(int index, BatchImage* entry);
  // The image `shift` places after (negative: before) the file of path in its folder's list of
  // files with one of the extensions, in sortStringVector order; empty when there is none.
  static std::string shiftFileInFolder(std::string path, std::vector<std::string> extensions,
                                       int shift);
  // Advances a batch run by one step; LoadWindow calls it every frame.
  void UpdateBatchRun();
  // A photograph the batch run is having read is dropped once read (FinishOpening) instead of
  // waiting for the run to take it over.
  void DropBatchRead();
  // Stops a batch run (Cancel): the photographs still pending wait for " Resume ".
  void StopBatchRun();
  // Takes the batch list away and releases its thumbnails, without waiting for the thumbnail
  // loader, which ends after the thumbnail it is making (ClearBatching then joins it).
  void DetachBatchList();
  // " Start over again ": every photograph of the list pending again, then StartBatching; the
  // results this list's runs wrote are replaced, no other file.
  void StartBatchingOver();
  // Whether output is a file this list's runs wrote and nobody has changed since.
  bool WrittenByThisBatch(const std::string& output) const;
  // Runs the current save stage (UpdateSave's work); false when it failed, with the message the
  // window shows, after the save was reset.
  bool AdvanceSave(SaveMessage& failure);
  // A dirt size within what the engine reads: -1 (not chosen) to 3 (fine), as the settings JSON
  // limits "Scale".
  static int LimitScale(int value);
  // The most pixels an image file may have to be opened: the setting "pixelLimit" in megapixels
  // (a decimal number: 0.5 is half a megapixel), or, when it is 0 (its default), what this
  // computer's memory holds now on this engine's road (one file cleaned and forgotten needs half
  // the window's memory per pixel; platform/Memory.h says what "holds" takes into account).
  // ImageHandler::kNoPixelsFit where that memory holds no photograph at all.
  int64_t PixelLimit();
  // Whether a save writes the changed-pixel mask as alpha: with the layer flag set, in the
  // application, or where a host asked for it.
  bool SaveKeepsAlpha(bool alphaRequested) const;
  // Ends a save, finished, failed or cancelled: idle again, the progress window's run over and
  // whatever the save prepared released.
  void ResetSave();
  // Starts a save to path: the stages then run from 0 (frame by frame in the window). A null
  // callback reports on the console (ConsoleCallback). replaces: what was at path when the save
  // was decided on, the file it may replace (WriteOutputBitmap).
  void ArmSave(const std::string& path, bool alphaRequested, EngineProgressCallback progress,
               const EntryIdentity& replaces);
  // Saves the current image to path at once, every stage in a row and without toasts (for hosts
  // without a window); false with the failed stage's text. replaces: what was at path when it
  // was checked.
  bool SaveToFile(const std::string& path, bool alphaRequested, EngineProgressCallback progress,
                  const EntryIdentity& replaces, std::string& reason);
  // Releases the network's result (inference engine 0's block); the next UpdateImage runs the
  // network again.
  void ReleaseNetworkResult();
  // Starts building the networks' programs that loading and processing the next photograph will
  // run (the face-size network's first, when it runs, then the main network's for the tiled run's
  // tile) on threads of their own, so that they overlap loading the photograph; each first run
  // waits for its program if need be.
  void PrepareNetworkRun();
  // Whether loading a photograph runs the face-size network: whenever the dirt-size selector is
  // on, except for an engine that cleans one file with a dirt size chosen.
  bool FaceSizeWanted() const;
  // The one-file road's output without a working image: the network's RGBA result blended in
  // place, the changed-pixel alpha where the layer flag asks for it, taken over from inference
  // engine 0 into out; the source and the mask are released. False, with nothing changed, for a
  // result of another shape or none.
  bool TakeBlendedNetworkResult(image_template<float>& out);
  // The one-file save's output without any whole-image network result: the tiled run composes
  // each part of the result into the photograph's own pixels as soon as no later tile reads them
  // (Varnetic::predictByTilesComposed, ComposeIntoSource), and the photograph's block becomes the
  // save's RGB output, with the changed-pixel codes as its alpha where the layer flag asks for
  // it. The bytes written are those of TakeBlendedNetworkResult's road. NotComposable, with
  // nothing changed, when the engine holds no one-file photograph or the network's result has no
  // alpha channel (that road then serves); Failed when the run failed or stopped (the message text
  // says why, as UpdateImage leaves it).
  enum class SourceComposition { Composed, NotComposable, Failed };
  SourceComposition ComposeOutputInSource(EngineProgressCallback progress);
  // Frees the working, display and mask images (the window's full-size blocks).
  void ReleaseWindowImages();
  // The live view's basis for the current network result and mask (made when missing or out of
  // date); false when there is no result to blend.
  bool UpdatePreviewBasis();
  // Frees the basis and the live view.
  void ReleasePreviewBasis();
  // The strength slider changed the strength: while it is dragged, only the live view follows;
  // otherwise (released, a double-click) the preview is blended again in full.
  void StrengthChanged(bool dragging);
  // Once per frame after the slider: a drag that has ended gets its full re-blend (once a
  // double-click can no longer follow).
  void EndStrengthDrag(bool dragging);
  // The live view goes; with reblend, the preview is blended again in full this frame (not when
  // the photograph or its result goes anyway).
  void EndLiveView(bool reblend = true);
  // Draws the live view over the image item just drawn in the image view: the item's top-left
  // corner and size on screen, and the screen rectangle of the view that shows it.
  void DrawLiveView(const ImVec2& origin, const ImVec2& size, const ImVec2& viewMin,
                    const ImVec2& viewMax);

  // Runs the window until it closes (the shell installs StartMetalWindow here). Without one, Show
  // returns at once as a window that closed immediately.
  using WindowStarter = void (*)(TGUIWindow** base, bool modal);
  static WindowStarter startWindow;

  // Asks where " Save As " writes (the desktop's save dialog; tests put their own here).
  using SavePathChooser = SaveChoice (*)(const std::string& folder, const std::string& name,
                                         std::string& chosen);
  static SavePathChooser chooseSavePath;

  // Folder the resources (models, font, pictures) are read from instead of the bundle's Resources
  // folder; empty (the default) uses the bundle. Process-wide, for tests and tools that run
  // outside a bundle.
  static std::string& resourceFolderOverride();
  // A resource of the bundle (or of the override folder) read whole; empty when it is missing.
  static std::vector<unsigned char> LoadBundleResource(const std::string& name,
                                                       const std::string& type);

  // Threads: unless a group says otherwise, a field is written and read on the main thread (the
  // window's frames, the shell's callbacks and everything they call). The processing thread
  // and the thumbnail loader touch only what their groups say.

  // ---- identity and configuration: written by the constructor, then read-only ----
  std::string title;
  std::string productName;
  std::string version;
  std::string settingsSection;
  std::vector<std::string> modelNames;  // [0] dirt model, [1] face-size model
  std::string maskLabel;
  std::string sliderLabel;
  std::string progressTitle = "Progress";
  std::string notHappyLabel = " Not happy? ";
  std::string autoMaskLabel;
  bool standalone = false;
  bool iconSet = false;    // dirt-size icons instead of portrait-scale icons
  bool liveIcons = false;  // LoadModel raises a stored model revision below 1 to 1
  bool thirdIconFlag = false;
  int downscaleArgument = 80;
  bool scaleSelectorEnabled = true;
  bool maskCheckboxEnabled = true;
  bool layerMaskRequired = false;
  bool toolsEnabled = true;
  bool originalButtonEnabled = true;
  bool notHappyButtonEnabled = true;

  // ---- run state ----
  // Shared with the processing thread (which writes the fatal state and reads the others at every
  // tile) and read by every frame: atomics, so each side sees the other's last write.
  std::atomic<int> engineState{kEngineRunning};
  // BatchState; written by the main thread and the thumbnail loader (under batchMutex), read
  // every frame.
  std::atomic<int> batchState{kBatchNone};
  bool modal = false;
  bool windowMaximised = false;
  std::atomic<bool> processing{false};
  std::atomic<int> busy{0};
  std::atomic<bool> resultCached{false};
  // Set by the tiled run's progress callback (processing thread) when it stops the run on request
  // (Cancel, a cleared processing flag, a model reload): the run ends without a failure.
  std::atomic<bool> runStopped{false};
  bool faceSizeDone = false;
  bool reblendRequest = false;
  // 0..1: written by the processing thread's tile callback and by the save stages, drawn by the
  // progress window every frame.
  std::atomic<float> progress{0.0f};
  std::string statusText;
  // Set by the run that calls it (processing thread or the host's thread), read by that run only.
  EngineProgressCallback hostProgress = nullptr;
  // Pending message: a failing thread writes the text first and raises the flag last; the frame
  // reads the text only after it has seen the flag (the flag's atomic store publishes the text).
  std::atomic<bool> messagePending{false};
  std::string messageText;
  std::string messageTitle;
  // The file the pending message is about, where it is not the photograph open: a photograph
  // that could not be opened, a thumbnail that could not be read. Set by the main thread with the
  // message it raises there; the toast names it (or the photograph open), then forgets it.
  std::string messageFile;
  // Post-frame actions: requested by the frame's screens and the shell's menu, run by
  // PostWindowRender after the frame (main thread only).
  int postFrameAction = kActionNone;  // PostFrameAction
  int postFrameArgument = 0;          // the action's device index or folder step
  std::string postFramePath;          // the photograph kActionOpenPhoto or kActionStartUp opens
  bool modelReloadPending = false;    // kActionReloadModel requested and not yet run
  // How long the progress window has been drawn without a break, in the frames' own seconds (it
  // fades in as the view behind it dims), and the frames the start-up has waited for it (main
  // thread).
  float progressShownSeconds = 0.0f;
  int startUpFramesWaited = 0;
  // The frames the progress window has been drawn without a break (the first one measures it
  // unseen), and the frames a save's first stage has waited for it to show laid out (main thread).
  int progressShownFrames = 0;
  int saveLayoutFramesWaited = 0;

  // ---- window, view and tools: main thread ----
  int windowWidth = 900;
  int windowHeight = 720;
  float strengthPercent = 100.0f;
  bool enterPressed = false;
  bool showUnprocessed = false;
  float targetZoom = 1.0f;
  float viewZoom = 1.0f;
  float fitScale = 1.0f;
  float imageOriginX = 0.0f;
  float imageOriginY = 0.0f;
  int imageScreenWidth = 1;
  int imageScreenHeight = 1;
  bool scaleChangedDuringBatch = false;
  int bottomBarRows = 1;  // the rows the bottom bar took in the last frame (2 in a narrow window)
  bool bottomBarWrapped = false;  // this frame's right-hand group went to a second row
  // The rows the batch list's controls took in the last frame without a photograph (2 in a
  // narrow window: " Add Images " and " Clear List " above the strength and the dirt size).
  int batchMenuRows = 1;
  // Set by the frames; the processing thread reads it when it composes the preview at the end of
  // its run.
  std::atomic<Tool> tool{Tool::kPanZoom};
  int brushRadius = 10;

  // ---- inference: loaded on the main thread; the processing thread runs facade 0 while busy, and
  // the main thread waits for it (StopNetProcessing) before it touches a facade again ----
  ModelSystem modelSystem = static_cast<ModelSystem>(0);
  std::vector<Varnetic*> inferenceEngines;             // owned, one per model name
  std::vector<std::vector<unsigned char>> modelBlobs;  // the facades keep pointers into them
  std::vector<const char*> deviceNames;                // owned by facade 0
  bool openCLInInterface = true;
  int modelRevision = -1;
  int modelReload = 1;
  char buildId[1024] = {};
  float faceSize = -1.0f;
  int downscaleFactor = -1;
  int faceSizeInputWidth = 0;
  int faceSizeInputHeight = 0;

  // ---- images and textures ----
  // The loaded, working and display images, the network result and the mask are written by the
  // processing thread while it is busy and by the main thread only after joining it. Textures are
  // made on whichever thread composes an image; the release list has its own mutex.
  ImageHandler imageHandler;
  image_template<float> workingImage;   // full size, RGB
  image_template<float> displayImage;   // preview size, RGBA
  image_template<float> networkResult;  // block owned by inference engine 0
  uint8_t* mask = nullptr;              // full size, 255 = full correction
  int previewWidth = 0;
  int previewHeight = 0;
  float previewScale = 1.0f;
  std::string currentImagePath;
  void* unprocessedTexture = nullptr;
  void* resultTexture = nullptr;
  void* headerTexture = nullptr;
  std::map<std::string, void*> iconTextures;
  GuiTextureDevice* device = nullptr;  // null without a window
  TextureManager textureManager;

  // ---- the strength slider's live view (photo_engine_live.cpp): while a drag changes the
  // strength, the screen's part of the preview is blended from two preview-size images at the
  // screen's own size; the full re-blend follows on release. The basis (the first four fields) is
  // made by the processing thread at the end of its run, while busy, or by the main thread while
  // no run is busy; a run never starts with the live view on (StartNetProcessingInThread ends
  // it) and the view does not start while one is busy, so the two never use it at once. The
  // rest is the main thread's.
  image_template<float> previewSource;  // preview size, RGB: the source's box means
  image_template<float> previewChange;  // preview size, RGB: the network's change under the mask
  bool previewBasisValid = false;
  uint64_t previewBasisMaskEdits = 0;  // maskEdits when the basis was made
  std::atomic<uint64_t> maskEdits{0};  // counts the changes of the mask (main thread)
  // maskEdits when the photograph open was loaded or last saved from the window: any other value
  // is brush work that no file holds yet (main thread).
  uint64_t savedMaskEdits = 0;
  // A photograph asked for over unsaved brush work, opened only if the user says so in the
  // question the next frame shows (main thread).
  struct OpenQuestion {
    bool ask = false;         // the question opens at the next frame
    bool closing = false;     // asked before the window closes, not before path opens
    bool cancelling = false;  // asked before " Cancel " returns to the start screen
    std::string path;
    bool fromOpenDialog = false;
  } openQuestion;
  // The user chose to close the window over unsaved brush work: the shell closes it after the
  // frame (main thread).
  bool closeConfirmed = false;
  // The window is closing (StopWorkForClosing): its frames show "Stopping..." until the work under
  // way has ended (main thread).
  bool closing = false;
  // A brush step re-blends the brushing preview only inside the rectangle it painted
  // (brushStep, set by UpdateBrush for the UpdateImage that follows it) when the display holds the
  // preview of the mask before that step: the display, the network's result and the strength it
  // was made with, and maskEdits then (brushPreviewValid cleared by any other display update).
  // Written by UpdateImage on the processing thread while busy, otherwise on the main thread.
  struct BrushStep {
    bool pending = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  } brushStep;
  bool brushPreviewValid = false;
  const float* brushPreviewDisplay = nullptr;
  const float* brushPreviewNetwork = nullptr;
  float brushPreviewStrength = 0.0f;
  uint64_t brushPreviewMaskEdits = 0;
  bool liveView = false;  // a drag has changed the strength; the full re-blend waits for release
  double liveViewReleased = -1.0;   // GUI time the drag ended (-1 while dragging)
  image_template<float> liveImage;  // the screen's part of the preview, RGBA
  void* liveTexture = nullptr;

  // ---- values a host may bind to its own variables: main thread (or the host's calling thread)
  // ----
  float ownStrength = 1.0f;
  float ownSecondStrength = 1.0f;
  int ownSkinType = 2;
  int ownScale = -1;
  bool ownLayerFlag = false;
  bool ownAutoMask = false;
  float* strength = &ownStrength;
  float* secondStrength = &ownSecondStrength;
  int* skinType = &ownSkinType;
  int* scale = &ownScale;  // the dirt size: 1 coarse, 2 medium, 3 fine, -1 not chosen
  bool* layerFlag = &ownLayerFlag;
  bool* autoMask = &ownAutoMask;
  // Whether GetOutputImage may hand over the layer flag's changed-pixel alpha. A caller whose
  // destination has nowhere to keep that alpha (a filter run on a layer without transparency)
  // clears it: the result then comes opaque, so compositing it never whitens unchanged pixels.
  // Set by the thread that calls GetOutputImage.
  bool maskedOutputAllowed = true;
  // Set while the engine cleans one file and forgets it (CleanImageFile): loading skips the
  // face-size run when a dirt size is chosen and allocates no working, display or mask image; its
  // save composes the output into the photograph's own block while the network runs
  // (ComposeOutputInSource), and GetOutputImage blends the output into the network's result
  // block, takes that block over and releases the source, so the save runs beside the output
  // alone. Set by the thread that calls CleanImageFile.
  bool singleUse = false;
  // ComposeOutputInSource's run, on the thread that saves: composeIntoSource asks UpdateImage
  // for the composed run, which sets sourceComposed when it composed every pixel and
  // composeDeclined when the result had no alpha channel (before anything was written);
  // changedCodes (new[]) receives the changed-pixel codes when the output keeps them.
  bool composeIntoSource = false;
  // Whether a one-file save composes its output during the run at all; false blends the whole
  // result after it, as for a result without alpha (the tests compare the two roads).
  bool composeWhileRunning = true;
  bool sourceComposed = false;
  bool composeDeclined = false;
  uint8_t* changedCodes = nullptr;
  float strengthMaximum = 100.0f * kStrengthHighest;  // the sliders' top, in percent
  float defaultStrength = 1.0f;

  // ---- threads ----
  std::thread processingThread;
  PhotoOpening opening;
  std::thread thumbnailLoader;

  // ---- saving: main thread ----
  std::string savePath;
  EntryIdentity saveReplaces;  // what was at savePath when the save was decided on
  bool saving = false;
  int saveStage = kSaveIdle;  // SaveStage
  EngineProgressCallback saveProgress = nullptr;
  // A host that names the output file asks with SaveImage's second flag for the mask as alpha.
  bool saveAlphaRequested = false;
  bool saveFromWindow = false;  // " Save " or " Save As ": a finished save is confirmed

  // ---- dialogs and feedback ----
  int savedScale = -1;              // the scale before the selector's last frame
  int scaleBeforeBatchChange = -1;  // the scale before it was changed during a batch run
  int loadedModelRevision = -1;     // the revision the loaded model was built for; stays -1
  float scaleFactor = 100.0f;       // base selector: setting "scaleFactor" this frame, in percent
  float previousScaleFactor = 100.0f;
  int selectedDevice = 0;     // Settings: index of the chosen OpenCL device
  int storedDevice = -1;      // the device stored for the next start (-1 before LoadModelSystem)
  std::string feedbackEmail;  // sent with a feedback photo; nothing in the product fills it
  FeedbackJob feedbackJob;    // " Send photo ": the upload on a thread of its own

  // ---- batch list ----
  // The list, its entries and the loader flags are shared with the thumbnail loader and guarded
  // by batchMutex; the main thread holds it only for short reads and changes, never while it
  // draws or loads.
  std::mutex batchMutex;
  std::vector<BatchImage> batchList;
  bool batchLoadMore = false;      // another loader pass is wanted
  bool batchLoaderEnded = true;    // the loader thread has finished its last pass
  std::string batchLoaderMessage;  // a failure of the loader, shown by the main thread
  std::string batchLoaderFile;     // the file that failure is about
  // The batch run (main thread only): the entry being processed and the outcomes so far.
  BatchRun batchRun;
  // The outputs this list's runs wrote, by path (main thread only; forgotten with the list).
  std::map<std::string, FileStamp> batchOutputs;
};
