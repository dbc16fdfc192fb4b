// The window's ImGui layer: the side panel (source, beat, view, and the controls of
// ParamPanel in the plugin's groups) and the numbers over the picture. Widgets edit
// the panel model and UiState in place and raise requests; the player acts on them
// after the frame's UI is built. Main thread, inside an ImGui frame.
#pragma once

#include <string>

#include "imgui.h"
#include "tools/glyphbox-live/panel.h"

namespace live {

struct UiState {
  // ---- shown ------------------------------------------------------------------------
  std::string sourceName;   // what plays now
  std::string sourceError;  // why the last requested source is not playing, or empty
  std::string status;       // the latest action's result (saved file, and so on)
  bool detectionAvailable = true;
  std::string detectionNote;  // why not, when it is unavailable
  int beatInBar = 0;
  int width = 0, height = 0;  // processing size
  double fps = 0, pluginCpuMs = 0, pluginGlMs = -1;  // GL time below 0: not measured

  // ---- edited by widgets ------------------------------------------------------------
  std::string filePath;
  std::string cameraDevice;
  bool detection = false;
  bool sendBeat = true;
  float bpm = 120.0f;

  // ---- requests, cleared by the player ----------------------------------------------
  bool openScene = false, openFile = false, openCamera = false;
  bool tap = false, bpmEdited = false, save = false, fullscreen = false;
};

// The panel at the left edge of the window, `width` pixels wide and the window's height.
void drawPanel(UiState& ui, ParamPanel& panel, float width);
// Frame rate and plugin time in the top-right corner of the picture [min, max]; the
// rectangle it covered comes back through boxMin, boxMax.
void drawNumbers(const UiState& ui, ImVec2 min, ImVec2 max, ImVec2* boxMin, ImVec2* boxMax);

}  // namespace live
