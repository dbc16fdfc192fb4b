// glyphbox-live: plays the effect live in a window (GLFW) with a panel (Dear ImGui),
// driving the plugin only through plugMain as a host does (hostkit::Host) on the
// window's own GL context. One thread: events, source, plugin frame, window, panel.
// The plugin draws into the host's framebuffer; that is blitted into the window and
// the panel, the numbers and the detection view are drawn over it.
//
// Sections: clock, player, window, frame, main.
#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/imgui_impl_glfw.h"
#include "backends/imgui_impl_opengl3.h"
#include "effect/glyphbox.h"
#include "hostkit/host.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "tools/common/frame_clock.h"
#include "tools/common/frames.h"
#include "tools/common/params.h"
#include "tools/common/plugin.h"
#include "tools/glyphbox-live/detection_view.h"
#include "tools/glyphbox-live/live_source.h"
#include "tools/glyphbox-live/options.h"
#include "tools/glyphbox-live/panel.h"
#include "tools/glyphbox-live/panel_ui.h"
#include "tools/glyphbox-live/tempo.h"

namespace live {
namespace {

// ---- clock --------------------------------------------------------------------------
// Screenshot runs step the clock by a fixed 1/30 s per frame; other runs follow the
// wall clock, which also times the numbers and the frame cap.
constexpr double kStepFps = 30.0;
using toolkit::wallSeconds;

constexpr float kPanelWidth = 340.0f;
constexpr double kNumbersInterval = 0.5;  // seconds between updates of the numbers
// Also the number of frames a result may take to arrive before its slot is wanted again.
constexpr int kTimerQueries = 4;          // GL time is read a few frames late, never waited for

int fail(const std::string& message) {
  std::fprintf(stderr, "glyphbox-live: %s\n", message.c_str());
  return 1;
}

// GLFW's callbacks only queue these; frame() carries them out after polling, outside any callback.
enum class Action { Burst, Tap, TogglePanel, ToggleFullscreen, LeaveFullscreen, Save, ToggleDetection, Quit };

// ---- player -------------------------------------------------------------------------

class Player {
 public:
  Player(const Options& options, toolkit::PluginSession& plugin)
      : o(options),
        plugin(plugin),
        host(plugin.host),
        inProcess(plugin.linked()),
        stepMode(!options.screenshot.empty()),
        clock(kStepFps),
        tempo(options.bpm) {}
  ~Player() { shutdown(); }

  int run(const std::vector<toolkit::ParamValue>& settings);

  // From GLFW's callbacks.
  void queue(Action a) { actions.push_back(a); }
  void queueDrop(const std::string& path) { drops.push_back(path); }

 private:
  bool openWindow(int pictureW, int pictureH, std::string* error);
  bool startPlugin(const std::vector<toolkit::ParamValue>& settings, std::string* error);
  bool frame();  // false: stop
  void handleAction(Action a);
  void handleRequests();
  void openSource(const SourceSpec& request);
  void toggleFullscreen();
  void saveOutput();
  bool saveWindow(const std::string& path, std::string* error);
  void drawWindow();
  void runPlugin(double now);
  void updateNumbers(double cpuSeconds);
  void pollTimers();
  const fx::VisionCore* vision() const;
  double clockNow() const;
  void shutdown();
  void say(const std::string& line);

  const Options& o;
  toolkit::PluginSession& plugin;
  hostkit::Host& host;
  const bool inProcess;
  const bool stepMode;
  toolkit::FrameClock clock;  // screenshot runs

  GLFWwindow* window = nullptr;
  bool imguiStarted = false;
  FFInstanceID instance = nullptr;
  hostkit::InputTexture input;
  hostkit::OutputTarget output;
  LiveSource source;
  ParamPanel panel;
  TapTempo tempo;
  UiState ui;
  DetectionView detectionView;
  bool panelVisible = true;
  bool fullscreen = false;
  bool saveRequested = false;  // S: saved once the coming frame is drawn, never a frame not yet rendered
  int windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;
  std::vector<Action> actions;
  std::vector<std::string> drops;

