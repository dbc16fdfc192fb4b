// Pixel helpers, output files, still images (stb_image), PNG sequences and the
// contact sheet (stb_image_write). No FFmpeg here: a build without it keeps all of this.
//
// Sections: pixels, files, still image, PNG sequence, contact sheet.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/common/frames.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace toolkit {

// ---- pixels -------------------------------------------------------------------------

void premultiply(uint8_t* p, size_t pixels) {
  // Works in place on packed RGBA. Adding 127 before dividing by 255 rounds to nearest: colour 200
  // at alpha 128 gives 25727 / 255 = 100.
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    unsigned a = p[3];
    // The formula would give an opaque pixel its own colour back, so skipping it changes nothing.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
  }
}

// The inverse of premultiply, needed because PNG stores straight alpha. Rounding makes it lossy at
// partial alpha: 200 at alpha 128 is stored as 100 and comes back as 199.
void unpremultiply(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    unsigned a = in[3];
    for (int c = 0; c < 3; ++c) {
      // A pixel with zero alpha has no colour left to recover, so it becomes black; that case also
      // keeps the division away from zero.
      unsigned v = a == 255 ? in[c] : a == 0 ? 0 : (in[c] * 255u + a / 2) / a;
      // A colour larger than its alpha would leave the byte range: 200 at alpha 100 works out to
      // 510 and is held at 255.
      out[c] = static_cast<uint8_t>(std::min(v, 255u));
    }
    out[3] = static_cast<uint8_t>(a);
  }
}

// Expects premultiplied pixels, so transparent ones add nothing to the blends and do not tint the
// edges. dst is allocated before src is read, so the two must be different images.
void resizeImage(const Image& src, Image& dst, int w, int h) {
  dst.allocate(w, h);
  if (src.width == w && src.height == h) {
    dst.rgba = src.rgba;
    return;
  }
  // Source pixels per output pixel on each axis: above 1 shrinks, below 1 enlarges.
  const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
  const size_t srcStride = static_cast<size_t>(src.width) * 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &dst.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // The average needs both axes to shrink or stay. A mixed change, such as 100x100 to 50x200
      // (sx 2, sy 0.5), takes the bilinear branch.
      if (sx >= 1.0 && sy >= 1.0) {
        // Shrinking: average the source pixels under the footprint.
        int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
        // The end row is exclusive. Going from 10 rows to 4, sy is 2.5: output row 0 covers rows 0
        // and 1, row 1 covers 2 to 4. The max keeps at least one row, so n below is not zero.
        int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
        // Stops floating-point rounding from carrying the footprint past the last source column or
        // row.
        x1 = std::min(x1, src.width);
        y1 = std::min(y1, src.height);
        // 32-bit sums have room for about 16.8 million source pixels of value 255 under one output
        // pixel.
        unsigned sum[4] = {0, 0, 0, 0};
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx)
            for (int c = 0; c < 4; ++c) sum[c] += src.rgba[yy * srcStride + xx * 4 + c];
        unsigned n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
        // Adding half of n before the division rounds to nearest instead of down.
        for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
      } else {
        // Maps pixel centre to pixel centre. Widening 2 pixels to 4, output 0 lands on -0.25 and
        // is clamped to 0, output 1 lands on 0.25. The source needs at least one pixel each way,
        // or the upper limit would fall below the lower.
        double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, src.width - 1.0);
        double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, src.height - 1.0);
        int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        // At the right and bottom edges the neighbour is the edge pixel itself, so nothing outside
        // the image is read.
        int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
        double ax = fx - x0, ay = fy - y0;
        for (int c = 0; c < 4; ++c) {
          double top = src.rgba[y0 * srcStride + x0 * 4 + c] * (1 - ax) + src.rgba[y0 * srcStride + x1 * 4 + c] * ax;
          double bot = src.rgba[y1 * srcStride + x0 * 4 + c] * (1 - ax) + src.rgba[y1 * srcStride + x1 * 4 + c] * ax;
          // The four weights add up to 1, so the rounded blend stays within 0 to 255.
          o[c] = static_cast<uint8_t>(std::lround(top * (1 - ay) + bot * ay));
        }
      }
    }
  }
}

// ---- files --------------------------------------------------------------------------

std::string temporaryName(const std::string& finalPath) {
  // Stays in the folder of the final file, so the later rename does not cross file systems:
  // out/clip.mp4 becomes out/.clip.mp4.partial.
  fs::path p(finalPath);
  return (p.parent_path() / ("." + p.filename().string() + ".partial")).string();
}

