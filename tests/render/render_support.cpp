// The render tool tests' helpers (see render_support.h): the tool as a child process,
// its videos decoded through libavformat (nothing decoded in builds without FFmpeg).
#include "render/render_support.h"

#include <cmath>
#include <cstdlib>

#if defined(GLYPHBOX_RENDER_FFMPEG)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

namespace rendertest {

namespace {
// No render of these tests takes that long, even in the sanitizer build.
constexpr double kToolSeconds = 900.0;
}  // namespace

std::string toolPath() { return GLYPHBOX_RENDER_TOOL; }

testsupport::Process startTool(const std::vector<std::string>& args, const std::string& folder,
                               const std::vector<std::string>& env) {
  std::vector<std::string> argv{toolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Process(argv, folder + "/tool", env);
}

ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The tool's own output goes into a folder of its own, not the test's, so that "no
  // file left behind" checks see only what the tool wrote.
  const testsupport::TempDir logs("render-logs");
  return startTool(args, logs.root(), env).wait(kToolSeconds);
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
