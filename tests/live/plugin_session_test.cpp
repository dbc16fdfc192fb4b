// The plugin session the tools share (tools/common/plugin.h): what the plugin logs
// reaches the tool's output once, line by line, however often the tool asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fx/log.h"
#include "tools/common/plugin.h"

namespace {

// What printNewLog prints now.
std::string printed(toolkit::PluginSession& plugin) {
  std::FILE* f = std::tmpfile();
  if (!f) return "(no temporary file)";
  plugin.printNewLog(f);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

TEST(PluginSession, PrintsEachLineOfThePluginsLogOnce) {
  hostkit::clearLog();
  toolkit::PluginSession plugin;
  plugin.useLinked();
  EXPECT_FALSE(plugin.hasNewLog());
  EXPECT_EQ(printed(plugin), "");
  fx::logMessage("Zorvi first %d", 1);
  fx::logMessage("Zorvi second");
  EXPECT_TRUE(plugin.hasNewLog());
  EXPECT_EQ(printed(plugin), "plugin: Zorvi first 1\nplugin: Zorvi second\n");
  EXPECT_FALSE(plugin.hasNewLog());
  EXPECT_EQ(printed(plugin), "") << "a line printed twice";
  fx::logMessage("Zorvi third");
  EXPECT_EQ(printed(plugin), "plugin: Zorvi third\n");
  plugin.library.setLogCallback(nullptr);
  hostkit::clearLog();
}

}  // namespace
