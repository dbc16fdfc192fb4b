// Command-line parsing for glyphbox-render, on the tools' shared scanner.
#include "tools/glyphbox-render/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/command_line.h"

namespace render {
using namespace toolkit;

namespace {

// The scanner is told here which names take a value and which stand alone. A new name also needs a
// branch in parseCommandLine, whose chain has no final else and would pass over it without a
// message.
const std::vector<std::string> kValueOptions = {"--set", "--burst", "--size", "--frames", "--fps", "--bpm", "--plugin", "--sheet", "--trace"};
const std::vector<std::string> kFlagOptions = {"--overwrite", "--quiet", "--list-params", "--help"};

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
  --trace FILE         also write, after every frame, the detector's anchors and
                       every living element as text, each number exactly (hex
                       floats): two renders compare line by line (not with --plugin)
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

// Options are applied in the order the scanner lists them: --set and --burst append, while a
// repeated --fps or --sheet overwrites the earlier value. After a false return, *o may already
// hold the options read before the bad one.
bool parseCommandLine(int argc, char** argv, Options* o, std::string* error) {
  std::vector<ScannedOption> options;
  std::vector<std::string> positional;
  if (!scanCommandLine(argc, argv, kValueOptions, kFlagOptions, &options, &positional, error)) return false;
  for (const auto& [name, value] : options) {
    double number = 0;
    if (name == "--overwrite") {
      o->overwrite = true;
    } else if (name == "--quiet") {
      o->quiet = true;
    } else if (name == "--list-params") {
      o->listParams = true;
    } else if (name == "--help") {
      o->help = true;
    } else if (name == "--set") {
      std::pair<std::string, std::string> setting;
      if (!parseSetting(name, value, &setting, error)) return false;
      o->settings.push_back(setting);
    } else if (name == "--burst") {
      // The false admits the lower bound itself, so a burst at 0 is valid; the calls below pass
      // true and refuse 0. HUGE_VAL leaves the time without a practical upper limit.
      if (!parseNumber(value, 0.0, HUGE_VAL, false, &number)) {
        *error = "--burst needs a time in seconds, 0 or more (got \"" + value + "\")";
        return false;
      }
      // Kept in the order given; BurstSchedule sorts the times before the render uses them.
      o->bursts.push_back(number);
    } else if (name == "--size") {
      if (!parseSize(name, value, &o->width, &o->height, error)) return false;
    } else if (name == "--frames") {
      // The floor test refuses fractions: 2.5 has floor 2 and fails. With 0 excluded, the smallest
      // count is 1, and whole numbers up to 1e9 convert to int64_t exactly.
      if (!parseNumber(value, 0.0, 1e9, true, &number) || number != std::floor(number)) {
        *error = "--frames needs a whole number, 1 or more (got \"" + value + "\")";
        return false;
      }
      o->frames = static_cast<int64_t>(number);
    } else if (name == "--fps") {
      // Zero has to be refused: in Options it means that no rate was given, and the render loop
      // divides the frame number by the rate.
      if (!parseNumber(value, 0.0, 1000.0, true, &number)) {
        *error = "--fps needs a rate above 0, at most 1000 (got \"" + value + "\")";
        return false;
      }
      o->fps = number;
    } else if (name == "--bpm") {
      if (!parseNumber(value, 0.0, 1000.0, true, &number)) {
        *error = "--bpm needs a tempo above 0, at most 1000 (got \"" + value + "\")";
        return false;
      }
      o->bpm = number;
    } else if (name == "--plugin") {
      o->pluginPath = value;
    } else if (name == "--sheet") {
      o->sheet = value;
    } else if (name == "--trace") {
      o->trace = value;
    }
  }
  // Neither needs an output, so the checks below are skipped. The loop has already run, so a bad
  // value still fails: --help with --fps 0 reports the rate.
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
  // A contact sheet alone is enough, so --sheet without any OUTPUT passes.
  if (o->output.empty() && o->sheet.empty()) {
    *error = "no output given: glyphbox-render [options] [INPUT] OUTPUT (--help for more)";
    return false;
  }
  // Caught here, before any plugin is loaded; run() gets a pointer to the effect's state only when
  // the plugin is in process.
  if (!o->trace.empty() && !o->pluginPath.empty()) {
    *error = "--trace reads the plugin linked into this tool; it cannot follow --plugin";
    return false;
  }
  return true;
}

}  // namespace render
