// The plugin a tool drives, loaded from a file; the linked build is plugin_linked.cpp.
#include "tools/common/plugin.h"

#include <cstdio>

namespace toolkit {

PluginSession::~PluginSession() {
  if (initialised) host.deinitialise();
}

bool PluginSession::open(const std::string& path, std::string* why) {
  isLinked = false;
  if (!library.open(path, why)) return false;
  host.installLogCallback();
  return true;
}

bool PluginSession::initialise() {
  initialised = host.initialise();
  return initialised;
}

bool PluginSession::deinitialise() {
  initialised = false;
  return host.deinitialise();
}

const std::vector<hostkit::ParamInfo>& PluginSession::parameters() {
  if (!tableRead) table = host.parameters();
  tableRead = true;
  return table;
}

bool PluginSession::apply(FFInstanceID instance, const std::vector<ParamValue>& values, std::string* error) {
  return applySettings(host, instance, values, parameters(), error);
}

bool PluginSession::hasNewLog() const { return logPrinted < hostkit::loggedLines().size(); }

void PluginSession::printNewLog(std::FILE* to) {
  const std::vector<std::string>& lines = hostkit::loggedLines();
  for (; logPrinted < lines.size(); ++logPrinted) std::fprintf(to, "plugin: %s\n", lines[logPrinted].c_str());
}

bool applySettings(hostkit::Host& host, FFInstanceID instance, const std::vector<ParamValue>& values,
                   const std::vector<hostkit::ParamInfo>& table, std::string* error) {
  for (const ParamValue& v : values) {
    const bool ok =
        v.isText ? host.setText(instance, v.index, v.text.c_str()) : host.setFloat(instance, v.index, v.value);
    if (!ok) {
      *error = "the plugin refused a value for \"" + table[v.index].name + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace toolkit