  // Frames completed so far. It drives the step clock, the choice of timer slot and the --frames
  // limit, so it advances once per frame, after the drawing.
  int64_t frameIndex = 0;
  double startSeconds = 0.0;
  // Layout of the latest frame, window pixels.
  ImVec2 pictureMin, pictureMax, numbersMin, numbersMax;

  // Numbers: sums since the last update.
  double numbersSince = 0.0, cpuSum = 0.0, glSum = 0.0;
  int64_t framesSince = 0, glCount = 0;
  // Not reset with the sums above: run() divides it by all frames for the closing line.
  double totalCpu = 0.0;
  GLuint timers[kTimerQueries] = {0, 0, 0, 0};
  // True from the end of a query until its result has been collected; a slot in that state must
  // not be begun again.
  bool timerPending[kTimerQueries] = {false, false, false, false};
};

double Player::clockNow() const {
  if (stepMode) return clock.timeOf(frameIndex);
  return wallSeconds() - startSeconds;
}

void Player::say(const std::string& line) {
  std::printf("frame %lld: %s\n", static_cast<long long>(frameIndex), line.c_str());
  std::fflush(stdout);
}

const fx::VisionCore* Player::vision() const {
  // Only a plugin linked into this program is known to be a Glyphbox of this build.
  if (!inProcess || !instance) return nullptr;
  const auto* effect = dynamic_cast<const glyphbox::Glyphbox*>(static_cast<const ffgl::CFFGLPlugin*>(instance));
  return effect ? &effect->analyzer() : nullptr;
}

// ---- window -------------------------------------------------------------------------

extern "C" void onGlfwError(int code, const char* text) {
  std::fprintf(stderr, "glyphbox-live: GLFW error %d: %s\n", code, text ? text : "");
}

Player* playerOf(GLFWwindow* w) { return static_cast<Player*>(glfwGetWindowUserPointer(w)); }

// Letters arrive as characters, so the keys follow the keyboard's layout. Nothing
// reaches the player while a text field has the keyboard.
void onChar(GLFWwindow* w, unsigned int c) {
  // The context is checked because this callback is installed before ImGui's context is created.
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
  Player* p = playerOf(w);
  switch (c) {
    case ' ': p->queue(Action::Burst); break;
    case 't': case 'T': p->queue(Action::Tap); break;
    case 'h': case 'H': p->queue(Action::TogglePanel); break;
    case 'f': case 'F': p->queue(Action::ToggleFullscreen); break;
    case 's': case 'S': p->queue(Action::Save); break;
    case 'd': case 'D': p->queue(Action::ToggleDetection); break;
    default: break;
  }
}

void onKey(GLFWwindow* w, int key, int, int action, int mods) {
  if (action != GLFW_PRESS) return;
  Player* p = playerOf(w);
  // Tested before the text-field check below, so Ctrl+Q quits even while someone is typing in the
  // panel.
  if (key == GLFW_KEY_Q && (mods & GLFW_MOD_CONTROL)) p->queue(Action::Quit);
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
  if (key == GLFW_KEY_ESCAPE) p->queue(Action::LeaveFullscreen);
  if (key == GLFW_KEY_F11) p->queue(Action::ToggleFullscreen);
}

void onDrop(GLFWwindow* w, int count, const char** paths) {
  // Of several files dropped together only the first is used.
  if (count > 0 && paths[0]) playerOf(w)->queueDrop(paths[0]);
}

bool Player::openWindow(int pictureW, int pictureH, std::string* error) {
  // Installed before glfwInit so that the reason for a failed start is printed too.
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    *error = "cannot start GLFW: no display? (glyphbox-live needs a desktop, or Xvfb on a machine without one)";
    return false;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // The window starts at the picture's size plus the panel, within the screen.
  int w = static_cast<int>(kPanelWidth) + pictureW, h = std::max(pictureH, 360);
  if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(m)) {
      // A 1280x720 picture asks for 340 + 1280 = 1620 by 720. On a screen 1366 wide the window is
      // cut to 1366, and drawWindow shrinks the picture to the space left beside the panel.
      w = std::min(w, mode->width);
      h = std::min(h, mode->height);
    }
  }
  window = glfwCreateWindow(w, h, "glyphbox-live", nullptr, nullptr);
  if (!window) {
    *error = "cannot open a window with an OpenGL 4.1 core context";
    return false;
  }
  // Must precede the callbacks below, which find the player through this pointer.
  glfwSetWindowUserPointer(window, this);
  glfwMakeContextCurrent(window);
  // Step mode does not wait for the display, since its clock does not follow real time.
  glfwSwapInterval(stepMode ? 0 : 1);
  glewExperimental = GL_TRUE;
  // glewInit can report an error, for instance where there is no GLX display, although the entry
  // points were loaded. So the start fails only if a basic function is missing as well.
  if (glewInit() != GLEW_OK && glCreateShader == nullptr) {
    *error = "cannot load the OpenGL entry points";
    return false;
  }
  // GLEW can leave a GL error behind in a core context; reading it here keeps it from being blamed
  // on a later call.
  glGetError();
  // Ours first: ImGui's backend calls them before its own.
  glfwSetCharCallback(window, onChar);
  glfwSetKeyCallback(window, onKey);
  glfwSetDropCallback(window, onDrop);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no layout file: every start looks the same
  // FreeType builds the panel's font: ImGui's stb_truetype builder would call the
  // plugin's own copy of stb_truetype, linked into this program, against the
  // system's stb_rect_pack, and the two disagree on the packer's layout.
  ImGui::GetIO().Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 410 core");
  // Tells shutdown() that there are backends and a context to take down; a start that failed
  // earlier leaves it false.
  imguiStarted = true;
  glGenQueries(kTimerQueries, timers);
  if (o.fullscreen) toggleFullscreen();
  return true;
}

