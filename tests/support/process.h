// Child processes of the tests: a program started with the test's environment (and
// the changes the caller asks for), standard output and error into files, waited for
// with a time limit and killed past it; and a function run in a forked copy of the
// test program. Every test starts its children here, on POSIX (posix_spawn, fork,
// waitpid) in process.cpp alone: the tests that start programs run on Linux only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// How a child ended and what it printed.
struct ProcessRun {
  // Its exit code; 128 + the signal when a signal ended it; -1 when it could not be
  // started or waited for; -2 when it outlived its time and was killed.
  int exitCode = -1;
  std::string out, err;
  std::vector<std::string> outLines() const;  // the non-empty lines
  std::vector<std::string> errLines() const;
};

class Process {
 public:
  // Starts argv[0] (looked up on PATH unless it names a path) with standard input
  // from /dev/null and standard output and error into outputs + ".stdout" and
  // outputs + ".stderr". env: "NAME=VALUE" entries in place of the test's own NAME,
  // a bare "NAME" to leave NAME out. A child built with the sanitizers needs the
  // suppressions of the GL stack's own leaks: it gets them when its environment
  // names no LSAN_OPTIONS.
  Process(const std::vector<std::string>& argv, const std::string& outputs, const std::vector<std::string>& env = {});
  Process(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process& operator=(Process&&) = delete;
  ~Process();  // kills a child still running

  bool started() const { return pid > 0; }
  // signal: SIGINT, SIGTERM, ... (<csignal>).
  void sendSignal(int signal);
  // Waits at most `seconds` for the child to end (then kills it) and reads what it
  // printed. Once only: the child is gone after it.
  ProcessRun wait(double seconds);
  // Asks the child to end (SIGTERM) and waits at most `seconds` before killing it.
  ProcessRun stop(double seconds);
  // The first line of the child's standard output once it is printed whole, without
  // its newline; empty when the child ended or `seconds` passed before.
  std::string firstLine(double seconds);

 private:
  int pid = -1;
  std::string outFile, errFile;
};

// Runs a program to its end, at most `seconds` (see Process).
ProcessRun runProcess(const std::vector<std::string>& argv, const std::string& outputs,
                      const std::vector<std::string>& env = {}, double seconds = 600.0);

// Runs body in a forked copy of this test program, which then leaves through
// std::exit with what body returned (its atexit handlers run); returns the child's
// exit code as ProcessRun::exitCode counts it.
int runForked(const std::function<int()>& body);

}  // namespace testsupport
