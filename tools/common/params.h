// Host parameters on the command line: turns --set NAME=VALUE into the values a host
// sends through plugMain, using only the table the plugin reports (names, kinds,
// ranges, option elements), and prints that table for --list-params. No GL, no plugin
// calls: the caller queries the table and applies the result.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hostkit/host.h"

namespace toolkit {

// One host parameter value to send.
struct ParamValue {
  uint32_t index = 0;
  bool isText = false;
  float value = 0.0f;  // for everything but text
  std::string text;    // for text
};

// Resolves NAME=VALUE pairs, in order (a later setting of the same parameter wins).
// Names match exactly, then ignoring case. Values: numbers within the declared range,
// option element names (ignoring case) or indices, on/off for booleans, #RRGGBB for a
// colour given by the name of its red part. On failure returns false with a one-line
// message naming the nearest valid choices.
bool resolveSettings(const std::vector<hostkit::ParamInfo>& table,
                     const std::vector<std::pair<std::string, std::string>>& settings, std::vector<ParamValue>* out,
                     std::string* error);

// The index of a parameter named as resolveSettings takes names, or -1.
int findParameter(const std::vector<hostkit::ParamInfo>& table, const std::string& name);

// The parameter table as aligned columns: index, name, kind, default, range or
// options, group. Fields are separated by at least two spaces.
std::string formatParamTable(const std::vector<hostkit::ParamInfo>& table);

// Shared with the table and the tool's read-back lines.
std::string kindName(uint32_t type);
std::string formatNumber(double v);

// Levenshtein distance ignoring ASCII case.
int editDistance(const std::string& a, const std::string& b);
// Up to three candidates nearest to word, closest first, as "A, B, C".
std::string nearestChoices(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace toolkit
