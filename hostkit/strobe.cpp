// hostkit: strobes and flashes on the host's frames (see strobe.h).
#include "hostkit/strobe.h"

#include <algorithm>
#include <cmath>

namespace hostkit {

bool Strobe::apply(std::vector<uint8_t>& rgba, int frame) const {
  if (!hits(frame)) return false;
  const float lift = std::clamp(flash, 0.0f, 1.0f);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    uint8_t* p = &rgba[i];
    switch (kind) {
      case Kind::Black:
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
        break;
      case Kind::OneColour:
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        p[3] = 255;
        break;
      case Kind::Flash:
        // Premultiplied: white at this pixel's alpha is (a, a, a).
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(p[c] + (p[3] - p[c]) * lift));
        break;
    }
  }
  return true;
}

}  // namespace hostkit