void Player::toggleFullscreen() {
  if (!fullscreen) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) {
      ui.status = "no monitor to go full screen on";
      return;
    }
    // Position and size are noted before the switch, since they are what the way back to a window
    // restores.
    glfwGetWindowPos(window, &windowedX, &windowedY);
    glfwGetWindowSize(window, &windowedW, &windowedH);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    fullscreen = true;
  } else {
    glfwSetWindowMonitor(window, nullptr, windowedX, windowedY, windowedW, windowedH, 0);
    fullscreen = false;
  }
}

// ---- frame --------------------------------------------------------------------------

bool Player::startPlugin(const std::vector<toolkit::ParamValue>& settings, std::string* error) {
  // Screenshots follow the step clock and wait for the glyph worker each frame, so
  // the same keys give the same picture.
  if (stepMode && inProcess) clock.attach();
  const int w = source.width(), h = source.height();
  instance = host.instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  plugin.printNewLog();
  if (!instance) {
    *error = "the plugin could not be instantiated at " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  if (!plugin.apply(instance, settings, error)) return false;
  panel.build(plugin.parameters());
  panel.readBack(host, instance);
  if (!output.ensure(w, h)) {
    *error = "cannot create the output framebuffer";
    return false;
  }
  ui.width = w;
  ui.height = h;
  ui.detectionAvailable = vision() != nullptr;
  if (!ui.detectionAvailable)
    ui.detectionNote = "Unavailable with --plugin: the view reads the detector of the plugin linked into this "
                       "program, which FFGL does not show to a host.";
  ui.detection = o.detection && ui.detectionAvailable;
  panelVisible = !o.hidePanel;
  return true;
}

void Player::openSource(const SourceSpec& request) {
  std::string error;
  // Even when this fails a source is in place, because LiveSource puts the scene there; only the
  // error text and the name shown differ.
  if (source.open(request, ui.width, ui.height, &error)) {
    ui.sourceError.clear();
    say("playing " + source.describe());
  } else {
    ui.sourceError = error + "; playing the scene instead";
    std::fprintf(stderr, "glyphbox-live: %s\n", ui.sourceError.c_str());
  }
  ui.sourceName = source.describe();
}

void Player::handleAction(Action a) {
  switch (a) {
    case Action::Burst: {
      // Looks for a control named "Burst" first and otherwise takes the first event control, so
      // the key also works with a plugin that names its event differently.
      int burst = panel.find("Burst");
      for (size_t i = 0; burst < 0 && i < panel.controls().size(); ++i)
        if (panel.controls()[i].kind == ControlKind::Event) burst = static_cast<int>(i);
      if (burst < 0) {
        ui.status = "the plugin has no event to fire";
        return;
      }
      panel.fire(static_cast<size_t>(burst));
      say(panel.controls()[static_cast<size_t>(burst)].label);
      return;
    }
    case Action::Tap: {
      // Taps are timed on the same clock that runPlugin later passes to barPhase, so the phase
      // sent to the plugin lines up with them.
      tempo.tap(clockNow());
      ui.bpm = static_cast<float>(tempo.bpm());
      // Without --bpm the plugin gets no beat from this tool until the first tap turns it on here.
      ui.sendBeat = true;
      char line[64];
      std::snprintf(line, sizeof(line), "tap %d, %.1f BPM", tempo.tapsInRun(), tempo.bpm());
      say(line);
      return;
    }
    case Action::TogglePanel:
      panelVisible = !panelVisible;
      say(panelVisible ? "panel shown" : "panel hidden");
      return;
    case Action::ToggleFullscreen:
      toggleFullscreen();
      say(fullscreen ? "full screen" : "windowed");
      return;
    case Action::LeaveFullscreen:
      // Escape does nothing in a window: it neither enters full screen nor quits.
      if (fullscreen) toggleFullscreen();
      return;
    case Action::Save: saveRequested = true; return;
    case Action::ToggleDetection:
      if (!ui.detectionAvailable) {
        say("detection view unavailable: " + ui.detectionNote);
        return;
      }
      ui.detection = !ui.detection;
      say(ui.detection ? "detection view on" : "detection view off");
      return;
    case Action::Quit: glfwSetWindowShouldClose(window, GLFW_TRUE); return;
  }
}

// Carries out what the panel's widgets asked for while it was drawn. It runs after drawWindow, so
// sources and window mode do not change in the middle of an ImGui frame. A save asked for here is
// written after the next plugin frame.
void Player::handleRequests() {
  if (ui.openScene) openSource(SourceSpec{});
  if (ui.openFile) openSource(SourceSpec{SourceSpec::Kind::File, ui.filePath});
  if (ui.openCamera) openSource(SourceSpec{SourceSpec::Kind::Camera, ui.cameraDevice});
  if (ui.tap) handleAction(Action::Tap);
  if (ui.bpmEdited) {
    tempo.setBpm(ui.bpm, clockNow());
    // Written back so that the panel shows the tempo actually in use, whatever setBpm made of the
    // number typed.
    ui.bpm = static_cast<float>(tempo.bpm());
  }
  if (ui.save) handleAction(Action::Save);
  if (ui.fullscreen) handleAction(Action::ToggleFullscreen);
  // Cleared together so that one click acts once; a flag left set would reopen its source on every
  // frame.
  ui.openScene = ui.openFile = ui.openCamera = ui.tap = ui.bpmEdited = ui.save = ui.fullscreen = false;
}

// The plugin's output as it would reach a host, saved under the next free number.
void Player::saveOutput() {
  // The overloads that take an error_code report through it instead of throwing on, say, an
  // unreadable folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(o.saveDir, ec)) {
    ui.status = "cannot save: the folder '" + o.saveDir + "' does not exist";
    say(ui.status);
    return;
  }
  std::string path;
  // Takes the lowest free number, so gaps are filled: with 0001 and 0003 present the next file is
  // 0002.
  for (int n = 1; n < 100000; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "glyphbox-live-%04d.png", n);
    path = (std::filesystem::path(o.saveDir) / name).string();
    if (!std::filesystem::exists(path, ec)) break;
  }
  toolkit::Image image;
  image.width = output.width;
  image.height = output.height;
  image.rgba = output.read();
  std::string error;
  ui.status = toolkit::writePngFile(path, image, false, &error) ? "saved " + path : error;
  say(ui.status);
}

