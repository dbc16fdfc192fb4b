// Detection view: mask texture and anchor marks, drawn through ImGui's draw lists.
#include "tools/glyphbox-live/detection_view.h"

#include <cstdio>
#include <vector>

namespace live {
namespace {

// Subject cells: translucent cyan, a colour the effect's default palette does not use.
constexpr uint8_t kMaskRgba[4] = {0, 230, 255, 110};
// Rings: new anchors (under half a second) yellow, tracked green, unmatched red.
constexpr ImU32 kNewColour = IM_COL32(255, 230, 0, 255);
constexpr ImU32 kTrackedColour = IM_COL32(60, 255, 90, 255);
constexpr ImU32 kLostColour = IM_COL32(255, 60, 60, 255);
constexpr float kNewAnchorSeconds = 0.5f;

}  // namespace

void DetectionView::update(const fx::VisionCore& vision, const std::string& detectName) {
  const int w = vision.gridW, h = vision.gridH;
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (w <= 0 || h <= 0 || vision.mask.size() < cells) return;
  std::vector<uint8_t> rgba(cells * 4, 0);
  for (size_t i = 0; i < cells; ++i)
    if (vision.mask[i] >= 128)
      for (int k = 0; k < 4; ++k) rgba[i * 4 + k] = kMaskRgba[k];
  if (!texture) glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w != width || h != height) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    width = w;
    height = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  char line[160];
  std::snprintf(line, sizeof(line), "subject %.1f %% of %dx%d cells, %zu anchors\nrings: yellow new, green tracked, red lost",
                100.0 * vision.coverage, w, h, vision.anchors.size());
  legend = detectName.empty() ? std::string(line) : "Detect " + detectName + ": " + line;
}

void DetectionView::draw(ImDrawList* list, ImVec2 min, ImVec2 max, const fx::VisionCore& vision) const {
  // Mask rows are stored top first, as ImGui's texture coordinates count them.
  if (texture && width == vision.gridW && height == vision.gridH)
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), min, max);
  if (vision.frameW > 0 && vision.frameH > 0) {
    const float sx = (max.x - min.x) / static_cast<float>(vision.frameW);
    const float sy = (max.y - min.y) / static_cast<float>(vision.frameH);
    char label[48];
    // Labels that would overlap one already drawn are left out (oldest anchors first,
    // since the list is sorted by id): a dense cluster stays readable.
    std::vector<ImVec4> taken;
    for (const fx::Anchor& a : vision.anchors) {
      const ImVec2 p(min.x + a.x * sx, min.y + a.y * sy);
      const ImU32 colour = a.lost > 0 ? kLostColour : a.age < kNewAnchorSeconds ? kNewColour : kTrackedColour;
      list->AddCircle(p, 4.0f, colour, 12, 1.5f);
      std::snprintf(label, sizeof(label), "%d %.1fs", a.id, static_cast<double>(a.age));
      const ImVec2 size = ImGui::CalcTextSize(label);
      const ImVec4 box(p.x + 5, p.y - 7, p.x + 5 + size.x, p.y - 7 + size.y);
      bool overlaps = false;
      for (const ImVec4& t : taken)
        overlaps = overlaps || (box.x < t.z && t.x < box.z && box.y < t.w && t.y < box.w);
      if (overlaps) continue;
      taken.push_back(box);
      list->AddText(ImVec2(box.x + 1, box.y + 1), IM_COL32(0, 0, 0, 220), label);
      list->AddText(ImVec2(box.x, box.y), colour, label);
    }
  }
  if (!legend.empty()) {
    const ImVec2 size = ImGui::CalcTextSize(legend.c_str());
    const ImVec2 at(min.x + 6, max.y - size.y - 6);
    list->AddRectFilled(ImVec2(at.x - 3, at.y - 2), ImVec2(at.x + size.x + 3, at.y + size.y + 2), IM_COL32(0, 0, 0, 170));
    list->AddText(at, IM_COL32(255, 255, 255, 255), legend.c_str());
  }
}

void DetectionView::release() {
  if (texture) glDeleteTextures(1, &texture);
  texture = 0;
  width = height = 0;
  legend.clear();
}

}  // namespace live
