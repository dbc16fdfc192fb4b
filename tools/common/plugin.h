// The plugin a tool drives as a host does: the build linked into the tool, or another
// build loaded from a file through the platform loader, behind one hostkit::Host with
// the plugin's log hooked; the table of parameters it reports, and values by name
// (params.h) sent to an instance. Calls plugMain on the calling thread only; the
// instance calls want the GL context current, initialise and the table do not.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/host.h"
#include "tools/common/params.h"

namespace toolkit {

class PluginSession {
 public:
  PluginSession() : host(library) {}
  ~PluginSession();  // de-initialises what initialise() started
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // The build linked into this program. Defined in plugin_linked.cpp, which brings the
  // plugin's code along: a tool that only opens files (the smoke host) links without it.
  void useLinked();
  // Another build, through the platform loader; *why is the loader's reason.
  bool open(const std::string& path, std::string* why);
  // An empty path: the linked build; else open(path). Also in plugin_linked.cpp.
  bool load(const std::string& path, std::string* why);
  // Whether the build is the one linked in: only then is an instance an object of
  // this program's own classes, and only then does it follow fx::setClockSource.
  bool linked() const { return isLinked; }

  bool initialise();
  bool deinitialise();  // sent whether or not initialise() ran

  // The table the plugin reports, asked once.
  const std::vector<hostkit::ParamInfo>& parameters();
  // Sends values resolved against parameters() to an instance, in order.
  bool apply(FFInstanceID instance, const std::vector<ParamValue>& values, std::string* error);

  // Whether the plugin logged since the last printNewLog, which prints those lines as
  // "plugin: LINE".
  bool hasNewLog() const;
  void printNewLog(std::FILE* to = stderr);

  hostkit::PluginLibrary library;
  hostkit::Host host;  // on library

 private:
  bool isLinked = false;
  bool initialised = false;
  bool tableRead = false;
  std::vector<hostkit::ParamInfo> table;
  size_t logPrinted = 0;
};

// Sends values resolved against table to an instance, in order; fails at the first
// value the plugin refuses, naming its parameter.
bool applySettings(hostkit::Host& host, FFInstanceID instance, const std::vector<ParamValue>& values,
                   const std::vector<hostkit::ParamInfo>& table, std::string* error);

}  // namespace toolkit
