// The panel and the numbers, in ImGui.
//
// Sections: controls, panel, numbers.
#include "tools/glyphbox-live/panel_ui.h"

#include <cstdio>

#include "imgui_stdlib.h"

namespace live {
namespace {

// ---- controls -----------------------------------------------------------------------

// One control; a right click puts it back to the plugin's default.
void drawControl(ParamPanel& panel, size_t i) {
  Control& c = panel.controls()[i];
  ImGui::PushID(static_cast<int>(i));
  bool edited = false;
  switch (c.kind) {
    case ControlKind::Slider:
      edited = ImGui::SliderFloat(c.label.c_str(), &c.value[0], c.min, c.max, "%.3f");
      break;
    case ControlKind::Switch: {
      bool on = c.value[0] > 0.5f;
      if (ImGui::Checkbox(c.label.c_str(), &on)) {
        c.value[0] = on ? 1.0f : 0.0f;
        edited = true;
      }
      break;
    }
    case ControlKind::Option: {
      const int selected = panel.selectedOption(c);
      const char* shown = selected >= 0 ? c.optionNames[static_cast<size_t>(selected)].c_str() : "?";
      if (ImGui::BeginCombo(c.label.c_str(), shown)) {
        for (size_t e = 0; e < c.optionNames.size(); ++e) {
          if (ImGui::Selectable(c.optionNames[e].c_str(), static_cast<int>(e) == selected))
            panel.selectOption(i, static_cast<int>(e));
        }
        ImGui::EndCombo();
      }
      break;
    }
    case ControlKind::Color:
      edited = ImGui::ColorEdit3(c.label.c_str(), c.value, ImGuiColorEditFlags_Float);
      break;
    case ControlKind::Text:
      edited = ImGui::InputText(c.label.c_str(), &c.text);
      break;
    case ControlKind::Event: {
      const std::string label = c.label == "Burst" ? c.label + " (space)" : c.label;
      if (ImGui::Button(label.c_str(), ImVec2(-1, 0))) panel.fire(i);
      break;
    }
  }
  if (edited) panel.changed(i);
  if (c.kind != ControlKind::Event && ImGui::IsItemClicked(ImGuiMouseButton_Right)) panel.reset(i);
  ImGui::PopID();
}

void drawBeat(UiState& ui) {
  ImGui::Checkbox("Send beat", &ui.sendBeat);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90);
  if (ImGui::InputFloat("BPM", &ui.bpm, 1.0f, 10.0f, "%.1f", ImGuiInputTextFlags_EnterReturnsTrue)) ui.bpmEdited = true;
  // Catches a field left by Tab or a click elsewhere instead of Enter. It refers to the item just
  // above, so no widget may come between.
  if (ImGui::IsItemDeactivatedAfterEdit()) ui.bpmEdited = true;
  if (ImGui::Button("Tap (T)")) ui.tap = true;
  ImGui::SameLine();
  // The bar's four beats, the current one lit.
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float side = ImGui::GetFrameHeight();
  for (int b = 0; b < 4; ++b) {
    // With a frame height of 20 the squares start 0, 24, 48 and 72 pixels right of the cursor.
    const ImVec2 p0(at.x + b * (side + 4), at.y), p1(p0.x + side, p0.y + side);
    const bool lit = ui.sendBeat && b == ui.beatInBar;
    list->AddRectFilled(p0, p1, lit ? IM_COL32(255, 160, 40, 255) : IM_COL32(70, 70, 80, 255), 3.0f);
  }
  // Draw list shapes take no room in the layout; this reserves it (96 by 20 in the same example),
  // so the next widget lands below the squares.
  ImGui::Dummy(ImVec2(4 * (side + 4), side));
}

void drawSource(UiState& ui) {
  ImGui::TextWrapped("Playing: %s", ui.sourceName.c_str());
  if (!ui.sourceError.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", ui.sourceError.c_str());
  if (ImGui::Button("Scene")) ui.openScene = true;
  // A negative width stops that far from the right edge, leaving 60 pixels for the button on the
  // same line.
  ImGui::SetNextItemWidth(-60);
  if (ImGui::InputTextWithHint("##file", "video or image file", &ui.filePath, ImGuiInputTextFlags_EnterReturnsTrue))
    ui.openFile = true;
  ImGui::SameLine();
  if (ImGui::Button("Open")) ui.openFile = true;
  ImGui::SetNextItemWidth(-60);
  if (ImGui::InputTextWithHint("##camera", "camera device", &ui.cameraDevice, ImGuiInputTextFlags_EnterReturnsTrue))
    ui.openCamera = true;
  ImGui::SameLine();
  if (ImGui::Button("Camera")) ui.openCamera = true;
}

}  // namespace

// ---- panel --------------------------------------------------------------------------

void drawPanel(UiState& ui, ParamPanel& panel, float width) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  // Position and size are set on every frame, so the panel follows the window when it is resized.
  ImGui::SetNextWindowPos(view->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, view->Size.y));
  ImGui::Begin("Zorvi Glyphbox", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::PushItemWidth(-110);
  if (ImGui::CollapsingHeader("Source", ImGuiTreeNodeFlags_DefaultOpen)) drawSource(ui);
  if (ImGui::CollapsingHeader("Beat", ImGuiTreeNodeFlags_DefaultOpen)) drawBeat(ui);
  if (ImGui::CollapsingHeader("View", ImGuiTreeNodeFlags_DefaultOpen)) {
    if (!ui.detectionAvailable) ImGui::BeginDisabled();
    ImGui::Checkbox("Detection view (D)", &ui.detection);
    // Nothing between the two tests changes detectionAvailable, so BeginDisabled and EndDisabled
    // stay paired.
    if (!ui.detectionAvailable) {
      ImGui::EndDisabled();
      ImGui::TextWrapped("%s", ui.detectionNote.c_str());
    }
    if (ImGui::Button("Save PNG (S)")) ui.save = true;
    ImGui::SameLine();
    if (ImGui::Button("Full screen (F)")) ui.fullscreen = true;
    if (!ui.status.empty()) ImGui::TextWrapped("%s", ui.status.c_str());
  }
  for (const ControlGroup& g : panel.groups()) {
    // An empty label would give the header no ID of its own.
    const std::string title = g.name.empty() ? std::string("Other") : g.name;
    if (!ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) continue;
    // i indexes controls() as a whole, not the group, so the IDs that drawControl pushes differ
    // between groups too.
    for (size_t i : g.controls) drawControl(panel, i);
  }
  ImGui::Separator();
  if (ImGui::Button("All to defaults")) panel.resetAll();
  ImGui::TextDisabled("Right click a control: its default");
  ImGui::TextDisabled("H hides this panel");
  ImGui::PopItemWidth();
  ImGui::End();
}

