// Filmed clips: people walking through a room and an object held up to the camera,
// drawn from rigid parts (each part turns about its joint, so the truth of every
// point is exact), then taken through a simulated camera: motion blur over half the
// frame time, sensor noise, flickering light and H.264 at a low bit rate. The truth is
// the model's, at the middle of each exposure. All frames are made once, when the
// clip is made, and kept in memory.
//
// Sections: parts, figures, room, the clip, the clips.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/tracking/footage.h"
#include "bench/tracking/h264_roundtrip.h"
#include "bench/tracking/noise.h"
#include "fx/hash.h"

namespace trackbench {
namespace {

constexpr float kPi = 3.14159265f;
constexpr double kTwoPi = 6.283185307179586;

// ---- parts --------------------------------------------------------------------------

// An affine map from a part's own units to pixels: (a x + b y + ox, c x + d y + oy).
struct Xform {
  float a = 1, b = 0, c = 0, d = 1, ox = 0, oy = 0;

  void apply(float x, float y, float& px, float& py) const {
    px = a * x + b * y + ox;
    py = c * x + d * y + oy;
  }
  void invert(float px, float py, float& x, float& y) const {
    const float det = a * d - b * c, dx = px - ox, dy = py - oy;
    x = (d * dx - b * dy) / det;
    y = (-c * dx + a * dy) / det;
  }
  // This map after `inner`: inner's units to this map's pixels.
  Xform after(const Xform& inner) const {
    Xform r;
    r.a = a * inner.a + b * inner.c;
    r.b = a * inner.b + b * inner.d;
    r.c = c * inner.a + d * inner.c;
    r.d = c * inner.b + d * inner.d;
    r.ox = a * inner.ox + b * inner.oy + ox;
    r.oy = c * inner.ox + d * inner.oy + oy;
    return r;
  }
};

Xform translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
Xform scaling(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
// Turns the part's "down" (0, 1) towards its "forward" (+x) by `angle` radians.
Xform rotation(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

// A part's outline in its own units: a capsule around the segment (0, y0)-(0, y1), or a
// rounded box of half sizes hx, hy centred on the segment's middle.
struct Shape {
  bool box = false;
  float y0 = 0, y1 = 0;
  float radius = 0;  // capsule radius, or the box's corner radius
  float hx = 0, hy = 0;

  // Signed distance in the part's units, negative inside.
  float distance(float x, float y) const {
    if (box) return boxDistance(x, y - 0.5f * (y0 + y1), hx, hy, radius);
    const float cy = std::clamp(y, std::min(y0, y1), std::max(y0, y1));
    return std::hypot(x, y - cy) - radius;
  }
};

// What a part is made of. Luma levels 0..255.
struct Cloth {
  float base = 128;
  float contrast = 0;   // peak to peak of the fabric's noise, levels
  float shade = 10;     // darker by this much at the outline: the part looks round
  uint32_t seed = 0;
  float hair = -1;      // a head: this luma on the back and top, skin elsewhere
  float label = 0;      // darker by this much on a band across the middle (a printed label)

  float luma(float x, float y, float inside, float offset) const {
    // Two octaves of weave, 8 and 3.5 units: finer than the grid, so it barely shows.
    const float weave = 0.65f * latticeNoise((x + offset) / 8.0f, y / 8.0f, seed) +
                        0.35f * latticeNoise((x + offset) / 3.5f, y / 3.5f, seed + 1);
    float v = base + contrast * (weave - 0.5f);
    if (hair >= 0) {  // the hairline, soft over 3 units
      const float share = std::max(smoothstep01((-11.0f - y) / 3.0f), smoothstep01((-2.0f - x) / 3.0f));
      v += (hair - base) * share;
    }
    if (std::fabs(x) < 42.0f && std::fabs(y) < 16.0f) v -= label;
    return v - shade * (1.0f - smoothstep01(inside / 5.0f));
  }
};

// A part placed in the picture.
struct Part {
  int figure = 0;      // the figure's number (figureAt)
  bool core = false;   // the figure's trunk: shows the figure is in view
  Shape shape;
  Cloth cloth;
  float offset = 0;    // where in the cloth this part is cut from
  Xform toPixel;
  float scale = 1;     // pixels per unit
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, pixels

  void bound() {
    const float r = shape.box ? std::hypot(shape.hx, shape.hy) : shape.radius;
    float px[2], py[2];
    const float cy = 0.5f * (shape.y0 + shape.y1);
    const float ends[2] = {shape.box ? cy : shape.y0, shape.box ? cy : shape.y1};
    for (int i = 0; i < 2; ++i) toPixel.apply(0, ends[i], px[i], py[i]);
    const float reach = r * scale + 1.0f;
    x0 = std::min(px[0], px[1]) - reach;
    x1 = std::max(px[0], px[1]) + reach;
    y0 = std::min(py[0], py[1]) - reach;
    y1 = std::max(py[0], py[1]) + reach;
  }
  // Signed distance of a pixel position from the outline, pixels (large when far).
  float distance(float x, float y) const {
    if (x < x0 || x > x1 || y < y0 || y > y1) return 1e6f;
    float lx, ly;
    toPixel.invert(x, y, lx, ly);
    return shape.distance(lx, ly) * scale;
  }
};

// Draws the parts, back to front, over the picture (anti-aliased over one pixel).
void drawParts(const std::vector<Part>& parts, int w, int h, std::vector<float>& picture) {
  for (const Part& p : parts) {
    const int xa = std::max(0, static_cast<int>(std::floor(p.x0))), xb = std::min(w, static_cast<int>(p.x1) + 1);
    const int ya = std::max(0, static_cast<int>(std::floor(p.y0))), yb = std::min(h, static_cast<int>(p.y1) + 1);
    for (int y = ya; y < yb; ++y)
      for (int x = xa; x < xb; ++x) {
        float lx, ly;
        p.toPixel.invert(x + 0.5f, y + 0.5f, lx, ly);
        const float d = p.shape.distance(lx, ly);
        const float cover = std::clamp(0.5f - d * p.scale, 0.0f, 1.0f);
        if (cover <= 0.0f) continue;
        float& v = picture[static_cast<size_t>(y) * w + x];
        v += (p.cloth.luma(lx, ly, -d, p.offset) - v) * cover;
      }
  }
}

// ---- figures ------------------------------------------------------------------------

class Figure {
 public:
  virtual ~Figure() = default;
  // Appends the figure's parts at time t (seconds into its shot), back to front.
  virtual void place(float t, std::vector<Part>& out) const = 0;
  float depth = 0;  // farther figures are drawn first
};

// A person seen from the side, walking at a steady pace: torso and head, two arms and
// two legs of two parts each, swinging about shoulder, elbow, hip and knee. Units are
// pixels of a figure of scale 1, about 123 tall; the hip is the origin, x forward.
class Walker : public Figure {
 public:
  int id = 0;
  float x0 = 0;     // hip at t = 0, pixels
  float feetY = 0;  // pixels
  float speed = 0;  // pixels per second
  int dir = 1;      // +1 walks right, -1 left
  float scale = 1;
  float phase0 = 0;
  Cloth shirt, trousers, head;

  void place(float t, std::vector<Part>& out) const override {
    const float stride = 105.0f * scale;  // pixels per cycle of two steps
    const float phase = phase0 + 2 * kPi * speed * t / stride;
    const float hipX = x0 + dir * speed * t;
    const float hipY = feetY - 61.0f * scale - 1.6f * scale * std::cos(2 * phase);
    const Xform body = translation(hipX, hipY).after(scaling(dir * scale, scale));
    const float lean = 0.07f + 0.02f * std::sin(2 * phase);
    const Xform torso = body.after(rotation(-lean));
    const Xform shoulder = torso.after(translation(0, -37));
    const Xform hip = body.after(translation(0, -1));

    auto part = [&](const Xform& at, Shape shape, Cloth cloth, float offset, bool core = false) {
      Part p;
      p.figure = id;
      p.core = core;
      p.shape = shape;
      p.cloth = cloth;
      p.offset = offset;
      p.toPixel = at;
      p.scale = scale;
      p.bound();
      out.push_back(p);
    };
    auto capsule = [](float length, float radius) {
      Shape s;
      s.y1 = length;
      s.radius = radius;
      return s;
    };
    auto darker = [](Cloth c) {  // the far side, in the body's shadow
      c.base -= 14;
      return c;
    };
    auto arm = [&](float p, bool far, float offset) {
      const float swing = -0.38f * std::sin(p);  // against the leg of its side
      const float elbow = 0.2f + 0.35f * (0.5f + 0.5f * std::sin(-p));
      const Xform upper = shoulder.after(rotation(swing));
      const Cloth c = far ? darker(shirt) : shirt;
      part(upper, capsule(24, 4.3f), c, offset);
      part(upper.after(translation(0, 24)).after(rotation(elbow)), capsule(22, 3.8f), c, offset + 40);
    };
    auto leg = [&](float p, bool far, float offset) {
      const float swing = 0.45f * std::sin(p);
      const float c = std::max(0.0f, std::cos(p + 0.3f));
      const float knee = 0.1f + 0.75f * c * c * c;  // bent while the leg swings forward
      const Xform thigh = hip.after(rotation(swing));
      const Cloth cl = far ? darker(trousers) : trousers;
      part(thigh, capsule(29, 6.2f), cl, offset);
      part(thigh.after(translation(0, 29)).after(rotation(-knee)), capsule(30, 5.2f), cl, offset + 40);
    };
    arm(phase + kPi, true, 100);
    leg(phase + kPi, true, 200);
    Shape trunk;
    trunk.box = true;
    trunk.y0 = -43;
    trunk.y1 = 0;
    trunk.hx = 13;
    trunk.hy = 21.5f;
    trunk.radius = 7;
    part(torso, trunk, shirt, 0, true);
    Shape skull = capsule(0, 8.5f);
    skull.y0 = skull.y1 = -9.5f;
    part(torso.after(translation(0, -43)).after(rotation(0.5f * lean)), skull, head, 0);
    leg(phase, false, 300);
    arm(phase, false, 400);
  }
};

// One rigid object held up to the camera: raised into view, turned and brought nearer.
class HeldObject : public Figure {
 public:
  int id = 0;
  Shape shape;
  Cloth cloth;
  std::function<void(float t, float& x, float& y, float& angle, float& scale)> pose;

  void place(float t, std::vector<Part>& out) const override {
    float x, y, angle, scale;
    pose(t, x, y, angle, scale);
    Part p;
    p.figure = id;
    p.core = true;
    p.shape = shape;
    p.cloth = cloth;
    p.toPixel = translation(x, y).after(scaling(scale, scale)).after(rotation(angle));
    p.scale = scale;
    p.bound();
    out.push_back(p);
  }
};

// ---- room ---------------------------------------------------------------------------

// A calm room: a wall with a door, frames and a skirting board over a floor, all of
// low-contrast value noise. The camera sees it shifted by (shiftX, shiftY) pixels and
// zoomed about the picture's centre.
struct Room {
  uint32_t seed = 0;
  float horizon = 0.5f;  // the floor's edge, share of the picture height
  float shiftX = 0, shiftY = 0, zoom = 1;

  float luma(float x, float y, int w, int h) const {
    const float wx = (x - 0.5f * w) / zoom + 0.5f * w + shiftX, wy = (y - 0.5f * h) / zoom + 0.5f * h + shiftY;
    const float floorY = horizon * h;
    if (wy >= floorY) {
      const float boards = std::fmod(std::fabs(wx + 0.35f * (wy - floorY)), 90.0f) < 2.0f ? -9.0f : 0.0f;
      return 72.0f + 36.0f * (texture(wx * 0.8f, wy * 1.7f, seed + 7) - 0.5f) + boards;
    }
    float v = 118.0f + 44.0f * (texture(wx, wy, seed) - 0.5f);
    if (floorY - wy < 14.0f) v -= 26.0f;  // skirting board
    for (int k = 0; k < 3; ++k) {  // a door and two frames on the wall
      const float cx = w * (0.15f + 0.3f * k + 0.1f * draw(seed, 3 * k)), hw = k == 1 ? 48.0f : 30.0f + 20.0f * draw(seed, 3 * k + 1);
      const float top = k == 1 ? floorY - 200.0f : floorY * (0.25f + 0.2f * draw(seed, 3 * k + 2));
      const float bottom = k == 1 ? floorY : top + 1.2f * hw;
      const float d = boxDistance(wx - cx, wy - 0.5f * (top + bottom), hw, 0.5f * (bottom - top), 3.0f);
      if (d < 0.0f) v += k == 1 ? -30.0f : 22.0f;
      else if (d < 5.0f) v -= 15.0f;  // the frame
    }
    return v;
  }
};

struct Shot {
  Room room;
  std::vector<std::unique_ptr<Figure>> figures;  // back to front
  std::vector<float> roomPicture;                // luma, float
};

// People of one shot, strangers to those of any other: depth (and with it size and
// the feet's height in the picture), pace, direction, where they start and what they
// wear are all drawn from the shot's hash; people who start outside the frame walk
// into view.
void addWalkers(Shot& shot, int count, int firstId, uint32_t seed, int w, int h) {
  std::vector<std::unique_ptr<Walker>> list;
  for (int k = 0; k < count; ++k) {
    const uint32_t s = fx::lowbias32(seed + static_cast<uint32_t>(k) * 0x632BE5ABu);
    auto walker = std::make_unique<Walker>();
    walker->id = firstId + k;
    const float depth = (k + draw(s, 0)) / count;  // 0 far .. 1 near, spread evenly
    walker->scale = 0.74f + 0.32f * depth;
    walker->feetY = shot.room.horizon * h + 45.0f + depth * (0.5f * h - 65.0f);
    walker->speed = walker->scale * (50.0f + 45.0f * draw(s, 1));  // farther, slower in the picture
    walker->x0 = -0.35f * w + 1.7f * w * std::fmod(0.618034f * k + draw(s, 2), 1.0f);
    walker->dir = walker->x0 < 0 ? 1 : walker->x0 > w ? -1 : (k & 1) ? 1 : -1;
    walker->phase0 = 2 * kPi * draw(s, 3);
    const bool plain = draw(s, 4) < 0.35f;
    walker->shirt = Cloth{55.0f + 145.0f * draw(s, 5), plain ? 1.5f : 4.0f + 8.0f * draw(s, 6), 12.0f, s + 11};
    walker->trousers = Cloth{40.0f + 110.0f * draw(s, 7), 2.0f + 6.0f * draw(s, 8), 10.0f, s + 13};
    walker->head = Cloth{125.0f + 60.0f * draw(s, 9), 2.0f, 14.0f, s + 17, 30.0f + 60.0f * draw(s, 10)};
    walker->depth = depth;
    list.push_back(std::move(walker));
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->depth < b->depth; });
  for (auto& walker : list) shot.figures.push_back(std::move(walker));
}

// ---- the clip -----------------------------------------------------------------------

// What the simulated camera adds.
struct Camera {
  int subframes = 5;       // instants averaged over the exposure
  float shutter = 0.5f;    // exposure, share of the frame time
  float noiseDark = 2.0f;  // sensor noise, levels (standard deviation) in black
  float noiseLight = 3.0f; // and in white
  float flicker = 0.025f;  // gain ripple of mains light beating with the frame rate
  uint32_t seed = 0;
};

// The camera every clip is filmed with, its noise and flicker from `seed`.
Camera cameraSeeded(uint32_t seed) {
  Camera c;
  c.seed = seed;
  return c;
}

class Filmed : public Footage {
 public:
  Filmed(std::string title, int w, int h, int frameCount, int cut, std::vector<Shot> shotList, Camera camera)
      : title(std::move(title)), w(w), h(h), count(frameCount), cut(cut), shots(std::move(shotList)), camera(camera) {
    for (Shot& s : shots) {
      s.roomPicture.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.roomPicture[static_cast<size_t>(y) * w + x] = s.room.luma(x + 0.5f, y + 0.5f, w, h);
    }
  }

  // Every frame through the camera and the encoder. False, with the reason, when the
  // encoder is not to be had.
  bool film(std::string* why) {
    std::vector<std::vector<uint8_t>> clip(static_cast<size_t>(count));
    std::vector<float> sum, picture;
    std::vector<Part> parts;
    const size_t n = static_cast<size_t>(w) * h;
    for (int f = 0; f < count; ++f) {
      sum.assign(n, 0.0f);
      for (int k = 0; k < camera.subframes; ++k) {
        const float offset = ((k + 0.5f) / camera.subframes - 0.5f) * camera.shutter;
        paint(f, offset, parts, picture);
        for (size_t i = 0; i < n; ++i) sum[i] += picture[i];
      }
      // The light's 100 Hz ripple against a 29.97 Hz camera: a three-frame pattern
      // that drifts slowly, plus a slow sway.
      const double light = f / 29.97;
      const float gain = 1.0f + camera.flicker * static_cast<float>(std::sin(kTwoPi * 100.0 * light + 0.7) +
                                                                    0.3 * std::sin(kTwoPi * 0.31 * light));
      const uint32_t frameSeed = fx::lowbias32(camera.seed ^ static_cast<uint32_t>(f) * 0x27D4EB2Fu);
      std::vector<uint8_t>& out = clip[static_cast<size_t>(f)];
      out.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const float v = sum[i] / camera.subframes * gain;
        // Three 10-bit draws of one hash: near-normal, standard deviation 1.
        const uint32_t r = fx::lowbias32(static_cast<uint32_t>(i) ^ frameSeed);
        const float unit = ((r & 1023u) + ((r >> 10) & 1023u) + ((r >> 20) & 1023u)) / 512.0f - 3.0f;
        const float sigma = camera.noiseDark + (camera.noiseLight - camera.noiseDark) * std::clamp(v / 255.0f, 0.0f, 1.0f);
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(v + sigma * unit), 0L, 255L));
      }
    }
    H264Settings settings;
    settings.width = w;
    settings.height = h;
    settings.fps = static_cast<int>(kFps);
    // 600 kbit/s at 768 x 576, the same bits per pixel at other sizes.
    settings.bitRate = static_cast<int64_t>(600000.0 * w * h / (768.0 * 576.0));
    int64_t bytes = 0;
    if (!h264RoundTrip(settings, clip, why, &bytes)) return false;
    encoding = describe(settings) + ": " + std::to_string(bytes * 8 * static_cast<int64_t>(kFps) / count / 1000) +
               " kbit/s came out";
    frameStore = std::move(clip);
    return true;
  }
  const std::string& encodingNote() const { return encoding; }

