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

}  // namespace fx
