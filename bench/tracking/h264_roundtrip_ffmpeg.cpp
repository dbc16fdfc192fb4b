// The x264 round trip through libavcodec: every frame encoded (luma as given, chroma
// flat), the packets kept in memory, then decoded in one thread. x264 with a fixed
// thread count is repeatable, so the same frames give the same decoded bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "bench/tracking/h264_roundtrip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace trackbench {
namespace {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

bool fail(std::string* error, const std::string& what, int code) {
  if (error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    *error = what + ": " + text;
  }
  return false;
}

// Moves every packet the encoder has ready into `out`.
int drainEncoder(AVCodecContext* enc, std::vector<Packet>& out) {
  for (;;) {
    Packet p(av_packet_alloc());
    const int r = avcodec_receive_packet(enc, p.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    out.push_back(std::move(p));
  }
}

// Copies every picture the decoder has ready into `frames` from `next` on.
int drainDecoder(AVCodecContext* dec, AVFrame* picture, std::vector<std::vector<uint8_t>>& frames, size_t& next,
                 int w, int h) {
  for (;;) {
    const int r = avcodec_receive_frame(dec, picture);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    if (next < frames.size() && picture->width == w && picture->height == h) {
      for (int y = 0; y < h; ++y)
        std::memcpy(&frames[next][static_cast<size_t>(y) * w], picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0],
                    static_cast<size_t>(w));
    }
    ++next;
    av_frame_unref(picture);
  }
}

}  // namespace

bool h264Available(std::string* why) {
  if (avcodec_find_encoder_by_name("libx264") && avcodec_find_decoder(AV_CODEC_ID_H264)) return true;
  if (why) *why = "this libavcodec has no libx264 encoder or no H.264 decoder";
  return false;
}

std::string describe(const H264Settings& s) {
  return std::string("libx264 preset ") + s.preset + ", one-pass average " + std::to_string(s.bitRate / 1000) +
         " kbit/s, key frame every " + std::to_string(s.keyInterval) + " frames, yuv420p, " + std::to_string(s.threads) +
         " threads";
}

bool h264RoundTrip(const H264Settings& s, std::vector<std::vector<uint8_t>>& frames, std::string* error,
                   int64_t* bytes) {
  av_log_set_level(AV_LOG_QUIET);
  if (!h264Available(error)) return false;
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  Codec enc(avcodec_alloc_context3(encoder));
  enc->width = s.width;
  enc->height = s.height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, s.fps};
  enc->framerate = AVRational{s.fps, 1};
  enc->bit_rate = s.bitRate;
  enc->gop_size = s.keyInterval;
  enc->thread_count = s.threads;
  av_opt_set(enc->priv_data, "preset", s.preset, 0);
  int r = avcodec_open2(enc.get(), encoder, nullptr);
  if (r < 0) return fail(error, "libx264 did not open", r);

  std::vector<Packet> packets;
  Frame picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = s.width;
  picture->height = s.height;
  if ((r = av_frame_get_buffer(picture.get(), 0)) < 0) return fail(error, "no frame buffer", r);
  for (size_t i = 0; i < frames.size(); ++i) {
    if ((r = av_frame_make_writable(picture.get())) < 0) return fail(error, "frame not writable", r);
    for (int y = 0; y < s.height; ++y)
      std::memcpy(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0],
                  &frames[i][static_cast<size_t>(y) * s.width], static_cast<size_t>(s.width));
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 0; y < s.height / 2; ++y)
        std::memset(picture->data[plane] + static_cast<ptrdiff_t>(y) * picture->linesize[plane], 128,
                    static_cast<size_t>(s.width / 2));
    picture->pts = static_cast<int64_t>(i);
    if ((r = avcodec_send_frame(enc.get(), picture.get())) < 0) return fail(error, "encoding failed", r);
    if ((r = drainEncoder(enc.get(), packets)) < 0) return fail(error, "encoding failed", r);
  }
  if ((r = avcodec_send_frame(enc.get(), nullptr)) < 0 || (r = drainEncoder(enc.get(), packets)) < 0)
    return fail(error, "encoder flush failed", r);

  if (bytes) {
    *bytes = 0;
    for (const Packet& p : packets) *bytes += p->size;
  }

  Codec dec(avcodec_alloc_context3(decoder));
  dec->thread_count = 1;
  if ((r = avcodec_open2(dec.get(), decoder, nullptr)) < 0) return fail(error, "H.264 decoder did not open", r);
  Frame decoded(av_frame_alloc());
  size_t next = 0;
  for (const Packet& p : packets) {
    if ((r = avcodec_send_packet(dec.get(), p.get())) < 0) return fail(error, "decoding failed", r);
    if ((r = drainDecoder(dec.get(), decoded.get(), frames, next, s.width, s.height)) < 0)
      return fail(error, "decoding failed", r);
  }
  if ((r = avcodec_send_packet(dec.get(), nullptr)) < 0 ||
      (r = drainDecoder(dec.get(), decoded.get(), frames, next, s.width, s.height)) < 0)
    return fail(error, "decoder flush failed", r);
  if (next != frames.size()) {
    if (error) *error = "decoded " + std::to_string(next) + " frames of " + std::to_string(frames.size());
    return false;
  }
  return true;
}

}  // namespace trackbench
