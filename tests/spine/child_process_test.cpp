// The tests' child processes (support/process.h), on small shell commands: what the
// child's environment holds, how its end is counted, its first line, and a forked
// copy of the test program. The render, live and exit tests read their verdicts
// through these; a wrong count or a lost environment change would pass them silently.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/process.h"

namespace {

using testsupport::Process;
using testsupport::ProcessRun;
using testsupport::runProcess;

class ChildProcess : public ::testing::Test {
 protected:
  ProcessRun sh(const std::string& script, const std::vector<std::string>& env = {}, double seconds = 30.0) {
    return runProcess({"sh", "-c", script}, dir.path("sh"), env, seconds);
  }
  testsupport::TempDir dir{"spine"};
};

TEST_F(ChildProcess, EnvironmentTakesTheChangesAndTheLeakSuppressions) {
  // GLYPHBOX_TEST (CTest sets it for every test) left out; LSAN_OPTIONS left out too,
  // and the default comes back.
  const ProcessRun run = sh(R"(printf '%s|%s|%s' "$GLYPHBOX_CHILD_PROBE" "${GLYPHBOX_TEST-none}" "$LSAN_OPTIONS")",
                            {"GLYPHBOX_CHILD_PROBE=set for the child", "GLYPHBOX_TEST", "LSAN_OPTIONS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "set for the child|none|suppressions=" GLYPHBOX_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0");
  const ProcessRun kept = sh(R"(printf '%s' "${PATH:+kept}")");
  EXPECT_EQ(kept.out, "kept") << "the test's own environment did not reach the child";
}

TEST_F(ChildProcess, CountsHowTheChildEnded) {
  const struct {
    const char* script;
    double seconds;
    int exitCode;
  } cases[] = {
      {"exit 0", 30.0, 0},
      {"exit 3", 30.0, 3},
      {"kill -TERM $$", 30.0, 128 + SIGTERM},
      {"kill -KILL $$", 30.0, 128 + SIGKILL},
      {"exec sleep 30", 0.2, -2},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sh(c.script, {}, c.seconds).exitCode, c.exitCode) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << c.script << " was waited for too long";
  }
  Process missing({"glyphbox-no-such-program"}, dir.path("missing"));
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(missing.wait(1.0).exitCode, -1);
}

TEST_F(ChildProcess, ReadsWhatItPrintedLineByLineAndItsFirstLineWhileItRuns) {
  const ProcessRun run = sh("echo one; echo; echo two; echo three >&2");
  EXPECT_EQ(run.outLines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(run.errLines(), std::vector<std::string>{"three"});

  Process slow({"sh", "-c", "sleep 0.3; echo ready; echo later; exec sleep 30"}, dir.path("slow"));
  ASSERT_TRUE(slow.started());
  EXPECT_EQ(slow.firstLine(20.0), "ready");
  EXPECT_EQ(slow.stop(10.0).exitCode, 128 + SIGTERM);
  Process quiet({"sh", "-c", "exit 0"}, dir.path("quiet"));
  EXPECT_EQ(quiet.firstLine(20.0), "") << "a child that ended without a line";
}

TEST_F(ChildProcess, ForkedCopyLeavesWithWhatItsBodyReturns) {
  EXPECT_EQ(testsupport::runForked([] { return 7; }), 7);
  EXPECT_EQ(testsupport::runForked([] {
              std::raise(SIGKILL);
              return 0;
            }),
            128 + SIGKILL);
}

}  // namespace
