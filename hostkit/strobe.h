// hostkit: the light of a show on the camera. A strobe replaces every n-th frame of the
// layer below the effect by black or by one colour; a flash lifts every n-th frame
// towards white. Applied to the host's frames before they are uploaded, like a strobe
// layer or a lighting desk in front of a real camera. No GL here.
#pragma once

#include <cstdint>
#include <vector>

namespace hostkit {

struct Strobe {
  enum class Kind { Black, OneColour, Flash };
  Kind kind = Kind::Black;
  int every = 0;                 // 0: off; frames every-1, 2 every-1, ... are hit
  uint8_t colour[3] = {255, 255, 255};  // OneColour: the colour, opaque
  float flash = 0.6f;            // Flash: share of the way to white, 0..1

  bool hits(int frame) const { return every > 0 && frame >= 0 && frame % every == every - 1; }
  // Changes premultiplied RGBA8 pixels of the given frame when it is hit; true then.
  bool apply(std::vector<uint8_t>& rgba, int frame) const;
};

}  // namespace hostkit
