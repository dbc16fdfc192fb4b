// Video in and out through FFmpeg (libavformat, libavcodec, libswscale), and capture
// devices through libavdevice when the build has it. Built only when pkg-config finds
// FFmpeg; media_none.cpp stands in otherwise. FFmpeg's own log is silenced: the tools
// report failures in one line of their own.
//
// Sections: helpers, reading, writing.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "fx/clock.h"

#include "tools/common/frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#if defined(GLYPHBOX_HAVE_AVDEVICE)
#include <libavdevice/avdevice.h>
#endif
}

namespace toolkit {

// ---- helpers ------------------------------------------------------------------------
namespace {

// The text is copied into the returned string, so it outlives the local buffer.
std::string averror(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

// The log level is global to the process, so this also silences FFmpeg for other users of the
// library in the program.
void quietFfmpeg() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace

bool videoSupported() { return true; }

// ---- reading ------------------------------------------------------------------------
namespace {

// How long open waits for a camera's first picture before giving up.
constexpr double kFirstPictureSeconds = 5.0;

// Decodes one picture ahead: current is the one to show, next the one waiting for its time. The
// two frames swap roles instead of being copied. Reading goes forward through the stream, with no
// seeking.
class VideoFile : public FrameSource {
 public:
  // Each of these calls accepts a null pointer, so open can return at any failing step and leave
  // the cleanup to this.
  ~VideoFile() override {
    sws_freeContext(sws);
    av_frame_free(&current);
    av_frame_free(&next);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // device: a capture device's input format (then the source is live), or null for files.
  bool open(const std::string& path, int w, int h, double rate, const AVInputFormat* device, std::string* error) {
    quietFfmpeg();
    name = path;
    live = device != nullptr;
    if (live) {
      // V4L2 opens its file non-blocking only when asked before the open: reads then
      // take what has arrived and never hold up a frame.
      format = avformat_alloc_context();
      if (!format) {
        *error = "out of memory opening '" + path + "'";
        return false;
      }
      format->flags |= AVFMT_FLAG_NONBLOCK;
    }
    // On failure FFmpeg frees the context, even one allocated above, and sets the pointer to null,
    // so the destructor does not free it twice.
    int r = avformat_open_input(&format, path.c_str(), device, nullptr);
    if (r < 0) {
      *error = live ? "cannot open the camera '" + path + "' (" + averror(r) + ")"
                    : "'" + path + "' is neither an image nor a video FFmpeg can read (" + averror(r) + ")";
      return false;
    }
    // The text-art demuxer would happily "play" any text file.
    if (format->iformat && std::string(format->iformat->name) == "tty") {
      *error = "'" + path + "' is neither an image nor a video FFmpeg can read";
      return false;
    }
    // Some formats do not describe their streams in a header; this reads ahead to learn them. The
    // packets it took are buffered and come back from av_read_frame.
    if ((r = avformat_find_stream_info(format, nullptr)) < 0) {
      *error = "cannot read the streams of '" + path + "' (" + averror(r) + ")";
      return false;
    }
    const AVCodec* codec = nullptr;
    // Lets FFmpeg choose the video stream and a decoder for it; the index is later used to drop
    // packets of other streams.
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
      *error = "'" + path + "' has no video stream that FFmpeg can decode";
      return false;
    }
    AVStream* st = format->streams[stream];
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0 ||
        (r = avcodec_open2(decoder, codec, nullptr)) < 0) {
      *error = "cannot open the " + std::string(codec->name) + " decoder for '" + path + "'";
      return false;
    }
    // Seconds per timestamp tick: with a base of 1/90000, timestamp 180000 is 2 seconds.
    timeBase = av_q2d(st->time_base);
    AVRational guessed = av_guess_frame_rate(format, st, nullptr);
    // Falls back to 30 when no rate can be guessed. clipFps is a divisor further down, so it must
    // not be zero.
    clipFps = guessed.num > 0 && guessed.den > 0 ? av_q2d(guessed) : 30.0;
    packet = av_packet_alloc();
    current = av_frame_alloc();
    next = av_frame_alloc();
    // Decode the first picture now: a file that only looks like video fails here,
    // before anything is rendered.
    bool end = false;
    if (!decode(current, &currentTime, &end, error)) return false;
    // A device may take a moment to deliver its first picture.
    for (const double give_up = fx::monotonicSeconds() + kFirstPictureSeconds; starved;) {
      if (fx::monotonicSeconds() > give_up) {
        *error = "the camera '" + path + "' delivered no picture within " + std::to_string(int(kFirstPictureSeconds)) + " s";
        return false;
      }
      // Reads from the device do not block, so without this pause the loop would spin at full
      // load.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!decode(current, &currentTime, &end, error)) return false;
    }
    if (end) {
      *error = "'" + path + "' contains no video frames";
      return false;
    }
    // Streams need not begin at zero. One whose first picture is stamped 1.4 s still plays from 0,
    // because frameAt subtracts this from later times.
    startTime = currentTime;
    currentTime = 0.0;
    // Width and height fall back to the clip's own size separately, so giving one of them does not
    // keep the aspect.
    width = w > 0 ? w : current->width;
    height = h > 0 ? h : current->height;
    fps = rate > 0 ? rate : clipFps;
    // Length from the frame count if there is one, else the stream's duration, else the
    // container's. 300 frames at 25 fps are 12 s, which makes 360 output frames at 30 fps.
    double seconds = 0.0;
    if (st->nb_frames > 0)
      seconds = st->nb_frames / clipFps;
    else if (st->duration > 0)
      seconds = st->duration * timeBase;
    else if (format->duration > 0)
      seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    // An unknown length leaves seconds at 0; the result is then 1.
    defaultFrames = std::max<int64_t>(1, std::llround(seconds * fps));
    return true;
  }

  // Times must not go backwards: for an earlier t the current picture is simply shown again. A
  // live source ignores t and gives its newest picture.
  bool frameAt(int64_t, double t, Image& out, std::string* error) override {
    if (live) return newestPicture(out, error);
    // Slack for rounding, so a picture due exactly at t is not shown one frame late.
    const double eps = 1e-4;
    // Step forward while the next picture is already due at t.
    for (;;) {
      // Nothing is decoded while a picture is already waiting, or after the stream has ended.
      if (!nextReady && !nextEnd) {
        double pts = 0;
        if (!decode(next, &pts, &nextEnd, error)) return false;
        nextTime = pts - startTime;
        nextReady = !nextEnd;
      }
      // A 25 fps clip shown at 50 fps repeats pictures: at t = 0.02 the next, at 0.04, is not due.
      // At 10 fps it skips: t = 0.1 steps past 0.04 to 0.08 and stops before 0.12.
      if (!nextReady || nextTime > t + eps) break;
      std::swap(current, next);
      currentTime = nextTime;
      nextReady = false;
      // Conversion waits until the loop has settled, so skipped pictures cost no scaling.
      converted = false;
    }
    // The last picture lasts one clip frame: at 25 fps, one at 9.96 s is shown until 10.0 s. The
    // false returned here leaves *error untouched, unlike a decoding failure.
    if (nextEnd && t >= currentTime + 1.0 / clipFps - eps) return false;  // past the last picture
    if (!converted) {
      if (!convert(current, error)) return false;
      converted = true;
    }
    out = picture;
    return true;
  }

  std::string describe() const override { return name; }

 private:
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* current = nullptr;  // the picture on screen
  AVFrame* next = nullptr;     // the one after it, when decoded
  SwsContext* sws = nullptr;
  Image picture;  // current, converted to the output size
  std::string name;
  int stream = -1;
  // currentTime and nextTime count from the first picture once open is done; startTime and
  // lastTime are on the stream's own clock.
  double timeBase = 0, clipFps = 30, startTime = 0, currentTime = 0, nextTime = 0, lastTime = 0;
  // converted says picture matches current. flushed says the decoder has been told that no more
  // input comes.
  bool nextReady = false, nextEnd = false, converted = false, flushed = false;
  bool live = false;     // a capture device
  bool starved = false;  // a live read found nothing new: decode returned no picture

  // Whatever the device delivered since the last call, decoded; the newest one shown.
  bool newestPicture(Image& out, std::string* error) {
    // Drains all that is waiting and keeps the last, so a slow caller drops pictures instead of
    // falling behind the camera.
    for (;;) {
      double pts = 0;
      bool end = false;
      if (!decode(next, &pts, &end, error)) return false;
      if (end) {
        *error = "the camera '" + name + "' stopped delivering pictures";
        return false;
      }
      // Decoding goes into next, so when nothing new has arrived current still holds the last good
      // picture, which open made sure exists.
      if (starved) break;
      std::swap(current, next);
      converted = false;
    }
    if (!converted) {
      if (!convert(current, error)) return false;
      converted = true;
    }
    out = picture;
    return true;
  }

  // The next decoded picture and its time in seconds; *end at the end of the stream.
  // A live source with nothing waiting returns true with starved set instead.
  bool decode(AVFrame* frame, double* seconds, bool* end, std::string* error) {
    *end = false;
    starved = false;
    for (;;) {
      // Ask the decoder before reading: it may still hold pictures from earlier packets, as one
      // packet need not yield exactly one picture.
      int r = avcodec_receive_frame(decoder, frame);
      if (r == 0) {
        // A picture without a timestamp is placed one clip frame after the previous one: after 2.0
        // s at 25 fps it gets 2.04 s.
        int64_t ts = frame->best_effort_timestamp;
        *seconds = ts == AV_NOPTS_VALUE ? lastTime + 1.0 / clipFps : ts * timeBase;
        lastTime = *seconds;
        return true;
      }
      if (r == AVERROR_EOF) {
        *end = true;
        return true;
      }
      // EAGAIN is no failure: the decoder wants another packet, which the code below fetches.
      if (r != AVERROR(EAGAIN)) {
        *error = "cannot decode '" + name + "' (" + averror(r) + ")";
        return false;
      }
      if (flushed) {
        *end = true;
        return true;
      }
      r = av_read_frame(format, packet);
      // Leaves without ending the stream; the caller sees starved and can call again later.
      if (r == AVERROR(EAGAIN) && live) {
        starved = true;
        return true;
      }
      if (r < 0) {
        if (r != AVERROR_EOF) {
          *error = "cannot read '" + name + "' (" + averror(r) + ")";
          return false;
        }
        // A null packet starts the drain: decoders hold back pictures for reordering, and without
        // this the last ones would be lost. The loop then receives until EOF.
        avcodec_send_packet(decoder, nullptr);
        flushed = true;
        continue;
      }
      // Packets of audio and other streams are dropped; r then keeps the non-negative result of
      // the read and passes the test below.
      if (packet->stream_index == stream) r = avcodec_send_packet(decoder, packet);
      // Releases the packet's data whether or not it was used; the same packet is filled again by
      // the next read.
      av_packet_unref(packet);
      // Damaged data is tolerated: that packet is skipped and reading goes on with the next.
      if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
        *error = "cannot decode '" + name + "' (" + averror(r) + ")";
        return false;
      }
    }
  }

  bool convert(const AVFrame* frame, std::string* error) {
    // Reuses the scaler while size and pixel format stay the same and builds a new one if they
    // change in mid-stream.
    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                               height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) {
      *error = "cannot convert the pictures of '" + name + "'";
      return false;
    }
    picture.allocate(width, height);
    uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    // RGBA is one packed plane, so the other three entries stay empty.
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Formats without alpha come out opaque; keyed ones need premultiplying.
    premultiply(picture.rgba.data(), static_cast<size_t>(width) * height);
    return true;
  }
};

}  // namespace

