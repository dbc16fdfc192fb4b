// The frame clock's time source. monotonicSeconds counts seconds since its first call
// in the process on a steady clock; it never goes backwards.
#pragma once

namespace fx {

double monotonicSeconds();

// Replaces the time source for offline rendering and tests in this process (a render
// that follows a clip's own timeline). Null restores the steady clock. A plugin
// loaded by a host never has this called and keeps the steady clock.
using ClockSource = double (*)();
void setClockSource(ClockSource source);

// Offline rendering (the render tool, tests): background work that live frames never
// wait for (the glyph worker) is waited for at the start of each frame instead, so a
// render depends only on its input frames. Off for a plugin loaded by a host.
void setOfflineRendering(bool on);
bool offlineRendering();

}  // namespace fx
