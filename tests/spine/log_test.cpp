// fx::logMessage: printf-style formatting, the cut of long lines, no callback.
#include <string>

#include "fx/log.h"
#include "support/gl_test.h"

namespace {

TEST(Log, LongMessagesAreCutAt1023Characters) {
  testsupport::LogCatcher log;
  std::string longText(5000, 'x');
  fx::logMessage("Zorvi %s", longText.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].size(), 1023u);
  // Six characters of "Zorvi " plus the first x: the cut drops the tail.
  EXPECT_EQ(log.lines()[0].substr(0, 7), "Zorvi x");
}

TEST(Log, FormatsPrintfStyleWithoutANewline) {
  testsupport::LogCatcher log;
  fx::logMessage("Zorvi GL error 0x%x at %s", 0x502u, "text atlas");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi GL error 0x502 at text atlas");
  fx::logMessage(nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Log, NothingHappensWithoutACallback) {
  {
    testsupport::LogCatcher log;
    fx::setLogCallback(nullptr);
    fx::logMessage("Zorvi dropped");
    EXPECT_TRUE(log.lines().empty());
  }
}

}  // namespace