  const char* name() const override { return title.c_str(); }
  int width() const override { return w; }
  int height() const override { return h; }
  int frames() const override { return count; }
  int cutFrame() const override { return cut; }

  void render(int index, std::vector<uint8_t>& luma) override { luma = frameStore[static_cast<size_t>(index)]; }

  void renderModel(int index, std::vector<uint8_t>& luma) override {
    std::vector<Part> parts;
    std::vector<float> picture;
    paint(index, 0.0f, parts, picture);
    luma.resize(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) luma[i] = static_cast<uint8_t>(std::clamp(std::lround(picture[i]), 0L, 255L));
  }

  bool subjectInView(int index) const override {
    for (const Part& p : partsAt(index)) {
      const float cx = 0.5f * (p.x0 + p.x1), cy = 0.5f * (p.y0 + p.y1);
      if (p.core && cx > 15 && cx < w - 15 && cy > 15 && cy < h - 15) return true;
    }
    return false;
  }

  bool onSubject(int index, float x, float y, float margin) const override {
    for (const Part& p : partsAt(index))
      if (p.distance(x, y) <= margin) return true;
    return false;
  }

  int figureAt(int index, float x, float y) const override {
    const int i = topmostPart(partsAt(index), x, y);
    return i < 0 ? 0 : partsAt(index)[static_cast<size_t>(i)].figure;
  }