// The null device marks the source as a file, played by timestamps.
std::unique_ptr<FrameSource> openVideo(const std::string& path, int width, int height, double fps,
                                       std::string* error) {
  auto v = std::make_unique<VideoFile>();
  if (!v->open(path, width, height, fps, nullptr, error)) return nullptr;
  return v;
}

#if defined(GLYPHBOX_HAVE_AVDEVICE)
bool cameraSupported() { return true; }

std::unique_ptr<FrameSource> openCamera(const std::string& device, int width, int height, std::string* error) {
  // Must run before the lookup, which finds device formats only once they are registered.
  avdevice_register_all();
  const AVInputFormat* input = av_find_input_format("video4linux2");
  if (!input) {
    *error = "this FFmpeg has no V4L2 device input";
    return nullptr;
  }
  auto v = std::make_unique<VideoFile>();
  // A rate of 0 makes open take the rate reported for the device.
  if (!v->open(device, width, height, 0.0, input, error)) return nullptr;
  return v;
}
#else
bool cameraSupported() { return false; }

std::unique_ptr<FrameSource> openCamera(const std::string& device, int, int, std::string* error) {
  *error = "cannot open the camera '" + device + "': this build has no device input (built without libavdevice)";
  return nullptr;
}
#endif

// ---- writing ------------------------------------------------------------------------
namespace {

// H.264 when the container takes it and an encoder exists, else MPEG-4 part 2, else
// the container's default.
const AVCodec* chooseEncoder(const AVOutputFormat* of) {
  // Candidates in order of preference. avformat_query_codec returns 1 for a clear yes; 0 or a
  // negative "unknown" moves on to the next.
  for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, of->video_codec}) {
    if (id == AV_CODEC_ID_NONE || avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL) != 1) continue;
    // The container may accept a codec for which this FFmpeg has no encoder; then the next
    // candidate is tried.
    if (const AVCodec* c = avcodec_find_encoder(id)) return c;
  }
  return nullptr;
}