// Reads the back buffer, so it has to run after drawWindow and before glfwSwapBuffers, which
// leaves that buffer's contents undefined.
bool Player::saveWindow(const std::string& path, std::string* error) {
  // Framebuffer pixels, not window units; on a scaled display the two differ.
  int w = 0, h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  toolkit::Image image;
  image.allocate(w, h);
  // GL delivers the bottom row first and the image wants the top row first: with h = 720, image
  // row 0 is copied from raw row 719.
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::copy_n(&raw[static_cast<size_t>(h - 1 - y) * row], row, &image.rgba[static_cast<size_t>(y) * row]);
  // What the window shows is opaque, whatever alpha the drawing left behind.
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return toolkit::writePngFile(path, image, true, error);
}

// Collects the results that are ready and skips the rest, because asking for an unfinished one
// would stall until the GPU caught up. A result may therefore count towards a later interval than
// its frame, which is why glCount is kept apart from framesSince.
void Player::pollTimers() {
  for (int i = 0; i < kTimerQueries; ++i) {
    if (!timerPending[i]) continue;
    GLint ready = 0;
    glGetQueryObjectiv(timers[i], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(timers[i], GL_QUERY_RESULT, &ns);
    glSum += static_cast<double>(ns) * 1e-9;
    ++glCount;
    timerPending[i] = false;
  }
}

void Player::runPlugin(double now) {
  const toolkit::Image* picture = nullptr;
  bool fresh = false;
  std::string error;
  if (!source.frame(now, &picture, &fresh, &error)) {
    ui.sourceError = error + "; playing the scene instead";
    ui.sourceName = source.describe();
    std::fprintf(stderr, "glyphbox-live: %s\n", ui.sourceError.c_str());
    source.frame(now, &picture, &fresh, &error);
  }
  if (fresh)
    input.upload(picture->rgba.data(), static_cast<uint32_t>(picture->width), static_cast<uint32_t>(picture->height));

  host.setTime(instance, now);
  if (ui.sendBeat) host.setBeat(instance, static_cast<float>(tempo.bpm()), static_cast<float>(tempo.barPhase(now)));
  ui.beatInBar = tempo.beatInBar(now);
  if (!panel.send(host, instance)) ui.status = "the plugin refused a value";
  output.clear(0, 0, 0, 0);

  const int slot = static_cast<int>(frameIndex % kTimerQueries);
  const bool timed = !timerPending[slot];
  if (timed) glBeginQuery(GL_TIME_ELAPSED, timers[slot]);
  if (stepMode) clock.seek(frameIndex);
  const double t0 = wallSeconds();
  host.process(instance, &input, output);
  // Screenshot runs wait for the GPU, so the plugin's readbacks land at the same frame
  // every run.
  if (stepMode) glFinish();
  const double cpu = wallSeconds() - t0;
  if (timed) {
    glEndQuery(GL_TIME_ELAPSED);
    timerPending[slot] = true;
  }
  plugin.printNewLog();
  updateNumbers(cpu);
}

void Player::updateNumbers(double cpuSeconds) {
  pollTimers();
  cpuSum += cpuSeconds;
  totalCpu += cpuSeconds;
  ++framesSince;
  const double wall = wallSeconds();
  // Zero marks the first call, which only opens the interval.
  if (numbersSince == 0.0) numbersSince = wall;
  if (wall - numbersSince < kNumbersInterval) return;
  // Averages over the interval: 30 frames in 0.5 s show as 60 fps. The GL figure is divided by the
  // number of results that arrived, and -1 stands for none.
  ui.fps = static_cast<double>(framesSince) / (wall - numbersSince);
  ui.pluginCpuMs = 1000.0 * cpuSum / static_cast<double>(framesSince);
  ui.pluginGlMs = glCount > 0 ? 1000.0 * glSum / static_cast<double>(glCount) : -1.0;
  numbersSince = wall;
  cpuSum = glSum = 0.0;
  framesSince = glCount = 0;
}

// The picture fills the window beside the panel (or all of it), keeping its aspect.
void Player::drawWindow() {
  int winW = 0, winH = 0, fbW = 0, fbH = 0;
  glfwGetWindowSize(window, &winW, &winH);
  glfwGetFramebufferSize(window, &fbW, &fbH);
  const float left = panelVisible ? kPanelWidth : 0.0f;
  const float areaW = std::max(1.0f, static_cast<float>(winW) - left), areaH = std::max(1.0f, static_cast<float>(winH));
  // The smaller ratio wins, so the whole picture fits. With the panel shown in a 1366x720 window,
  // a 1280x720 output has 1026x720 to fill: the scale is about 0.80, the picture about 1026x577,
  // with some 71 units free above and below.
  const float scale = std::min(areaW / static_cast<float>(output.width), areaH / static_cast<float>(output.height));
  const float picW = output.width * scale, picH = output.height * scale;
  pictureMin = ImVec2(left + (areaW - picW) * 0.5f, (areaH - picH) * 0.5f);
  pictureMax = ImVec2(pictureMin.x + picW, pictureMin.y + picH);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, fbW, fbH);
  // The scissor test would clip both the clear and the blit below if the plugin had left it on.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Premultiplied output copied as it is: the picture over black. GL counts rows from
  // the bottom, the layout from the top.
  const float sx = winW > 0 ? static_cast<float>(fbW) / winW : 1.0f, sy = winH > 0 ? static_cast<float>(fbH) / winH : 1.0f;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, output.fbo);
  glBlitFramebuffer(0, 0, output.width, output.height, static_cast<GLint>(pictureMin.x * sx),
                    static_cast<GLint>(fbH - pictureMax.y * sy), static_cast<GLint>(pictureMax.x * sx),
                    static_cast<GLint>(fbH - pictureMin.y * sy), GL_COLOR_BUFFER_BIT,
                    scale == 1.0f ? GL_NEAREST : GL_LINEAR);
  // The blit left output.fbo bound for reading. Binding both targets back lets ImGui draw into the
  // window.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  if (panelVisible) drawPanel(ui, panel, kPanelWidth);
  if (ui.detection) {
    if (const fx::VisionCore* v = vision()) {
      const int detect = panel.find("Detect");
      std::string detectName;
      if (detect >= 0) {
        const Control& c = panel.controls()[static_cast<size_t>(detect)];
        const int e = panel.selectedOption(c);
        if (e >= 0) detectName = c.optionNames[static_cast<size_t>(e)];
      }
      detectionView.update(*v, detectName);
      // The background list lies above the blitted picture but below ImGui's windows, so the marks
      // do not cover the panel.
      detectionView.draw(ImGui::GetBackgroundDrawList(), pictureMin, pictureMax, *v);
    }
  }
  // With the panel hidden no numbers are drawn, and the screenshot line then reports an empty
  // rectangle for them.
  numbersMin = numbersMax = ImVec2(0, 0);
  if (panelVisible) drawNumbers(ui, pictureMin, pictureMax, &numbersMin, &numbersMax);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