// ---- numbers ------------------------------------------------------------------------

void drawNumbers(const UiState& ui, ImVec2 min, ImVec2 max, ImVec2* boxMin, ImVec2* boxMax) {
  char line[160];
  if (ui.pluginGlMs >= 0)
    std::snprintf(line, sizeof(line), "%.1f fps   plugin %.2f ms CPU, %.2f ms GL   %dx%d", ui.fps, ui.pluginCpuMs,
                  ui.pluginGlMs, ui.width, ui.height);
  else
    std::snprintf(line, sizeof(line), "%.1f fps   plugin %.2f ms CPU   %dx%d", ui.fps, ui.pluginCpuMs, ui.width,
                  ui.height);
  const ImVec2 size = ImGui::CalcTextSize(line);
  const float pad = 4.0f;
  *boxMin = ImVec2(max.x - size.x - 3 * pad, min.y + pad);
  *boxMax = ImVec2(max.x - pad, min.y + size.y + 3 * pad);
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // For text 200 by 13 with max.x = 1000 and min.y = 0, the box runs from (788, 4) to (996, 25):
  // the text plus 4 pixels on each side.
  list->AddRectFilled(*boxMin, *boxMax, IM_COL32(0, 0, 0, 170), 3.0f);
  list->AddText(ImVec2(boxMin->x + pad, boxMin->y + pad), IM_COL32(255, 255, 255, 255), line);
}

}  // namespace live
