// Live or offline rendering. Live (a plugin loaded by a host) never waits for
// background work inside a frame. Offline (the render tool, tests) waits for what live
// frames skip: the glyph worker at the start of each frame, and the GPU's analysis of
// the frame before the detector runs, so a render depends only on its input frames,
// on any driver. Any thread may read it.
#pragma once

namespace fx {

void setOfflineRendering(bool on);
bool offlineRendering();

}  // namespace fx
