// Child processes of the tests, on posix_spawn, fork and waitpid.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const std::string& c) { return nameOf(c) == nameOf(entry); });
    if (!changed) env.push_back(entry);
  }
  for (const std::string& c : changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  const bool hasLsan =
      std::any_of(env.begin(), env.end(), [](const std::string& e) { return nameOf(e) == "LSAN_OPTIONS"; });
  if (!hasLsan)
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(GLYPHBOX_SOURCE_DIR) +
                  "/tests/lsan.supp:print_suppressions=0");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the child; past the deadline it is killed first and -2 returned.
int reap(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return exitCodeOf(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Whether the child has ended, leaving it to be reaped.
bool ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

}  // namespace

std::vector<std::string> ProcessRun::outLines() const { return nonEmptyLines(out); }
std::vector<std::string> ProcessRun::errLines() const { return nonEmptyLines(err); }

Process::Process(const std::vector<std::string>& argv, const std::string& outputs, const std::vector<std::string>& env)
    : outFile(outputs + ".stdout"), errFile(outputs + ".stderr") {
  if (argv.empty()) return;
  std::vector<std::string> args = argv, environment = childEnvironment(env);
  std::vector<char*> argp = pointers(args), envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  if (posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) pid = child;
  posix_spawn_file_actions_destroy(&actions);
}

Process::Process(Process&& other) noexcept
    : pid(other.pid), outFile(std::move(other.outFile)), errFile(std::move(other.errFile)) {
  other.pid = -1;
}

Process::~Process() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

void Process::sendSignal(int signal) {
  if (pid > 0) kill(pid, signal);
}

ProcessRun Process::wait(double seconds) {
  ProcessRun run;
  if (pid <= 0) return run;
  run.exitCode = reap(pid, seconds);
  pid = -1;
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  return run;
}

ProcessRun Process::stop(double seconds) {
  sendSignal(SIGTERM);
  return wait(seconds);
}

std::string Process::firstLine(double seconds) {
  if (pid <= 0) return std::string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Asked before the file is read: a child that printed its line and ended at once
    // still has the line found.
    const bool gone = ended(pid);
    const std::string out = readFile(outFile);
    const size_t newline = out.find('\n');
    if (newline != std::string::npos) return out.substr(0, newline);
    if (gone || std::chrono::steady_clock::now() > deadline) return std::string();
    std::this_thread::sleep_for(kPollInterval);
  }
}

ProcessRun runProcess(const std::vector<std::string>& argv, const std::string& outputs,
                      const std::vector<std::string>& env, double seconds) {
  return Process(argv, outputs, env).wait(seconds);
}

int runForked(const std::function<int()>& body) {
  // What this process buffered would otherwise be written by both.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) std::exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return exitCodeOf(status);
}

}  // namespace testsupport
