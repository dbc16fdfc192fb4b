// Linux: pthread_setname_np on the calling thread.
#include <pthread.h>

#include "fx/thread_name.h"

namespace fx {

// On Linux, a name over 15 bytes leaves the old one.
void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace fx
