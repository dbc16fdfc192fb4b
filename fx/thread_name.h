// Names the calling thread, so that a performer's profiler, debugger or crash report
// shows which of the effect's threads it is (at most 15 characters).
#pragma once

namespace fx {

void nameThisThread(const char* name);

}  // namespace fx
