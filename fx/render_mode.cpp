// The live/offline switch: one process-wide atomic flag.
#include "fx/render_mode.h"

#include <atomic>

namespace fx {
namespace {
std::atomic<bool> gOffline{false};
}  // namespace

void setOfflineRendering(bool on) { gOffline.store(on, std::memory_order_release); }
bool offlineRendering() { return gOffline.load(std::memory_order_acquire); }

}  // namespace fx