bool Player::frame() {
  glfwPollEvents();
  if (glfwWindowShouldClose(window)) return false;
  std::vector<Action> pending;
  pending.swap(actions);
  for (Action a : pending) handleAction(a);
  for (const std::string& path : drops) {
    ui.filePath = path;
    openSource(parseSourceSpec(path));
  }
  drops.clear();

  const double frameStart = wallSeconds();
  const double now = clockNow();
  runPlugin(now);
  if (saveRequested) saveOutput();
  saveRequested = false;
  drawWindow();
  handleRequests();
  ++frameIndex;

  if (o.frames > 0 && frameIndex >= o.frames) {
    if (!o.screenshot.empty()) {
      std::string error;
      if (!saveWindow(o.screenshot, &error)) {
        std::fprintf(stderr, "glyphbox-live: %s\n", error.c_str());
        return false;
      }
      int w = 0, h = 0;
      glfwGetWindowSize(window, &w, &h);
      std::printf("screenshot %s: window %dx%d, picture %.0f,%.0f %.0fx%.0f, numbers %.0f,%.0f %.0fx%.0f, panel %s\n",
                  o.screenshot.c_str(), w, h, pictureMin.x, pictureMin.y, pictureMax.x - pictureMin.x,
                  pictureMax.y - pictureMin.y, numbersMin.x, numbersMin.y, numbersMax.x - numbersMin.x,
                  numbersMax.y - numbersMin.y, panelVisible ? "shown" : "hidden");
    }
    glfwSwapBuffers(window);
    return false;
  }
  glfwSwapBuffers(window);
  // Hold the frame rate to --max-fps where the display does not. Step mode too: its
  // clock does not follow the wall, but keys typed into it must arrive while it plays,
  // however fast the machine renders.
  const double next = frameStart + 1.0 / o.maxFps;
  const double left = next - wallSeconds();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  return true;
}

