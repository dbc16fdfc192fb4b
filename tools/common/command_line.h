// Command-line scanning shared by the tools: "--name value" and "--name=value", flags,
// positional arguments and "--" before arguments that start with a dash, and the value
// forms more than one tool takes (sizes, NAME=VALUE settings, numbers). Messages are
// one line and name the option.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace toolkit {

struct ScannedOption {
  std::string name;   // as listed, e.g. "--size"; "-h" arrives as "--help"
  std::string value;  // empty for flags
};

// Splits argv[1..] into options, in order, and positional arguments. Fails on an
// unknown option (naming the nearest known ones), a flag given a value, or a value
// option at the end without one.
bool scanCommandLine(int argc, char** argv, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions, std::vector<ScannedOption>* options,
                     std::vector<std::string>* positional, std::string* error);

// WIDTHxHEIGHT, each 1 to 16384.
bool parseSize(const std::string& option, const std::string& text, int* width, int* height, std::string* error);
// NAME=VALUE; everything after the first '=' is the value.
bool parseSetting(const std::string& option, const std::string& text, std::pair<std::string, std::string>* setting,
                  std::string* error);
// A finite number in [low, high]; strictly above low when lowExclusive.
bool parseNumber(const std::string& text, double low, double high, bool lowExclusive, double* value);

}  // namespace toolkit
