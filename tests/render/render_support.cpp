/*
 * Runs the render tool as a child process and turns what it leaves behind into values a test can
 * check. runTool goes through the whole path: it starts the tool with stdout and stderr sent to
 * log files, waits for it, then reads the logs back. startTool and waitTool are the two halves of
 * that, for a test that needs to act while the tool runs. Separately, decodeVideo unpacks a
 * finished clip into RGBA pictures, and meanDifference measures how far apart two pictures are.
 */
#include "render/render_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(GLYPHBOX_RENDER_FFMPEG)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace rendertest {

// Blank lines are dropped, so the number of lines counts messages only.
std::vector<std::string> ToolRun::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

std::string toolPath() { return GLYPHBOX_RENDER_TOOL; }

// Returns as soon as the child is started, or -1 if it could not be. The folder must already
// exist, and the caller has to hand the pid to waitTool to reap the child.
pid_t startTool(const std::vector<std::string>& args, const std::string& folder, const std::vector<std::string>& extra) {
  std::vector<std::string> all{toolPath()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of "all", which must stay unchanged until the spawn. The
  // closing null ends the list.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string outFile = folder + "/tool.stdout", errFile = folder + "/tool.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child is built with the same sanitizers: it needs the suppressions of the GL
  // stack's own leaks even when the test's environment does not carry them.
  std::vector<std::string> env;
  bool hasLsan = false;
  // Compares names up to and including the "=", so "A=1" replaces "A=2" but leaves "AB=2" alone.
  // Every extra entry must therefore have the form NAME=value.
  auto replaced = [&extra](const std::string& entry) {
    for (const std::string& x : extra)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (replaced(*e)) continue;
    env.emplace_back(*e);
    hasLsan = hasLsan || env.back().rfind("LSAN_OPTIONS=", 0) == 0;
  }
  env.insert(env.end(), extra.begin(), extra.end());
  if (!hasLsan)
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(GLYPHBOX_SOURCE_DIR) +
                  "/tests/lsan.supp:print_suppressions=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, with 0 for success. It takes argv[0] as a path
  // and does not search PATH.
  int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// Death by signal becomes 128 plus the signal number, as shells report it: an abort (signal 6)
// gives 134.
int waitTool(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  ToolRun run;
  // Outputs of the child go beside the build, not into a test's own folder, so that
  // "no file left behind" checks see only what the tool wrote.
  // ctest runs tests in parallel: one log folder per test.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "render";
  // Parameterised tests have slashes in their names, which would make nested folders: "A/B.C/0"
  // becomes "A_B.C_0".
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string logs = std::string(GLYPHBOX_BINARY_DIR) + "/test-render-logs/" + name;
  fs::create_directories(logs);
  pid_t pid = startTool(args, logs, env);
  if (pid < 0) return run;
  // The logs are complete only once the child has ended, so the wait comes before reading them.
  run.exitCode = waitTool(pid);
  run.out = slurp(logs + "/tool.stdout");
  run.err = slurp(logs + "/tool.stderr");
  return run;
}

#if defined(GLYPHBOX_RENDER_FFMPEG)
bool videoSupported() { return true; }

// Keeps every frame in memory, 230400 bytes each at 320x180. "ok" is set only at the end; the
// early returns leave a message in "error" instead.
Video decodeVideo(const std::string& path) {
  Video v;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    v.error = "cannot open " + path;
    return v;
  }
  avformat_find_stream_info(fmt, nullptr);
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    v.error = "no video stream in " + path;
    avformat_close_input(&fmt);
    return v;
  }
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  AVRational rate = av_guess_frame_rate(fmt, fmt->streams[stream], nullptr);
  v.fps = rate.den ? av_q2d(rate) : 0;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  // One packet may yield no frame or several, so this takes frames until the decoder has none
  // ready.
  auto drain = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      v.width = frame->width;
      v.height = frame->height;
      sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      Picture p;
      p.width = frame->width;
      p.height = frame->height;
      p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
      uint8_t* planes[4] = {p.rgba.data(), nullptr, nullptr, nullptr};
      int strides[4] = {p.width * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
      v.frames.push_back(std::move(p));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == stream) avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    drain();
  }
  // A null packet tells the decoder that the input has ended, which releases the frames it still
  // holds back for reordering.
  avcodec_send_packet(dec, nullptr);
  drain();
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  v.ok = true;
  return v;
}
#else
bool videoSupported() { return false; }
Video decodeVideo(const std::string&) { return Video(); }
#endif

// Mean over red, green and blue, 0 to 255; alpha is ignored. A single pixel off by 30 in red alone
// gives 10. Empty pictures or unequal byte counts give 1e9, which fails any upper limit.
double meanDifference(const Picture& a, const Picture& b) {
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1e9;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
  return sum / n;
}

}  // namespace rendertest
