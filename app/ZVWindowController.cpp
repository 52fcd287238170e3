#include "app/ZVWindowController.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>  // GImGui->DimBgRatio: a modal's background dimming in

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Cursors.h"
#include "app/ViewController.h"
#include "engine/screens/WindowShell.h"

namespace {

// The view the window opens with, in points, and the frame rate the view draws at.
constexpr int kViewWidth = 900;
constexpr int kViewHeight = 720;
// The smallest view the window may be made (below it the screens' rows cannot all fit).
constexpr int kMinViewWidth = 420;
constexpr int kMinViewHeight = 320;
constexpr double kFrameSeconds = 1.0 / 60.0;

// The program's window; made and used on the thread that runs the window.
ZVWindowController* sharedWindow = nullptr;
bool windowSystemFailed = false;

ZVWindowController* controllerOf(GLFWwindow* window) {
  return static_cast<ZVWindowController*>(glfwGetWindowUserPointer(window));
}

void logGlfwError(int code, const char* text) {
  std::fprintf(stderr, "Zorvelline Qosh: window system error %d: %s\n", code, text);
}

// Installed before the GUI's GLFW back end, which then calls these first from its own callbacks.
// Each event wakes the window's frames (FramePacing).
void onScroll(GLFWwindow* window, double, double yoffset) {
  // The macOS back end hands every wheel event to the GUI twice (its event monitor and the view
  // both forward it), and the image view's zoom steps are tuned to that doubled value. ImGui 1.86
  // has no input queue that could do the same, so the second delta is added here.
  if (ImGui::GetCurrentContext() != nullptr)
    ImGui::GetIO().MouseWheel += static_cast<float>(yoffset);
  if (ZVWindowController* controller = controllerOf(window)) controller->wake();
}

// Every press and release goes to the window's queue (repeats change no key's state), with the
// modifiers the window system reported with it; the GUI's back end does not see them
// (ReceiveKeys).
void onKey(GLFWwindow* window, int key, int, int action, int mods) {
  if (action == GLFW_REPEAT) return;
  if (ZVWindowController* controller = controllerOf(window))
    controller->keyEvent(key, action == GLFW_PRESS, mods);
}

// The pointer's movements and buttons go to the window's queue as well; the GUI's back end chains
// its button callback in front of this one and reads the pointer itself, once per frame.
void onCursorPos(GLFWwindow* window, double x, double y) {
  if (ZVWindowController* controller = controllerOf(window)) {
    controller->pointerEvents().Moved(static_cast<float>(x), static_cast<float>(y));
    controller->wake();
  }
}

void onMouseButton(GLFWwindow* window, int button, int action, int) {
  if (ZVWindowController* controller = controllerOf(window)) {
    controller->pointerEvents().Button(button, action == GLFW_PRESS);
    controller->wake();
  }
}

void onCursorEnter(GLFWwindow* window, int entered) {
  if (ZVWindowController* controller = controllerOf(window)) {
    controller->pointerEntered(entered != 0);
    controller->wake();
  }
}

void onFocus(GLFWwindow* window, int) {
  if (ZVWindowController* controller = controllerOf(window)) controller->wake();
}

// The window's pixels were lost (uncovered, its frame redrawn by the window system): the next
// frame draws them again, changed or not.
void onRefresh(GLFWwindow* window) {
  if (ZVWindowController* controller = controllerOf(window)) controller->windowNeedsDrawing();
}

void onClose(GLFWwindow* window) {
  if (ZVWindowController* controller = controllerOf(window)) {
    controller->wake();
    controller->windowShouldClose();
  }
}

void onResize(GLFWwindow* window, int, int) {
  if (ZVWindowController* controller = controllerOf(window)) {
    controller->windowDidResize();
    controller->windowNeedsDrawing();
  }
}

void onDrop(GLFWwindow* window, int count, const char** paths) {
  ZVWindowController* controller = controllerOf(window);
  if (controller == nullptr) return;
  controller->wake();
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) list.emplace_back(paths[i]);
  controller->performDragOperation(list);
}

// The engine's cursor requests reach the program's window (SetCursorMac).
void setCursorOnSharedWindow(int kind, bool, float size) {
  ZVWindowController* controller = sharedWindow;
  if (controller == nullptr || kind < kCursorHide || kind > kCursorEraser) return;
  PhotoEngine* engine = controller->engine();
  if (engine == nullptr || engine->initialized != 1) return;
  controller->SetCursorKind(kind, size);
}

}  // namespace

void InstallWindowLayer() { PhotoEngine::startWindow = StartMetalWindow; }

void StartMetalWindow(TGUIWindow** engine, bool) {
  ZVWindowController* window = ZVWindowController::Shared();
  if (window == nullptr) return;
  window->showWindow(engine);
}