  int partAt(int index, float x, float y) const override { return topmostPart(partsAt(index), x, y) + 1; }

  bool motion(int index, float x, float y, float& nx, float& ny) const override {
    if (index <= 0 || index == cut) return false;
    const std::vector<Part>& before = partsAt(index - 1);
    const int i = topmostPart(before, x, y);
    if (i < 0) {
      nx = x;  // the room stays put
      ny = y;
      return true;
    }
    // Same shot, so the same parts in the same order.
    float lx, ly;
    before[static_cast<size_t>(i)].toPixel.invert(x, y, lx, ly);
    partsAt(index)[static_cast<size_t>(i)].toPixel.apply(lx, ly, nx, ny);
    return true;
  }

 private:
  std::string title;
  int w, h, count, cut;
  std::vector<Shot> shots;
  Camera camera;
  std::vector<std::vector<uint8_t>> frameStore;
  std::string encoding;
  // The parts of the latest two frames asked for: the truth is asked many times a frame.
  mutable std::vector<Part> cached[2];
  mutable int cachedIndex[2] = {-1, -1};

  const Shot& shotAt(int index) const { return cut >= 0 && index >= cut ? shots[1] : shots[0]; }
  // Seconds into the frame's shot, `offset` frame times after the frame's instant.
  float shotTime(int index, float offset) const {
    return static_cast<float>((index - (cut >= 0 && index >= cut ? cut : 0) + offset) / kFps);
  }