// Tests the path without creating anything. The answer can go stale while frames render, which is
// why moveIntoPlace looks again.
bool checkOutputPath(const std::string& path, bool overwrite, std::string* error) {
  fs::path p(path);
  fs::path folder = p.parent_path();
  std::error_code ec;
  // An empty parent means the current folder and needs no test. With an error code passed, a
  // failed lookup throws nothing and counts as "not a folder".
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "output folder '" + folder.string() + "' does not exist";
    return false;
  }
  // A folder is refused even with overwrite set, since that flag is about replacing files.
  if (fs::is_directory(p, ec)) {
    *error = "output '" + path + "' is a folder";
    return false;
  }
  if (!overwrite && fs::exists(p, ec)) {
    *error = "output '" + path + "' exists (use --overwrite to replace it)";
    return false;
  }
  return true;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool overwrite, std::string* error) {
  std::error_code ec;
  if (!overwrite && fs::exists(to, ec)) {
    *error = "output '" + to + "' appeared while rendering (use --overwrite to replace it)";
    return false;
  }
  // A rename replaces an existing file without asking, so the test above is what protects it when
  // overwrite is off.
  fs::rename(from, to, ec);
  if (ec) {
    *error = "cannot rename '" + from + "' to '" + to + "': " + ec.message();
    return false;
  }
  return true;
}

bool writePngFile(const std::string& path, const Image& image, bool opaque, std::string* error) {
  // The conversion goes to a copy because the caller's image is const and stays premultiplied.
  std::vector<uint8_t> straight(image.rgba.size());
  unpremultiply(image.rgba.data(), straight.data(), static_cast<size_t>(image.width) * image.height);
  // Alpha is the fourth byte of each pixel, hence the start at 3. It is overwritten after
  // unpremultiply, which still needed the real value.
  if (opaque)
    for (size_t i = 3; i < straight.size(); i += 4) straight[i] = 255;
  if (!stbi_write_png(path.c_str(), image.width, image.height, 4, straight.data(), image.width * 4)) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Ignores failure, including a file that is not there. The cleanup paths, a destructor among them,
// rely on it not reporting file errors.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// ---- still image --------------------------------------------------------------------

namespace {

// Holds one picture that openStillImage has already scaled and premultiplied, so serving a frame
// is just a copy.
class StillImage : public FrameSource {
 public:
  Image picture;
  std::string path;

  // Ignores index and time and does not signal an end, so the caller has to decide when to stop,
  // for instance by defaultFrames.
  bool frameAt(int64_t, double, Image& out, std::string*) override {
    out = picture;
    return true;
  }
  std::string describe() const override { return path; }
};

}  // namespace

bool readImageFile(const std::string& path, Image* out, std::string* error) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!pixels) {
    *error = "cannot read image '" + path + "': " + stbi_failure_reason();
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return true;
}

std::unique_ptr<FrameSource> openStillImage(const std::string& path, int width, int height, double fps,
                                            bool* notImage, std::string* error) {
  *notImage = false;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info(path.c_str(), &w, &h, &channels)) {
    *notImage = true;
    *error = "'" + path + "' is not an image";
    return nullptr;
  }
  Image loaded;
  if (!readImageFile(path, &loaded, error)) return nullptr;
  premultiply(loaded.rgba.data(), static_cast<size_t>(loaded.width) * loaded.height);

  auto source = std::make_unique<StillImage>();
  source->path = path;
  source->width = width > 0 ? width : w;
  source->height = height > 0 ? height : h;
  source->fps = fps > 0 ? fps : 30.0;
  source->defaultFrames = static_cast<int64_t>(std::lround(3.0 * source->fps));  // three seconds
  resizeImage(loaded, source->picture, source->width, source->height);
  return source;
}

// ---- PNG sequence -------------------------------------------------------------------

namespace {

// Splits a pattern into the text before and after its one integer conversion
// (%d, %4d, %04d); "%%" stands for a percent sign.
bool splitPattern(const std::string& pattern, std::string* head, std::string* tail, int* digits, bool* zeroPad) {
  std::string before, after;
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Text goes to the head until the conversion is found, then to the tail.
    std::string& part = found ? after : before;
    if (c != '%') {
      part += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      part += '%';
      ++i;
      continue;
    }
    // A second conversion makes the pattern invalid, as there is one frame number to fill in.
    if (found) return false;
    size_t j = i + 1;
    *zeroPad = j < pattern.size() && pattern[j] == '0';
    // For "%04d" the leading 0 sets zeroPad and the loop reads "04" as 4. The loop stops once
    // width reaches 100, so a long digit run cannot overflow; anything above 18 is then refused.
    int width = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100) width = width * 10 + (pattern[j++] - '0');
    if (j >= pattern.size() || pattern[j] != 'd' || width > 18) return false;
    *digits = width;
    found = true;
    // j is on the 'd'; the loop's own increment steps past it.
    i = j;
  }
  *head = before;
  *tail = after;
  // False when the pattern had no conversion at all. The results are meaningful just when this
  // returns true.
  return found;
}