ZVWindowController* ZVWindowController::Shared() {
  if (sharedWindow != nullptr || windowSystemFailed) return sharedWindow;
  auto* controller = new ZVWindowController();
  if (!controller->open()) {
    delete controller;
    windowSystemFailed = true;
    return nullptr;
  }
  sharedWindow = controller;
  InstallCursorSetter(setCursorOnSharedWindow);
  return sharedWindow;
}

void ZVWindowController::ShutdownShared() {
  InstallCursorSetter(nullptr);
  delete sharedWindow;
  sharedWindow = nullptr;
}

std::function<void()>& ZVWindowController::applicationTerminate() {
  static std::function<void()> terminate;
  return terminate;
}

bool ZVWindowController::open() {
  glfwSetErrorCallback(logGlfwError);
  if (!glfwInit()) return false;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The menu bar sits above the view, so the window is taller than the view by its height.
  const int menuBarHeight = 28;
  window_ = glfwCreateWindow(kViewWidth, kViewHeight + menuBarHeight, "Zorvelline Qosh", nullptr,
                             nullptr);
  if (window_ == nullptr) {
    glfwTerminate();
    return false;
  }
  // The smallest view every screen is laid out for (the batch list's strip shrinks to fit it).
  glfwSetWindowSizeLimits(window_, kMinViewWidth, kMinViewHeight + menuBarHeight, GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  glfwSetWindowUserPointer(window_, this);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  installCallbacks();
  return true;
}

ZVWindowController::~ZVWindowController() {
  view_.reset();
  if (window_ != nullptr) {
    glfwMakeContextCurrent(window_);
    textures_.reset();  // deletes GL names: needs the context, so before the window goes
    for (GLFWcursor* cursor : {handOpen_, handClosed_, brush_, eraser_})
      if (cursor != nullptr) glfwDestroyCursor(cursor);
    glfwDestroyWindow(window_);
  }
  glfwTerminate();
}

void ZVWindowController::installCallbacks() {
  glfwSetScrollCallback(window_, onScroll);
  glfwSetKeyCallback(window_, onKey);
  glfwSetCursorEnterCallback(window_, onCursorEnter);
  glfwSetCursorPosCallback(window_, onCursorPos);
  glfwSetMouseButtonCallback(window_, onMouseButton);
  glfwSetWindowCloseCallback(window_, onClose);
  glfwSetWindowSizeCallback(window_, onResize);
  glfwSetDropCallback(window_, onDrop);
  glfwSetWindowFocusCallback(window_, onFocus);
  glfwSetWindowRefreshCallback(window_, onRefresh);
}

PhotoEngine* ZVWindowController::engine() const {
  return engine_ == nullptr ? nullptr : static_cast<PhotoEngine*>(*engine_);
}

void ZVWindowController::showWindow(TGUIWindow** engineReference) {
  PhotoEngine* current =
      engineReference == nullptr ? nullptr : static_cast<PhotoEngine*>(*engineReference);
  if (current == nullptr) return;
  engine_ = engineReference;
  glfwMakeContextCurrent(window_);
  shownTitle_ = current->GetTitle();
  glfwSetWindowTitle(window_, shownTitle_.c_str());

  // The hand cursors, loaded once.
  if (handOpen_ == nullptr) {
    handOpen_ = MakeCursor(LoadHandCursor("HandOpen144"));
    if (handOpen_ == nullptr) std::fprintf(stderr, "image1 nil\n");
  }
  if (handClosed_ == nullptr) {
    handClosed_ = MakeCursor(LoadHandCursor("HandClosed144"));
    if (handClosed_ == nullptr) std::fprintf(stderr, "image2 nil\n");
  }
  mouseInWindow_ = false;
  cursorHidden_ = false;
  glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);

  stopped_ = false;
  view_ = std::make_unique<ViewController>(*this, engine_);
  view_->startIMGUI();

  glfwShowWindow(window_);
  glfwFocusWindow(window_);

  if (current->modal)
    runModal();
  else
    runApplication();

  glfwHideWindow(window_);
  view_.reset();
  engine_ = nullptr;
}

void ZVWindowController::drawOneFrame() {
  const auto start = std::chrono::steady_clock::now();
  if (PhotoEngine* current = engine()) {
    // The title follows the open photograph.
    const std::string title = current->GetTitle();
    if (title != shownTitle_) {
      shownTitle_ = title;
      glfwSetWindowTitle(window_, shownTitle_.c_str());
    }
  }
  view_->draw();
  pacing_.FrameDrawn();
  if (PhotoEngine* current = engine(); current != nullptr && !stopped_) {
    if (current->closing)
      closeOnceStopped();
    else if (current->closeConfirmed)
      windowShouldClose();
  }
  // One frame per display refresh: the software renderer has no refresh to wait for.
  const auto next = start + std::chrono::duration<double>(kFrameSeconds);
  std::this_thread::sleep_until(next);
}