// Shared by probeVideoOutput and VideoWriter::open, so the codec announced by the probe is the one
// the writer picks.
bool outputFormatFor(const std::string& path, const AVOutputFormat** of, const AVCodec** codec, std::string* error) {
  *of = av_guess_format(nullptr, path.c_str(), nullptr);
  // A format guessed from the extension can be audio only; it has no default video codec and is
  // refused as well.
  if (!*of || (*of)->video_codec == AV_CODEC_ID_NONE) {
    *error = "cannot tell a video format from the name '" + path + "' (try .mp4, or a PNG pattern or folder)";
    return false;
  }
  *codec = chooseEncoder(*of);
  if (!*codec) {
    *error = "no video encoder for the " + std::string((*of)->name) + " format in this FFmpeg";
    return false;
  }
  return true;
}

// Encodes into a temporary file. The order is open, write per frame, finish, commit; the
// destructor calls abandon, which drops a file that was not committed.
class VideoWriter : public FrameSink {
 public:
  ~VideoWriter() override { abandon(); }

  bool open(const std::string& path, int w, int h, double fps, std::string* error) {
    quietFfmpeg();
    finalPath = path;
    tempPath = temporaryName(path);
    const AVOutputFormat* of = nullptr;
    const AVCodec* codec = nullptr;
    if (!outputFormatFor(path, &of, &codec, error)) return false;
    // The format is passed explicitly because the temporary name ends in ".partial" and says
    // nothing about the container.
    int r = avformat_alloc_output_context2(&format, of, nullptr, tempPath.c_str());
    if (r < 0 || !format) {
      *error = "cannot set up '" + path + "' (" + averror(r) + ")";
      return false;
    }
    encoder = avcodec_alloc_context3(codec);
    // The time base is the inverse of the rate, so one tick is one frame: at 25 fps it is 1/25,
    // and frame 50 is at 2 s.
    AVRational rate = av_d2q(fps, 1000000);
    encoder->width = w;
    encoder->height = h;
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    // This format stores colour at half width and height, which is why probeVideoOutput insists on
    // even sizes.
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame at least every two seconds: 60 frames at 30 fps. Very low rates would round to
    // 0, hence the floor of 1.
    encoder->gop_size = std::max(1, static_cast<int>(std::lround(fps * 2)));
    // Private options of the encoder. The results are not checked, so an encoder without such an
    // option keeps its own defaults.
    if (codec->id == AV_CODEC_ID_H264) {
      av_opt_set(encoder->priv_data, "preset", "medium", 0);
      av_opt_set(encoder->priv_data, "crf", "18", 0);
    } else {
      // Constant quality instead of a target bit rate; the quantiser of 3 is given in FFmpeg's
      // lambda units.
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * 3;
      encoder->bit_rate = 0;
    }
    // Some containers keep the codec headers once for the whole file instead of in the stream. The
    // encoder must know before avcodec_open2.
    if (of->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(encoder, codec, nullptr)) < 0) {
      *error = "cannot open the " + std::string(codec->name) + " encoder (" + averror(r) + ")";
      return false;
    }
    stream = avformat_new_stream(format, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
      *error = "cannot add a video stream to '" + path + "'";
      return false;
    }
    // Just a request: writing the header may change the stream's time base, so encode rescales
    // each packet.
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = rate;
    if ((r = avio_open(&format->pb, tempPath.c_str(), AVIO_FLAG_WRITE)) < 0) {
      *error = "cannot write '" + tempPath + "' (" + averror(r) + ")";
      return false;
    }
    // From here the temporary file exists and abandon has to remove it, also when writing the
    // header fails.
    opened = true;
    if ((r = avformat_write_header(format, nullptr)) < 0) {
      *error = "cannot write the header of '" + path + "' (" + averror(r) + ")";
      return false;
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    // Format and size must be set first; av_frame_get_buffer works out the allocation from them.
    frame->format = encoder->pix_fmt;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame, 0) < 0) {
      *error = "out of memory for video frames";
      return false;
    }
    sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    codecName = codec->long_name ? codec->long_name : codec->name;
    return sws != nullptr;
  }

  bool write(const Image& image, std::string* error) override {
    // The encoder may still hold a reference to this frame's data; if so the frame gets a buffer
    // of its own, and pictures not yet encoded stay intact.
    int r = av_frame_make_writable(frame);
    if (r < 0) {
      *error = "cannot reuse a video frame (" + averror(r) + ")";
      return false;
    }
    // Premultiplied colour is already the picture over black; alpha is dropped.
    const uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.width * 4, 0, 0, 0};
    // The scaler was set up for the size given to open, so each image must have exactly that size.
    sws_scale(sws, planes, strides, 0, image.height, frame->data, frame->linesize);
    frame->pts = pts++;
    return encode(frame, error);
  }

  // The order matters: drain the encoder, write the trailer, close the file. Closing is checked
  // too, since buffered data may fail to reach the disk only then.
  bool finish(int64_t, std::string* error) override {
    if (!encode(nullptr, error)) return false;
    int r = av_write_trailer(format);
    if (r < 0) {
      *error = "cannot finish '" + finalPath + "' (" + averror(r) + ")";
      return false;
    }
    r = avio_closep(&format->pb);
    if (r < 0) {
      *error = "cannot finish '" + finalPath + "' (" + averror(r) + ")";
      return false;
    }
    // Reached only when every step worked, so commit cannot put an incomplete file in place.
    finished = true;
    return true;
  }

  bool commit(bool overwrite, std::string* error) override {
    if (!finished) return false;
    if (!moveIntoPlace(tempPath, finalPath, overwrite, error)) return false;
    committed = true;
    return true;
  }

  // Can run more than once and after a failed open: the pointers are null after the first pass,
  // and these calls accept null.
  void abandon() override {
    if (format && format->pb) avio_closep(&format->pb);
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    avformat_free_context(format);
    format = nullptr;
    // If this writer did not open the file, whatever has that name is left alone; after a commit
    // the file already has its final name.
    if (opened && !committed) {
      std::error_code ec;
      std::filesystem::remove(tempPath, ec);
    }
    opened = false;
  }

  std::string describe() const override { return finalPath + " (" + codecName + ")"; }

 private:
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  std::string finalPath, tempPath, codecName;
  int64_t pts = 0;
  bool opened = false, finished = false, committed = false;

  // A null frame ends the input and makes the encoder give out what it still holds.
  bool encode(AVFrame* f, std::string* error) {
    int r = avcodec_send_frame(encoder, f);
    if (r < 0) {
      *error = "cannot encode video (" + averror(r) + ")";
      return false;
    }
    // One frame may produce no packet or several, as the encoder looks ahead, so receive until it
    // has no more.
    for (;;) {
      r = avcodec_receive_packet(encoder, packet);
      // EAGAIN means it wants another frame, EOF that the drain is complete; both are normal ends.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        *error = "cannot encode video (" + averror(r) + ")";
        return false;
      }
      // From frames to the container's ticks: with bases of 1/25 and 1/12800, timestamp 3 becomes
      // 1536.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's reference and leaves it blank, so it needs no unref before the
      // next round.
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) {
        *error = "cannot write '" + tempPath + "' (" + averror(r) + ")";
        return false;
      }
    }
  }
};

}  // namespace

// Finds problems with the name, the encoder and the size without creating a file.
bool probeVideoOutput(const std::string& path, int width, int height, std::string* codec, std::string* error) {
  quietFfmpeg();
  const AVOutputFormat* of = nullptr;
  const AVCodec* c = nullptr;
  if (!outputFormatFor(path, &of, &c, error)) return false;
  // One odd side is enough to refuse, so 641x480 fails.
  if (width % 2 || height % 2) {
    *error = "video output needs an even width and height (got " + std::to_string(width) + "x" +
             std::to_string(height) + "); use --size or a PNG output";
    return false;
  }
  *codec = c->long_name ? c->long_name : c->name;
  return true;
}

std::unique_ptr<FrameSink> openVideoOutput(const std::string& path, int width, int height, double fps,
                                           std::string* error) {
  auto w = std::make_unique<VideoWriter>();
  // On failure the writer is destroyed on return, and its destructor removes the temporary file if
  // it was created.
  if (!w->open(path, width, height, fps, error)) return nullptr;
  return w;
}

}  // namespace toolkit
