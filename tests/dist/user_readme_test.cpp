// The user README that travels in the release archives (tools/release/dist/README.txt.in) and
// the repository's README.md list every parameter as the built plugin reports it: same
// groups in the same order, same names, and for each the kind, range, default and
// choices the host shows. A parameter added, renamed, moved, re-ranged or given another
// default fails here until both READMEs say the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"

using testsupport::PluginTest;

namespace {

const char* const kReadme = GLYPHBOX_SOURCE_DIR "/tools/release/dist/README.txt.in";
const char* const kMainReadme = GLYPHBOX_SOURCE_DIR "/README.md";

// One parameter line of the README: "  Name [details] - what it does".
struct Line {
  int number = 0;
  std::string group, name, details, description;
};

struct Parsed {
  std::vector<std::string> groups;
  std::vector<Line> lines;
  std::vector<std::string> errors;
};

// The file's lines; false (and an error) when it cannot be read.
bool readLines(const std::string& path, Parsed& out, std::vector<std::string>& text) {
  std::ifstream in(path);
  if (!in) {
    out.errors.push_back("cannot read " + path);
    return false;
  }
  for (std::string s; std::getline(in, s);) text.push_back(s);
  return true;
}

// A parameter line `s` (line `number`) whose name starts at `nameAt`: "Name [details] -
// description" under the latest group; an error naming the expected `form` otherwise.
void addParameterLine(Parsed& out, const std::string& s, int number, size_t nameAt, const char* form) {
  const size_t open = s.find(" ["), close = s.find("] - ");
  if (s.size() <= nameAt || s[nameAt] == ' ' || open == std::string::npos || close == std::string::npos ||
      close < open || out.groups.empty()) {
    out.errors.push_back("line " + std::to_string(number) + " does not read '" + form + "' under a group: " + s);
    return;
  }
  Line l;
  l.number = number;
  l.group = out.groups.back();
  l.name = s.substr(nameAt, open - nameAt);
  l.details = s.substr(open + 2, close - open - 2);
  l.description = s.substr(close + 4);
  out.lines.push_back(l);
}

// The section under the heading "Parameters" (underlined with dashes), up to the next
// underlined heading. Unindented one-word lines are group headings; lines indented by
// two spaces are parameters; anything else is prose before the first group.
Parsed parseReadme(const std::string& path) {
  Parsed out;
  std::vector<std::string> text;
  if (!readLines(path, out, text)) return out;
  auto underlined = [&](size_t i) {
    return i + 1 < text.size() && !text[i].empty() && text[i + 1].find_first_not_of('-') == std::string::npos &&
           !text[i + 1].empty();
  };
  size_t i = 0;
  while (i < text.size() && !(text[i] == "Parameters" && underlined(i))) ++i;
  if (i == text.size()) {
    out.errors.push_back("no 'Parameters' section");
    return out;
  }
  for (i += 2; i < text.size() && !underlined(i); ++i) {
    const std::string& s = text[i];
    const int number = static_cast<int>(i) + 1;
    if (s.empty()) continue;
    if (s[0] != ' ') {
      if (s.find(' ') == std::string::npos) out.groups.push_back(s);
      else if (!out.groups.empty()) out.errors.push_back("line " + std::to_string(number) + ": prose inside the groups");
      continue;
    }
    if (s.compare(0, 2, "  ") != 0) {
      out.errors.push_back("line " + std::to_string(number) + " does not read '  Name [details] - description' "
                           "under a group: " + s);
      continue;
    }
    addParameterLine(out, s, number, 2, "  Name [details] - description");
  }
  return out;
}

// README.md's section under "## Parameters", up to the next "## " heading. "### Group"
// lines are group headings; "- Name [details] - description" lines are parameters, one
// a line; other lines are prose, allowed only before the first group.
Parsed parseMainReadme(const std::string& path) {
  Parsed out;
  std::vector<std::string> text;
  if (!readLines(path, out, text)) return out;
  size_t i = 0;
  while (i < text.size() && text[i] != "## Parameters") ++i;
  if (i == text.size()) {
    out.errors.push_back("no '## Parameters' section");
    return out;
  }
  for (++i; i < text.size() && text[i].compare(0, 3, "## ") != 0; ++i) {
    const std::string& s = text[i];
    const int number = static_cast<int>(i) + 1;
    if (s.empty()) continue;
    if (s.compare(0, 4, "### ") == 0) {
      out.groups.push_back(s.substr(4));
      continue;
    }
    if (s.compare(0, 2, "- ") != 0) {
      if (!out.groups.empty()) out.errors.push_back("line " + std::to_string(number) + ": prose inside the groups");
      continue;
    }
    addParameterLine(out, s, number, 2, "- Name [details] - description");
  }
  return out;
}

std::string number(float v) {
  char b[32];
  std::snprintf(b, sizeof(b), "%g", v);
  return b;
}

// The bracket text a README line must carry for the parameter at params[i]. A colour
// is three host parameters (name, name_green, name_blue) and one README line; *used
// tells how many host parameters the line stands for.
std::string expectedDetails(const std::vector<hostkit::ParamInfo>& params, size_t i, size_t* used) {
  const hostkit::ParamInfo& p = params[i];
  *used = 1;
  switch (p.type) {
    case FF_TYPE_STANDARD:
      return number(p.min) + " to " + number(p.max) + ", default " + number(p.defaultValue);
    case FF_TYPE_BOOLEAN:
      return std::string("on/off, default ") + (p.defaultValue > 0.5f ? "on" : "off");
    case FF_TYPE_EVENT:
      return "trigger";
    case FF_TYPE_TEXT:
      return "text, default \"" + p.defaultText + "\"";
    case FF_TYPE_OPTION: {
      std::string s, chosen = "(no element has the default value " + number(p.defaultValue) + ")";
      for (size_t k = 0; k < p.elementNames.size(); ++k) {
        s += (k ? " | " : "") + p.elementNames[k];
        if (k < p.elementValues.size() && p.elementValues[k] == p.defaultValue) chosen = p.elementNames[k];
      }
      return s + ", default " + chosen;
    }
    case FF_TYPE_RED: {
      if (i + 2 >= params.size() || params[i + 1].type != FF_TYPE_GREEN || params[i + 2].type != FF_TYPE_BLUE ||
          params[i + 1].name != p.name + "_green" || params[i + 2].name != p.name + "_blue")
        return "(a red component without its green and blue parameters)";
      *used = 3;
      char b[16];
      auto byte = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
      std::snprintf(b, sizeof(b), "#%02X%02X%02X", byte(p.defaultValue), byte(params[i + 1].defaultValue),
                    byte(params[i + 2].defaultValue));
      return std::string("colour, default ") + b;
    }
    default:
      return "(kind " + std::to_string(p.type) + " has no README form yet)";
  }
}

// Every parameter of `params` has its line in `readme`, with the group, details and
// order the plugin reports, and the readme lists nothing else.
void expectListsTheParameters(const Parsed& readme, const char* path,
                              const std::vector<hostkit::ParamInfo>& params) {
  SCOPED_TRACE(path);
  for (const std::string& e : readme.errors) ADD_FAILURE() << path << ": " << e;

  // Lines are matched by name, so one missing or extra line is reported once rather
  // than shifting every line after it.
  std::vector<std::string> groups, order;
  std::vector<bool> matched(readme.lines.size(), false);
  for (size_t i = 0, used = 1; i < params.size(); i += used) {
    const hostkit::ParamInfo& p = params[i];
    if (groups.empty() || groups.back() != p.group) groups.push_back(p.group);
    order.push_back(p.name);
    const std::string details = expectedDetails(params, i, &used);
    size_t k = 0;
    while (k < readme.lines.size() && readme.lines[k].name != p.name) ++k;
    if (k == readme.lines.size()) {
      ADD_FAILURE() << "the README has no line for parameter \"" << p.name << "\" [" << details << "] in group \""
                    << p.group << "\"";
      continue;
    }
    matched[k] = true;
    const Line& l = readme.lines[k];
    SCOPED_TRACE("README line " + std::to_string(l.number) + ", parameter \"" + p.name + "\"");
    EXPECT_EQ(l.group, p.group);
    EXPECT_EQ(l.details, details);
    EXPECT_FALSE(l.description.empty()) << "no description";
  }
  std::vector<std::string> readmeOrder;
  for (size_t k = 0; k < readme.lines.size(); ++k) {
    if (matched[k]) readmeOrder.push_back(readme.lines[k].name);
    else ADD_FAILURE() << "README line " << readme.lines[k].number << " lists \"" << readme.lines[k].name
                       << "\", which the plugin does not report";
  }
  std::vector<std::string> reportedOrder;
  for (const std::string& name : order)
    if (std::find(readmeOrder.begin(), readmeOrder.end(), name) != readmeOrder.end()) reportedOrder.push_back(name);
  EXPECT_EQ(readmeOrder, reportedOrder) << "the README lists the parameters in another order than the plugin";
  EXPECT_EQ(readme.groups, groups) << "the README's group headings differ from the plugin's groups";
}

}  // namespace

TEST_F(PluginTest, UserReadmeListsTheParametersThePluginReports) {
  ASSERT_TRUE(host->initialise());
  const std::vector<hostkit::ParamInfo> params = host->parameters();
  ASSERT_FALSE(params.empty());
  expectListsTheParameters(parseReadme(kReadme), kReadme, params);
}

TEST_F(PluginTest, MainReadmeListsTheParametersThePluginReports) {
  ASSERT_TRUE(host->initialise());
  const std::vector<hostkit::ParamInfo> params = host->parameters();
  ASSERT_FALSE(params.empty());
  expectListsTheParameters(parseMainReadme(kMainReadme), kMainReadme, params);
}