bool ZVWindowController::guiActive() const {
  if (!keys_.Empty() || !pointer_.Empty()) return true;  // events the next frames take
  if (ImGui::GetCurrentContext() == nullptr) return false;
  const ImGuiIO& io = ImGui::GetIO();
  // Held input acts frame by frame: a brush held still paints, a held key repeats or zooms.
  for (bool down : io.MouseDown)
    if (down) return true;
  for (bool down : io.KeysDown)
    if (down) return true;
  // A modal's background dims in over a few frames.
  const float dim = GImGui->DimBgRatio;
  return dim > 0.0f && dim < 1.0f;
}

void ZVWindowController::waitForFrame() {
  glfwPollEvents();
  while (!stopped_) {
    PhotoEngine* current = engine();
    const double now = glfwGetTime();
    const double wait = pacing_.Wait(
        now, current != nullptr ? current->FrameWait() : FramePacing::kForever, guiActive());
    if (wait <= 0.0) return;
    // Nothing changes on the screen until an event comes, or the engine's next change is due.
    if (wait == FramePacing::kForever)
      glfwWaitEvents();
    else
      glfwWaitEventsTimeout(wait);
    if (glfwGetTime() >= now + wait) return;
  }
}

void ZVWindowController::runModal() {
  // The plug-in's window: the miniaturise button stays (GLFW cannot hide it); the session runs
  // until a teardown or the close box stops it.
  while (!stopped_) {
    waitForFrame();
    if (!stopped_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE)) drawOneFrame();
  }
}

void ZVWindowController::runApplication() {
  while (!stopped_) {
    waitForFrame();
    if (!stopped_ && view_->running()) drawOneFrame();
  }
  // A teardown without a close (the engine stopped): the window stays until the user closes it.
  while (!glfwWindowShouldClose(window_)) glfwWaitEvents();
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  // The last window has closed: the application ends here, when it says how.
  if (applicationTerminate()) applicationTerminate()();
}

void ZVWindowController::windowShouldClose() {
  // The window closes once the engine is done (closeOnceStopped), not when the system asks.
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  PhotoEngine* current = engine();
  if (current != nullptr) {
    if (current->closing) return;  // asked again while it stops
    // Over brush work that no save holds the engine asks first; its answer closes the window
    // after a later frame (drawOneFrame).
    if (!current->MayCloseWindow()) return;
    // The work under way is told to stop and not waited for: the frames go on, "Stopping..."
    // over the view, until it has ended.
    current->StopWorkForClosing();
  }
  closeOnceStopped();
}

void ZVWindowController::closeOnceStopped() {
  PhotoEngine* current = engine();
  if (current != nullptr) {
    if (current->WorkUnderWay()) return;
    current->Close();
  }
  stopModalWithCode(kModalStopCode);
  glfwSetWindowShouldClose(window_, GLFW_TRUE);
}

void ZVWindowController::stopModalWithCode(int) { stopped_ = true; }

void ZVWindowController::windowDidResize() {
  // A press that began a resize must not stay down in the GUI. (The GLFW back end reads the
  // buttons' real state every frame, so this only matters within the frame of the resize.)
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  for (bool& down : io.MouseDown) down = false;
}

void ZVWindowController::performDragOperation(const std::vector<std::string>& paths) {
  PhotoEngine* current = engine();
  if (current == nullptr || stopped_ || current->closing || !current->IsDragDropEnabled()) return;
  current->DropFiles(paths);
}

void ZVWindowController::keyEvent(int key, bool down, int mods) {
  keys_.Push(key, down, mods);
  wake();
}

void ZVWindowController::wake() { pacing_.Wake(glfwGetTime()); }

void ZVWindowController::windowNeedsDrawing() {
  if (view_ != nullptr) view_->invalidate();
  wake();
}

void ZVWindowController::ReceiveKeys() {
  // The GUI's GLFW back end chains its key callback in front of ours and writes the key states
  // itself; ours takes its place again, so every key reaches the GUI through the queue.
  keys_.Clear();
  pointer_.Clear();
  glfwSetKeyCallback(window_, onKey);
}

void ZVWindowController::ApplyInputEvents() {
  keys_.Apply(ImGui::GetIO());
  pointer_.Apply(ImGui::GetIO());
}

void ZVWindowController::setCursor(GLFWcursor* cursor) {
  if (cursor == currentCursor_) return;
  currentCursor_ = cursor;
  glfwSetCursor(window_, cursor);
}