int Player::run(const std::vector<toolkit::ParamValue>& settings) {
  // The source first: its size is the processing size unless --size says otherwise.
  const SourceSpec request = parseSourceSpec(o.input);
  std::string error;
  if (!source.open(request, o.width, o.height, &error)) {
    ui.sourceError = error + "; playing the scene instead";
    std::fprintf(stderr, "glyphbox-live: %s\n", ui.sourceError.c_str());
  }
  ui.sourceName = source.describe();
  ui.filePath = request.kind == SourceSpec::Kind::File ? request.path : std::string();
  ui.cameraDevice = request.kind == SourceSpec::Kind::Camera ? request.path : defaultCamera();
  ui.bpm = static_cast<float>(tempo.bpm());
  ui.sendBeat = o.bpm > 0;

  if (!openWindow(source.width(), source.height(), &error)) return fail(error);
  if (!startPlugin(settings, &error)) return fail(error);
  say("playing " + source.describe() + " at " + std::to_string(ui.width) + "x" + std::to_string(ui.height) +
      (inProcess ? "" : " (plugin " + o.pluginPath + ")"));
  startSeconds = wallSeconds();
  const double start = startSeconds;
  while (frame()) {
  }
  const double seconds = wallSeconds() - start;
  if (frameIndex > 0) {
    std::printf("%lld frames in %.1f s: %.1f fps, plugin %.2f ms CPU per frame\n", static_cast<long long>(frameIndex),
                seconds, static_cast<double>(frameIndex) / seconds, 1000.0 * totalCpu / static_cast<double>(frameIndex));
  }
  return 0;
}

