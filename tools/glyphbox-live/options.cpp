// Command-line parsing for glyphbox-live, on the tools' shared scanner.
#include "tools/glyphbox-live/options.h"

#include <cmath>

#include "tools/common/command_line.h"

namespace live {
namespace {

// A name added here also needs a branch in the else-if chain of parseCommandLine, which has no
// final else: a name that matches no branch sets nothing and reports nothing.
const std::vector<std::string> kValueOptions = {"--set",    "--size",       "--bpm",    "--max-fps", "--plugin",
                                                "--save-dir", "--screenshot", "--frames"};
// These take no value. Each one must also stand in the flags table of parseCommandLine, which ties
// it to its field.
const std::vector<std::string> kFlagOptions = {"--fullscreen", "--hide-panel", "--detection", "--list-params", "--help"};

}  // namespace

// The text is written by hand, so the defaults 120 and 60 repeat the initial values in Options and
// the limits repeat the checks below. Change both places together.
std::string usageText() {
  return R"(Usage: glyphbox-live [options] [INPUT]

Plays the Zorvi Glyphbox effect live in a window, calling the plugin exactly as a
host does, with a panel of every parameter the plugin reports. INPUT is a video file
(played in a loop), a still image, a camera ("camera", "camera:/dev/video2" or a
device path like /dev/video0), or left out for the built-in scene (1280x720, 30 fps).
Sources can be switched in the panel while it runs, or by dropping a file on the
window.

Keys: space  Burst            T  tap tempo       H  hide the panel and numbers
      F      full screen      S  save the output as a PNG
      D      detection view   Esc  leave full screen    Ctrl+Q  quit

Options:
  --size WxH           processing size: the plugin's output, sources scaled to it
                       (default: the input's own size)
  --set "NAME=VALUE"   start with a parameter value (repeatable), as glyphbox-render
                       takes it: numbers, options by name or index, on/off, #RRGGBB
  --bpm N              tempo sent as a host's bar phase (default 120; 0: no beat)
  --max-fps N          frame cap (default 60)
  --fullscreen         start in full screen
  --hide-panel         start with the panel and numbers hidden
  --detection          start with the detection view on
  --save-dir DIR       where S saves PNGs (default: the current folder)
  --plugin PATH        load another build of the plugin instead of the one linked
                       into this program (the detection view needs the linked one)
  --screenshot FILE    after --frames N frames, save the window as a PNG and quit.
                       For tests and documentation: the clock then steps 1/30 s per
                       frame whatever the rate, so a run with the same keys gives
                       the same picture
  --frames N           quit after N frames (with --screenshot: when to take it)
  --list-params        print the plugin's parameters and exit
  --help               show this text
)";
}

// Writes over the values already in o, so an option that is not given keeps its default from
// Options. When a single-value option is repeated, the last one wins. On false, o may be partly
// filled and should not be used.
bool parseCommandLine(int argc, char** argv, Options* o, std::string* error) {
  std::vector<toolkit::ScannedOption> options;
  std::vector<std::string> positional;
  if (!toolkit::scanCommandLine(argc, argv, kValueOptions, kFlagOptions, &options, &positional, error)) return false;
  // The pointers lead into the caller's Options, so setting a flag through the table changes o
  // directly.
  const std::pair<const char*, bool*> flags[] = {{"--fullscreen", &o->fullscreen},
                                                 {"--hide-panel", &o->hidePanel},
                                                 {"--detection", &o->detection},
                                                 {"--list-params", &o->listParams},
                                                 {"--help", &o->help}};
  for (const auto& [name, value] : options) {
    double number = 0;
    // Writes the message and returns false, so that a branch can report and leave in one
    // statement. With --bpm 10 the message reads: --bpm needs 0 (no beat) or a tempo from 20 to
    // 300 (got "10").
    auto needs = [&](const std::string& what) {
      *error = name + " needs " + what + " (got \"" + value + "\")";
      return false;
    };
    bool flag = false;
    // The double assignment sets the option's field and also marks the option as handled, so the
    // value branches are skipped.
    for (const auto& [flagName, field] : flags)
      if (name == flagName) *field = flag = true;
    if (flag) continue;
    if (name == "--set") {
      std::pair<std::string, std::string> setting;
      if (!toolkit::parseSetting(name, value, &setting, error)) return false;
      // Repeats are appended, not merged, so two settings for the same name both stay, in the
      // order given.
      o->settings.push_back(setting);
    } else if (name == "--size") {
      if (!toolkit::parseSize(name, value, &o->width, &o->height, error)) return false;
    } else if (name == "--bpm") {
      // 0 must pass because it means no beat, so the range starts there and the second test cuts
      // out the gap above it: 10 is refused, 0 and 20 pass.
      if (!toolkit::parseNumber(value, 0.0, 300.0, false, &number) || (number > 0 && number < 20))
        return needs("0 (no beat) or a tempo from 20 to 300");
      o->bpm = number;
    } else if (name == "--max-fps") {
      if (!toolkit::parseNumber(value, 1.0, 1000.0, false, &number)) return needs("a rate from 1 to 1000");
      o->maxFps = number;
    } else if (name == "--frames") {
      // The number arrives as a double, so the floor comparison is what turns away 2.5. The limit
      // of 1e9 keeps the later cast to int64_t exact and in range.
      if (!toolkit::parseNumber(value, 0.0, 1e9, true, &number) || number != std::floor(number))
        return needs("a whole number, 1 or more");
      o->frames = static_cast<int64_t>(number);
    } else if (name == "--plugin") {
      o->pluginPath = value;
    } else if (name == "--save-dir") {
      o->saveDir = value;
    } else if (name == "--screenshot") {
      o->screenshot = value;
    }
  }
  // Help and the parameter list need no INPUT, so the checks below are skipped for them. Bad
  // values have already failed in the loop: --help --bpm 10 still returns false.
  if (o->help || o->listParams) return true;
  if (positional.size() > 1) {
    *error = "too many arguments: expected at most one INPUT";
    return false;
  }
  if (!positional.empty()) o->input = positional[0];
  // 0 is the default of frames and so also means that --frames was not given. Testing after the
  // loop lets the two options come in either order.
  if (!o->screenshot.empty() && o->frames == 0) {
    *error = "--screenshot needs --frames N: the frame to take it at";
    return false;
  }
  return true;
}

}  // namespace live
