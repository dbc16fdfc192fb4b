// Reference frames as files and pictures (see reference_images.h): premultiplied bytes
// through straight-alpha PNG, the exact comparison, the review sheets with captions.
#include "reference/reference_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "fx/text/font_set.h"

namespace reference {

namespace {

// Pixels are packed four bytes each, row after row with no padding. Nothing checks x and y here,
// so callers must keep them inside the frame.
uint8_t* at(Frame& f, int x, int y) { return &f.rgba[(static_cast<size_t>(y) * f.width + x) * 4]; }
const uint8_t* at(const Frame& f, int x, int y) { return &f.rgba[(static_cast<size_t>(y) * f.width + x) * 4]; }

Frame blank(int w, int h, uint8_t grey) {
  Frame f;
  f.width = w;
  f.height = h;
  f.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
  for (size_t i = 0; i < f.rgba.size(); i += 4) f.rgba[i] = f.rgba[i + 1] = f.rgba[i + 2] = grey;
  return f;
}

std::vector<uint8_t> straightFrom(const Frame& f) {
  std::vector<uint8_t> s(f.rgba.size());
  for (size_t i = 0; i < f.rgba.size(); i += 4) {
    const unsigned a = f.rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Adding a / 2 rounds the division to nearest: colour 50 at alpha 100 gives (12750 + 50) /
      // 100 = 128. Alpha 0 has no straight colour to recover and becomes black.
      const unsigned v = a == 0 ? 0 : (f.rgba[i + c] * 255u + a / 2) / a;
      // A premultiplied colour above its alpha divides to more than 255; without the limit the
      // cast would wrap it.
      s[i + c] = static_cast<uint8_t>(std::min(v, 255u));
    }
    s[i + 3] = static_cast<uint8_t>(a);
  }
  return s;
}

void premultiplyInPlace(Frame& f) {
  for (size_t i = 0; i < f.rgba.size(); i += 4) {
    const unsigned a = f.rgba[i + 3];
    for (int c = 0; c < 3; ++c) f.rgba[i + c] = static_cast<uint8_t>((f.rgba[i + c] * a + 127) / 255);
  }
}

// Captions in the first built-in face, white on the sheet's dark grey.
class Captions {
 public:
  // With no built-in face, or one that fails to load, draw() returns at once and the sheet simply
  // has no captions.
  Captions() {
    int count = 0;
    const fx::EmbeddedFont* fonts = fx::embeddedFonts(count);
    if (count > 0) face = fx::loadFontFace(fonts[0]);
  }

  void draw(Frame& sheet, int x, int baseline, const std::string& text, float pixels) {
    if (!face || !face->loaded) return;
    const stbtt_fontinfo* font = &face->face;
    const float scale = stbtt_ScaleForPixelHeight(font, pixels);
    float pen = static_cast<float>(x);
    // Each byte is taken as one code point, so a multi-byte UTF-8 character would draw as several
    // glyphs.
    for (unsigned char ch : text) {
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(font, ch, &advance, &bearing);
      int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
      stbtt_GetCodepointBitmapBox(font, ch, scale, scale, &bx0, &by0, &bx1, &by1);
      const int gw = bx1 - bx0, gh = by1 - by0;
      // A space has an empty box: there is nothing to blend, but the pen still advances below.
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> coverage(static_cast<size_t>(gw) * gh);
        stbtt_MakeCodepointBitmap(font, coverage.data(), gw, gh, gw, scale, scale, ch);
        // The pen stays fractional and is rounded only to place a glyph, so rounding errors don't
        // add up along the text. by0 is usually negative, as the box is measured downwards from
        // the baseline.
        const int ox = static_cast<int>(std::lround(pen)) + bx0, oy = baseline + by0;
        for (int y = 0; y < gh; ++y)
          for (int gx = 0; gx < gw; ++gx) {
            const int sx = ox + gx, sy = oy + y;
            if (sx < 0 || sy < 0 || sx >= sheet.width || sy >= sheet.height) continue;
            const unsigned cov = coverage[static_cast<size_t>(y) * gw + gx];
            uint8_t* p = at(sheet, sx, sy);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * (255u - cov) + 240u * cov + 127) / 255);
          }
      }
      pen += advance * scale;
    }
  }

 private:
  std::unique_ptr<fx::FontFace> face;
};

// A premultiplied frame over a grey checker board, into the opaque sheet.
void paste(Frame& sheet, const Frame& f, int ox, int oy) {
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* s = at(f, x, y);
      uint8_t* d = at(sheet, ox + x, oy + y);
      const unsigned under = ((x / 8 + y / 8) & 1) ? 110 : 80;
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (under * (255u - s[3]) + 127) / 255));
    }
}

}  // namespace

bool readFrame(const std::string& path, Frame* frame) {
  if (!testsupport::readPng(path, frame)) return false;
  premultiplyInPlace(*frame);
  return true;
}

