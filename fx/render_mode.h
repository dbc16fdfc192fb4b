// Live or offline rendering. Live (a plugin loaded by a host) never waits for
// background work inside a frame. Offline (the render tool, tests) waits at the start
// of each frame for the background work live frames skip (the glyph worker), so a
// render depends only on its input frames. Any thread may read it.
#pragma once

namespace fx {

void setOfflineRendering(bool on);
bool offlineRendering();

}  // namespace fx
