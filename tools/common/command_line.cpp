// Command-line scanning shared by the tools.
#include "tools/common/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/params.h"

namespace toolkit {

// Walks the arguments once, appending to *options and *positional without clearing them. On
// failure, whatever was scanned before the offending argument stays in both.
bool scanCommandLine(int argc, char** argv, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions, std::vector<ScannedOption>* options,
                     std::vector<std::string>* positional, std::string* error) {
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty argument or a lone "-" is too short to be an option, so it counts as positional.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (arg == "--") {
        for (++i; i < argc; ++i) positional->push_back(argv[i]);
        break;
      }
      positional->push_back(arg);
      continue;
    }
    ScannedOption o{arg, std::string()};
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Only names starting with "--" split, at the first '='. "--size=" yields an empty value but
    // still sets inlineValue, so the next argument is not consumed.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      o.name = arg.substr(0, eq);
      o.value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // Renamed before the lookup, so callers list only "--help".
    if (o.name == "-h") o.name = "--help";
    const bool takesValue = listed(valueOptions, o.name);
    if (!takesValue && !listed(flagOptions, o.name)) {
      std::vector<std::string> all = valueOptions;
      all.insert(all.end(), flagOptions.begin(), flagOptions.end());
      *error = "unknown option " + o.name + " (nearest: " + nearestChoices(o.name, all) + "; --help lists all)";
      return false;
    }
    if (!takesValue && inlineValue) {
      *error = o.name + " takes no value";
      return false;
    }
    if (takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = o.name + " needs a value";
        return false;
      }
      // Taken verbatim even when it starts with a dash, so "--name -5" gives "-5"; ++i keeps the
      // loop from scanning it again.
      o.value = argv[++i];
    }
    options->push_back(o);
  }
  return true;
}

bool parseSize(const std::string& option, const std::string& text, int* width, int* height, std::string* error) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  // The trailing %c catches leftovers: "1280x720p" converts four items and "1280x" two, so both
  // fail the test for exactly three.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
      w > 16384 || h > 16384) {
    *error = option + " needs WIDTHxHEIGHT like 1280x720, at most 16384 each (got \"" + text + "\")";
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool parseSetting(const std::string& option, const std::string& text, std::pair<std::string, std::string>* setting,
                  std::string* error) {
  size_t at = text.find('=');
  // An empty name is refused, but "NAME=" passes with an empty value.
  if (at == std::string::npos || at == 0) {
    *error = option + " needs NAME=VALUE (got \"" + text + "\")";
    return false;
  }
  *setting = {text.substr(0, at), text.substr(at + 1)};
  return true;
}

bool parseNumber(const std::string& text, double low, double high, bool lowExclusive, double* value) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test because strtod leaves end at the terminator, as after a full
  // parse. isfinite stops "nan", which would slip past the range comparisons; *value is untouched
  // on failure.
  if (text.empty() || !end || *end != '\0' || !std::isfinite(v) || v > high || v < low || (lowExclusive && v == low))
    return false;
  *value = v;
  return true;
}

}  // namespace toolkit