void Player::shutdown() {
  if (window) glfwMakeContextCurrent(window);
  if (instance) host.deinstantiate(instance);
  instance = nullptr;
  input.release();
  output.release();
  detectionView.release();
  if (window && timers[0]) glDeleteQueries(kTimerQueries, timers);
  timers[0] = 0;
  if (imguiStarted) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    imguiStarted = false;
  }
  if (window) glfwDestroyWindow(window);
  window = nullptr;
  glfwTerminate();
  clock.detach();
}

}  // namespace
}  // namespace live

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  live::Options o;
  std::string error;
  if (!live::parseCommandLine(argc, argv, &o, &error)) {
    std::fprintf(stderr, "glyphbox-live: %s\n", error.c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(live::usageText().c_str(), stdout);
    return 0;
  }
  toolkit::PluginSession plugin;
  if (!plugin.load(o.pluginPath, &error)) return live::fail("cannot load plugin '" + o.pluginPath + "': " + error);
  if (!plugin.initialise()) {
    plugin.printNewLog();
    return live::fail("the plugin refused to initialise");
  }
  const std::vector<hostkit::ParamInfo>& table = plugin.parameters();
  std::vector<toolkit::ParamValue> settings;
  if (o.listParams) {
    std::fputs(toolkit::formatParamTable(table).c_str(), stdout);
    return 0;
  }
  if (!toolkit::resolveSettings(table, o.settings, &settings, &error)) return live::fail(error);
  live::Player player(o, plugin);
  return player.run(settings);
}
