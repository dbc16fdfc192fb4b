// The detection view: the plugin's subject mask and tracked anchors drawn over the
// picture in the window, to tune "Detect", "Threshold", "Color Hue" and "Smoothing".
// It reads the detector of a plugin linked into this process, between frames on the
// GL thread, and never writes to it: FFGL gives a host no way to ask for this, so a
// plugin loaded from a file (--plugin) cannot show it. Owns one GL texture (the mask).
#pragma once

#include <GL/glew.h>

#include <string>

#include "fx/vision/vision_core.h"
#include "imgui.h"

namespace live {

class DetectionView {
 public:
  // Uploads the current mask (gridW x gridH cells) when the detector has one;
  // detectName: the "Detect" option shown in the legend.
  void update(const fx::VisionCore& vision, const std::string& detectName);
  // The mask as a tint over the picture rectangle [min, max] (window pixels), each
  // anchor as a ring with its id and age, and a one-line legend at the bottom.
  void draw(ImDrawList* list, ImVec2 min, ImVec2 max, const fx::VisionCore& vision) const;
  void release();

 private:
  GLuint texture = 0;
  int width = 0, height = 0;  // of the texture; 0 before the first mask
  std::string legend;
};

}  // namespace live