void ZVWindowController::pointerEntered(bool inside) { mouseInWindow_ = inside; }

void ZVWindowController::SetCursorKind(int kind, float size) {
  if (!mouseInWindow_) return;
  switch (kind) {
    case kCursorHide:
      if (!cursorHidden_) glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
      cursorHidden_ = true;
      return;
    case kCursorUnhide:
      if (cursorHidden_) glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
      cursorHidden_ = false;
      return;
    default:
      // The frame's last request wins; it is applied once the screens are drawn.
      frameCursorKind_ = kind;
      frameCursorSize_ = size;
      return;
  }
}

void ZVWindowController::ApplyFrameCursor() {
  const int kind = frameCursorKind_;
  frameCursorKind_ = kCursorKindNone;
  if (!mouseInWindow_) return;
  switch (kind) {
    case kCursorHandOpen:
      if (handOpen_ != nullptr) setCursor(handOpen_);
      return;
    case kCursorHandClosed:
      if (handClosed_ != nullptr) setCursor(handClosed_);
      return;
    case kCursorBrush:
    case kCursorEraser: {
      const bool brush = kind == kCursorBrush;
      GLFWcursor*& cursor = brush ? brush_ : eraser_;
      float& madeFor = brush ? brushSize_ : eraserSize_;
      if (cursor == nullptr || madeFor != frameCursorSize_) {
        GLFWcursor* made = MakeCursor(DrawCircleCursor(frameCursorSize_));
        if (made == nullptr) {
          std::fprintf(stderr, brush ? "image3 nil\n" : "image4 nil\n");
        } else {
          if (currentCursor_ == cursor) setCursor(made);
          if (cursor != nullptr) glfwDestroyCursor(cursor);
          cursor = made;
          madeFor = frameCursorSize_;
        }
      }
      if (cursor != nullptr) setCursor(cursor);
      return;
    }
    default:
      // The arrow: asked for, or nothing asked for in this frame (as the platform back end
      // resets the cursor every frame before the screens draw).
      setCursor(nullptr);
      return;
  }
}

float ZVWindowController::DrawMenuBar() {
  PhotoEngine* current = engine();
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, 0.0f), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoNavFocus;
  float height = ImGui::GetFrameHeight();
  if (ImGui::Begin("##ShellMenuBar", nullptr, flags)) {
    if (ImGui::BeginMenuBar()) {
      if (ImGui::BeginMenu("Zorvelline Qosh")) {
        if (ImGui::MenuItem("Check Version")) checkVersion();
        ImGui::Separator();
        if (ImGui::MenuItem(current != nullptr && current->modal ? "Close" : "Quit", "Ctrl+Q"))
          windowShouldClose();
        ImGui::EndMenu();
      }
      if (ImGui::BeginMenu("OpenCL")) {
        // The devices this computer has; the chosen one (used from the next start on) marked.
        const int stored = current != nullptr ? current->storedDevice : -1;
        const size_t count = current != nullptr ? current->deviceNames.size() : 0;
        for (size_t device = 0; device < count; ++device) {
          const std::string label = "Device " + std::to_string(device + 1) + ": " +
                                    current->deviceNames[device] + "##device" +
                                    std::to_string(device);
          if (ImGui::MenuItem(label.c_str(), nullptr, static_cast<int>(device) == stored))
            switchToGPU(static_cast<int>(device));
        }
        if (count == 0) ImGui::MenuItem("No devices", nullptr, false, false);
        ImGui::Separator();
        if (ImGui::MenuItem("Switch OpenCL in the Interface On or Off")) disableGPU();
        ImGui::EndMenu();
      }
      height = ImGui::GetWindowHeight();
      ImGui::EndMenuBar();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  // Ctrl+Q: the menu item's shortcut (ImGui only shows it).
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl && ImGui::IsKeyPressed('Q', false)) windowShouldClose();
  return height;
}

void ZVWindowController::switchToGPU(int index) {
  // The settings file is written after the frame (PostWindowRender).
  if (PhotoEngine* current = engine()) current->RequestAfterFrame(kActionSwitchDevice, index);
}

void ZVWindowController::disableGPU() {
  if (PhotoEngine* current = engine()) current->RequestAfterFrame(kActionToggleOpenCLInterface);
}

void ZVWindowController::checkVersion() {
  if (PhotoEngine* current = engine()) current->CheckVersion(true);
}

namespace {

// Ends the window system when the process exits or the plug-in is unloaded.
struct SharedWindowEnd {
  ~SharedWindowEnd() { ZVWindowController::ShutdownShared(); }
} sharedWindowEnd;

}  // namespace
