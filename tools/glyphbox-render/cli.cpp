// Command-line parsing for glyphbox-render. Accepts "--name value" and "--name=value".
#include "tools/glyphbox-render/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/params.h"

namespace render {
using toolkit::nearestChoices;

namespace {

const char* const kValueOptions[] = {"--set", "--burst", "--size", "--frames", "--fps", "--bpm", "--plugin", "--sheet"};
const char* const kFlagOptions[] = {"--overwrite", "--quiet", "--list-params", "--help"};

bool parsePositive(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && std::isfinite(*v) && *v > 0;
}

}  // namespace

std::string usageText() {
  return R"(Usage: glyphbox-render [options] [INPUT] OUTPUT

Renders a video through the Zorvi Glyphbox effect, calling the plugin exactly as a
host does. INPUT is a video file, a still image, or left out for the built-in scene
(6 s at 1280x720, 30 fps). OUTPUT is a video file (.mp4 is H.264 when the system's
FFmpeg has an encoder for it), a folder, or a PNG pattern like out/frame-%04d.png
(frames are numbered from 0). Files are written under temporary names and renamed
when the render succeeded.

Options:
  --set "NAME=VALUE"   set a host parameter (repeatable): numbers within the range,
                       options by name or index, booleans on/off, colours #RRGGBB,
                       e.g. --set "Detect=Motion" --set "Tag Text=HELLO, WORLD"
  --list-params        print the plugin's parameters and exit
  --burst SECONDS      fire "Burst" at that time of the clip (repeatable)
  --bpm N              send the bar phase of a steady tempo (4 beats to the bar)
  --size WxH           output size (default: the input's size)
  --frames N           render N frames (default: the whole input; 3 s of a still)
  --fps F              frame rate (default: the input's rate, else 30)
  --sheet FILE.png     also write a contact sheet of evenly spaced frames
  --overwrite          replace existing outputs
  --quiet              no progress line and no summary
  --plugin PATH        load another build of the plugin (dlopen) instead of the one
                       linked into this tool; its frame clock is then the wall clock,
                       so renders follow the rendering speed and do not repeat exactly
  --help               show this text

By default frame i is shown to the plugin at time i / fps, however fast the
rendering runs, so two renders of the same input give the same frames.
)";
}

bool parseCommandLine(int argc, char** argv, Options* o, std::string* error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (arg == "--") {
        for (++i; i < argc; ++i) positional.push_back(argv[i]);
        break;
      }
      positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (name == "-h") name = "--help";
    bool takesValue = false, known = false;
    for (const char* v : kValueOptions) takesValue = takesValue || name == v;
    for (const char* f : kFlagOptions) known = known || name == f;
    if (!takesValue && !known) {
      std::vector<std::string> all(std::begin(kValueOptions), std::end(kValueOptions));
      all.insert(all.end(), std::begin(kFlagOptions), std::end(kFlagOptions));
      *error = "unknown option " + name + " (nearest: " + nearestChoices(name, all) + "; --help lists all)";
      return false;
    }
    if (!takesValue) {
      if (inlineValue) {
        *error = name + " takes no value";
        return false;
      }
      if (name == "--overwrite") o->overwrite = true;
      if (name == "--quiet") o->quiet = true;
      if (name == "--list-params") o->listParams = true;
      if (name == "--help") o->help = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    double number = 0;
    if (name == "--set") {
      size_t at = value.find('=');
      if (at == std::string::npos || at == 0) {
        *error = "--set needs NAME=VALUE (got \"" + value + "\")";
        return false;
      }
      o->settings.emplace_back(value.substr(0, at), value.substr(at + 1));
    } else if (name == "--burst") {
      char* end = nullptr;
      number = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(number) || number < 0) {
        *error = "--burst needs a time in seconds, 0 or more (got \"" + value + "\")";
        return false;
      }
      o->bursts.push_back(number);
    } else if (name == "--size") {
      int w = 0, h = 0;
      char x = 0, extra = 0;
      if (std::sscanf(value.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w <= 0 ||
          h <= 0 || w > 16384 || h > 16384) {
        *error = "--size needs WIDTHxHEIGHT like 1280x720, at most 16384 each (got \"" + value + "\")";
        return false;
      }
      o->width = w;
      o->height = h;
    } else if (name == "--frames") {
      if (!parsePositive(value, &number) || number != std::floor(number) || number > 1e9) {
        *error = "--frames needs a whole number, 1 or more (got \"" + value + "\")";
        return false;
      }
      o->frames = static_cast<int64_t>(number);
    } else if (name == "--fps") {
      if (!parsePositive(value, &number) || number > 1000) {
        *error = "--fps needs a rate above 0, at most 1000 (got \"" + value + "\")";
        return false;
      }
      o->fps = number;
    } else if (name == "--bpm") {
      if (!parsePositive(value, &number) || number > 1000) {
        *error = "--bpm needs a tempo above 0, at most 1000 (got \"" + value + "\")";
        return false;
      }
      o->bpm = number;
    } else if (name == "--plugin") {
      o->pluginPath = value;
    } else if (name == "--sheet") {
      o->sheet = value;
    }
  }
  if (o->help || o->listParams) return true;
  if (positional.size() > 2) {
    *error = "too many arguments: expected [INPUT] OUTPUT";
    return false;
  }
  if (positional.size() == 2) {
    o->input = positional[0];
    o->output = positional[1];
  } else if (positional.size() == 1) {
    o->output = positional[0];
  }
  if (o->output.empty() && o->sheet.empty()) {
    *error = "no output given: glyphbox-render [options] [INPUT] OUTPUT (--help for more)";
    return false;
  }
  return true;
}

}  // namespace render
