// The build of the plugin linked into the tool. A file of its own: whatever calls
// these links the whole plugin in, and the smoke host, which loads the library through
// the platform loader only, must not.
#include "host/plugin_entry.h"
#include "tools/common/plugin.h"

namespace toolkit {

void PluginSession::useLinked() {
  library.useInProcess(::host::inProcessPlugMain(), ::host::inProcessSetLogCallback());
  isLinked = true;
  host.installLogCallback();
}

bool PluginSession::load(const std::string& path, std::string* why) {
  if (!path.empty()) return open(path, why);
  useLinked();
  return true;
}

}  // namespace toolkit