bool endsWithPng(const std::string& s) {
  if (s.size() < 4) return false;
  std::string ext = s.substr(s.size() - 4);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// Frames are written under temporary names and get their final ones in commit. Whatever has not
// been committed is deleted by abandon, which the destructor also calls.
class PngSequence : public FrameSink {
 public:
  explicit PngSequence(std::string pattern) : pattern(std::move(pattern)) {}
  ~PngSequence() override { abandon(); }

  bool write(const Image& frame, std::string* error) override {
    std::string name = pngFrameName(pattern, count, error);
    if (name.empty()) return false;
    std::string temp = temporaryName(name);
    // Recorded before the write, so that abandon also removes a file that was only partly written.
    temps.push_back(temp);
    if (!writePngFile(temp, frame, false, error)) return false;
    // Advances after a successful write, so entry i of temps belongs to frame number i, the
    // pairing commit relies on.
    ++count;
    return true;
  }

  // Nothing to flush: each PNG is complete once write returns.
  bool finish(int64_t, std::string*) override { return true; }

  bool commit(bool overwrite, std::string* error) override {
    std::string name;
    // Checks all the names before the first rename, so a file in the way is found while no frame
    // has been moved yet.
    for (int64_t i = 0; i < static_cast<int64_t>(temps.size()); ++i) {
      name = pngFrameName(pattern, i, error);
      if (!overwrite) {
        std::error_code ec;
        if (fs::exists(name, ec)) {
          *error = "output '" + name + "' appeared while rendering (use --overwrite to replace it)";
          return false;
        }
      }
    }
    // Passes overwrite as true because the loop above has already done that test.
    for (int64_t i = 0; i < static_cast<int64_t>(temps.size()); ++i)
      if (!moveIntoPlace(temps[i], pngFrameName(pattern, i, error), true, error)) return false;
    temps.clear();
    return true;
  }

  void abandon() override {
    for (const std::string& t : temps) removeQuietly(t);
    temps.clear();
  }

  std::string describe() const override { return pattern; }

 private:
  std::string pattern;
  std::vector<std::string> temps;
  int64_t count = 0;
};

}  // namespace

// Broad on purpose of the error text: a '%' anywhere or a plain "a.png" counts too, and
// pngFrameName then reports what the pattern lacks.
bool isPngSequence(const std::string& output) {
  std::error_code ec;
  if (!output.empty() && (output.back() == '/' || output.back() == '\\')) return true;
  if (fs::is_directory(output, ec)) return true;
  return output.find('%') != std::string::npos || endsWithPng(output);
}

// A folder, named with a trailing slash or found on disk, gets a default pattern: "out/" becomes
// "out/frame-%05d.png". Other names pass through unchecked.
std::string pngPatternFor(const std::string& output) {
  std::error_code ec;
  if (!output.empty() && (output.back() == '/' || output.back() == '\\')) return output + "frame-%05d.png";
  if (fs::is_directory(output, ec)) return (fs::path(output) / "frame-%05d.png").string();
  return output;
}

// Returns an empty string and sets *error for a bad pattern; a valid one cannot give an empty
// name, as it ends in ".png".
std::string pngFrameName(const std::string& pattern, int64_t index, std::string* error) {
  std::string head, tail;
  int digits = 0;
  bool zeroPad = false;
  if (!endsWithPng(pattern) || !splitPattern(pattern, &head, &tail, &digits, &zeroPad)) {
    *error = "PNG output '" + pattern + "' needs one frame number like out/frame-%04d.png, or a folder";
    return std::string();
  }
  std::string number = std::to_string(index);
  // Pads but does not cut: with %04d, index 7 gives "0007" and 12345 stays "12345".
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), zeroPad ? '0' : ' ');
  return head + number + tail;
}

std::unique_ptr<FrameSink> openPngSequence(const std::string& pattern, int, int) {
  return std::make_unique<PngSequence>(pattern);
}

// ---- contact sheet ------------------------------------------------------------------