  void place(int index, float offset, std::vector<Part>& parts) const {
    parts.clear();
    for (const auto& figure : shotAt(index).figures) figure->place(shotTime(index, offset), parts);
  }

  void paint(int index, float offset, std::vector<Part>& parts, std::vector<float>& picture) const {
    place(index, offset, parts);
    picture = shotAt(index).roomPicture;
    drawParts(parts, w, h, picture);
  }

  const std::vector<Part>& partsAt(int index) const {
    for (int k = 0; k < 2; ++k)
      if (cachedIndex[k] == index) return cached[k];
    // The one farther from this frame: runs ask for a frame and the one before it.
    const int k = std::abs(cachedIndex[0] - index) > std::abs(cachedIndex[1] - index) ? 0 : 1;
    place(index, 0.0f, cached[k]);
    cachedIndex[k] = index;
    return cached[k];
  }

  // The index of the front part covering (x, y), or -1.
  static int topmostPart(const std::vector<Part>& parts, float x, float y) {
    for (size_t i = parts.size(); i-- > 0;)
      if (parts[i].distance(x, y) <= 0.0f) return static_cast<int>(i);
    return -1;
  }
};

// ---- the clips ----------------------------------------------------------------------

std::unique_ptr<Footage> filmed(std::unique_ptr<Filmed> clip, std::string* why) {
  if (!clip->film(why)) return nullptr;
  if (why) *why = clip->encodingNote();
  return clip;
}

}  // namespace