bool writeFrame(const std::string& path, const Frame& frame) {
  Frame straight = frame;
  straight.rgba = straightFrom(frame);
  return testsupport::writePng(path, straight);
}

// Applies the same conversions as writeFrame followed by readFrame, without a file, so that a
// fresh frame can be compared with a stored one. Colour above alpha doesn't survive the trip: 200
// at alpha 100 is limited to 255 straight and comes back as 100.
Frame throughPng(const Frame& frame) {
  Frame back = frame;
  back.rgba = straightFrom(frame);
  premultiplyInPlace(back);
  return back;
}

std::string Difference::describe() const {
  if (sizeDiffers) return "the frame sizes differ";
  if (pixels == 0) return "no difference";
  return std::to_string(pixels) + " pixels differ (largest channel difference " + std::to_string(largest) + ") in x " +
         std::to_string(x0) + ".." + std::to_string(x1) + ", y " + std::to_string(y0) + ".." + std::to_string(y1);
}

Difference compareFrames(const Frame& expected, const Frame& actual) {
  Difference d;
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.rgba.size() != actual.rgba.size()) {
    d.sizeDiffers = true;
    return d;
  }
  // The minimums start past the far edges so that the first differing pixel replaces them; if none
  // does, they return to 0 at the end.
  d.x0 = expected.width;
  d.y0 = expected.height;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      const uint8_t *e = at(expected, x, y), *a = at(actual, x, y);
      int worst = 0;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(e[c]) - int(a[c])));
      if (worst == 0) continue;
      ++d.pixels;
      d.largest = std::max(d.largest, worst);
      d.x0 = std::min(d.x0, x);
      d.y0 = std::min(d.y0, y);
      d.x1 = std::max(d.x1, x);
      d.y1 = std::max(d.y1, y);
    }
  if (d.pixels == 0) d.x0 = d.y0 = 0;
  return d;
}

Frame differencePicture(const Frame& expected, const Frame& actual) {
  const Frame& base = actual.empty() ? expected : actual;
  Frame out = blank(base.width, base.height, 0);
  const bool comparable = compareFrames(expected, actual).sizeDiffers == false;
  for (int y = 0; y < base.height; ++y)
    for (int x = 0; x < base.width; ++x) {
      const uint8_t* b = at(base, x, y);
      uint8_t* o = at(out, x, y);
      int worst = 0;
      if (comparable) {
        const uint8_t *e = at(expected, x, y), *a = at(actual, x, y);
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(e[c]) - int(a[c])));
      } else {
        worst = 255;  // no old frame to compare with: all of it is new
      }
      if (worst == 0) {
        // The weights sum to 256, and the further division by 4 dims unchanged pixels: white
        // becomes 63, leaving the marked ones to stand out.
        const int grey = (b[0] * 54 + b[1] * 183 + b[2] * 19) / 256 / 4;
        o[0] = o[1] = o[2] = static_cast<uint8_t>(grey);
      } else {
        o[0] = 255;
        // Even a difference of 1 shows as strong red (green 44), turning yellow as it grows; green
        // reaches 255 from a difference of 54.
        o[1] = static_cast<uint8_t>(std::min(255, 40 + 4 * worst));
        o[2] = 0;
      }
    }
  return out;
}

Frame composeSheet(const std::vector<SheetRow>& rows) {
  int cellW = 0, cellH = 0;
  for (const SheetRow& r : rows)
    for (const Frame* f : {&r.before, &r.after}) {
      cellW = std::max(cellW, f->width);
      cellH = std::max(cellH, f->height);
    }
  const int gap = 6, captionH = 22, headerH = 26;
  // Three cells with a gap on both sides of each: cells 256 wide give 6 + 3 * 262 = 792.
  const int width = gap + 3 * (cellW + gap);
  const int rowH = captionH + cellH + gap;
  Frame sheet = blank(width, headerH + static_cast<int>(rows.size()) * rowH + gap, 24);
  Captions captions;
  const char* const heads[] = {"old (stored reference)", "new (rendered now)", "difference"};
  for (int c = 0; c < 3; ++c) captions.draw(sheet, gap + c * (cellW + gap), headerH - 8, heads[c], 17.0f);
  int y = headerH;
  for (const SheetRow& r : rows) {
    captions.draw(sheet, gap, y + captionH - 6, r.caption, 15.0f);
    const int top = y + captionH;
    if (!r.before.empty()) paste(sheet, r.before, gap, top);
    if (!r.after.empty()) paste(sheet, r.after, gap + cellW + gap, top);
    // With no old frame the sizes don't match, so this cell comes out entirely yellow; with no new
    // frame it stays blank.
    if (!r.after.empty()) paste(sheet, differencePicture(r.before, r.after), gap + 2 * (cellW + gap), top);
    y += rowH;
  }
  return sheet;
}

}  // namespace reference