namespace {
// Thumbnails no wider than 320 pixels, keeping the aspect.
void makeThumb(const Image& frame, Image& thumb) {
  int tw = std::min(frame.width, 320);
  // 1920x1080 becomes 320x180. The floor of 1 is for very flat frames: 2000x2 would round to a
  // height of 0.
  int th = std::max(1, static_cast<int>(std::lround(static_cast<double>(frame.height) * tw / frame.width)));
  resizeImage(frame, thumb, tw, th);
}
}  // namespace

void ContactSheet::add(int64_t index, const Image& frame) {
  // Kept thumbnails have indexes that are multiples of the stride, which lets the thinning below
  // pick survivors by index alone.
  if (index % stride == 0) {
    kept.push_back(Thumb{index, {}});
    makeThumb(frame, kept.back().image);
    if (kept.size() > 2 * kCells) {
      // Keep every other one and double the stride: memory stays bounded for any length.
      std::vector<Thumb> thinned;
      stride *= 2;
      // With the stride going from 1 to 2, indexes 0, 1, 2, 3, 4 thin to 0, 2, 4. Frame 0 survives
      // each round.
      for (Thumb& k : kept)
        if (k.index % stride == 0) thinned.push_back(std::move(k));
      kept.swap(thinned);
    }
  }
  // The last frame is only known at the end: keep a full copy, shrink it then.
  last.index = index;
  last.image = frame;
}

bool ContactSheet::finish(std::string* error) {
  std::vector<const Thumb*> pool;
  for (const Thumb& k : kept) pool.push_back(&k);
  // Declared at this level because pool and picks hold pointers to it until the sheet has been
  // drawn.
  Thumb lastThumb{last.index, {}};
  // A negative index means no frame was added. The second test keeps a last frame that is already
  // in the pool from appearing twice.
  if (last.index >= 0 && (pool.empty() || pool.back()->index != last.index)) {
    makeThumb(last.image, lastThumb.image);
    pool.push_back(&lastThumb);
  }
  if (pool.empty()) {
    *error = "no frames for the contact sheet";
    return false;
  }
  // Evenly spaced picks from the first to the last frame.
  std::vector<const Thumb*> picks;
  size_t n = std::min<size_t>(kCells, pool.size());
  for (size_t i = 0; i < n; ++i) {
    // Rounds to the nearest pool entry: 4 picks from 10 give 0, 3, 6 and 9. A single pick is
    // handled apart, since n - 1 would divide by zero.
    size_t at = n == 1 ? 0 : (i * (pool.size() - 1) + (n - 1) / 2) / (n - 1);
    picks.push_back(pool[at]);
  }
  const int gap = 4;
  int cols = static_cast<int>(std::min<size_t>(kColumns, n));
  // Rounds up, so a partly filled last row gets its space: 10 pictures in 4 columns take 3 rows.
  int rows = static_cast<int>((n + cols - 1) / cols);
  // The first pick sets the cell size, and the copy below indexes every pick with it, so all
  // frames added must share one size.
  int tw = picks[0]->image.width, th = picks[0]->image.height;
  Image sheet;
  // One gap before the first cell and one after each: 4 columns of 320 pixels make 4 + 4 * 324 =
  // 1300.
  sheet.allocate(gap + cols * (tw + gap), gap + rows * (th + gap));
  for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
    sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 24;
    // The copy below writes three colour bytes and leaves this alpha alone, so the sheet stays
    // opaque.
    sheet.rgba[i + 3] = 255;
  }
  for (size_t i = 0; i < n; ++i) {
    int ox = gap + static_cast<int>(i % cols) * (tw + gap), oy = gap + static_cast<int>(i / cols) * (th + gap);
    const Image& im = picks[i]->image;
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        const uint8_t* s = &im.rgba[(static_cast<size_t>(y) * tw + x) * 4];
        uint8_t* d = &sheet.rgba[(static_cast<size_t>(oy + y) * sheet.width + ox + x) * 4];
        // The output over black: premultiplied colour is already that.
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
  if (!writePngFile(temporaryName(path), sheet, true, error)) {
    removeQuietly(temporaryName(path));
    return false;
  }
  // Set once the temporary file is complete; commit does nothing without it.
  written = true;
  return true;
}

bool ContactSheet::commit(bool overwrite, std::string* error) {
  if (!written) return false;
  // On failure written stays true and the temporary file remains, so the caller can try again or
  // abandon.
  if (!moveIntoPlace(temporaryName(path), path, overwrite, error)) return false;
  written = false;
  return true;
}

// Can be called at any stage: it touches the temporary name alone, so a sheet already committed is
// kept.
void ContactSheet::abandon() {
  removeQuietly(temporaryName(path));
  written = false;
}

}  // namespace toolkit