std::unique_ptr<Footage> makeFilmedFootage(Clip clip, std::string* why) {
  switch (clip) {
    case Clip::Crowd: {
      // Eleven people crossing a fixed camera's view both ways for eight seconds.
      constexpr int w = 768, h = 576;
      std::vector<Shot> shots(1);
      shots[0].room = Room{0x0F1CEu};
      addWalkers(shots[0], 11, 1, 0xC20D0u, w, h);
      return filmed(std::make_unique<Filmed>("crowd", w, h, 240, -1, std::move(shots), cameraSeeded(0xCA3E7Au)),
                    why);
    }
    case Clip::SimilarCut: {
      // Four seconds of one crowd, then the same room from a camera moved a little
      // (28 px right, 10 px up, 5 % nearer) with other people in it.
      constexpr int w = 768, h = 576;
      std::vector<Shot> shots(2);
      shots[0].room = Room{0x0F1CEu};
      addWalkers(shots[0], 11, 1, 0x51A1u, w, h);
      shots[1].room = Room{0x0F1CEu, 0.5f, 28.0f, -10.0f, 1.05f};
      addWalkers(shots[1], 11, 101, 0x51A2u, w, h);
      return filmed(
          std::make_unique<Filmed>("similarcut", w, h, 240, 120, std::move(shots), cameraSeeded(0xCA3E7Bu)),
          why);
    }
    case Clip::Held: {
      // A plain box with a faint label, raised into view in the first second, then
      // turned (up to 29 degrees) and brought nearer and farther while it sways.
      constexpr int w = 640, h = 480;
      std::vector<Shot> shots(1);
      shots[0].room = Room{0xB0B1u, 1.2f};  // close up: the floor is out of view
      auto object = std::make_unique<HeldObject>();
      object->id = 1;
      object->shape.box = true;
      object->shape.hx = 95;
      object->shape.hy = 70;
      object->shape.radius = 18;
      object->cloth = Cloth{150.0f, 10.0f, 14.0f, 0x5EED6u};
      object->cloth.label = 12.0f;
      object->pose = [](float t, float& x, float& y, float& angle, float& scale) {
        const float rise = 400.0f * (1.0f - smoothstep01(t / 1.0f));
        x = 320.0f + 60.0f * std::sin(2 * kPi * 0.17f * t);
        y = 240.0f + rise + 30.0f * std::sin(2 * kPi * 0.23f * t);
        angle = 0.5f * std::sin(2 * kPi * 0.2f * t);
        scale = 1.0f + 0.18f * std::sin(2 * kPi * 0.13f * t);
      };
      shots[0].figures.push_back(std::move(object));
      return filmed(std::make_unique<Filmed>("held", w, h, 150, -1, std::move(shots), cameraSeeded(0xCA3E7Cu)),
                    why);
    }
    default: return nullptr;
  }
}

}  // namespace trackbench
