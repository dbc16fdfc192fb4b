// Command-line parameter values checked against the plugin's own table.
#include "tools/common/params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace toolkit {
namespace {

// Lets names and option words compare without regard to case. The cast to unsigned char is needed
// because tolower is undefined for the negative values a plain char can hold.
std::string lower(const std::string& s) {
  std::string r = s;
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// Cuts spaces and tabs only. A string of nothing else must return early, since substr would throw
// when given npos as its start.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The whole trimmed text has to be one number: "0.5x" fails because strtod stops at the x. strtod
// also reads "inf" and "nan" and turns 1e999 into infinity, which isfinite rejects. The target may
// be overwritten even when the result is false.
bool parseNumber(const std::string& text, double* v) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(t.c_str(), &end);
  return end && *end == '\0' && std::isfinite(*v);
}

bool parseHexColor(const std::string& text, float rgb[3]) {
  std::string t = trim(text);
  if (t.size() != 7 || t[0] != '#') return false;
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1 + 2 * i + k])));
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    rgb[i] = static_cast<float>(v) / 255.0f;
  }
  return true;
}

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string rangeText(const hostkit::ParamInfo& p) { return formatNumber(p.min) + " to " + formatNumber(p.max); }

}  // namespace

int findParameter(const std::vector<hostkit::ParamInfo>& table, const std::string& name) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return static_cast<int>(i);
  std::string l = lower(trim(name));
  for (size_t i = 0; i < table.size(); ++i)
    if (lower(table[i].name) == l) return static_cast<int>(i);
  return -1;
}

// %g keeps six significant digits, which hides float rounding: 0.2f widened to double is about
// 0.200000003 and prints as 0.2.
std::string formatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%g", v);
  return buf;
}

// A type without a case here still gets a readable cell, for example "type 42".
std::string kindName(uint32_t type) {
  switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_RED: return "red";
    case FF_TYPE_GREEN: return "green";
    case FF_TYPE_BLUE: return "blue";
    case FF_TYPE_STANDARD: return "range";
    case FF_TYPE_OPTION: return "option";
    case FF_TYPE_TEXT: return "text";
    default: return "type " + std::to_string(type);
  }
}

// Works with a single row: after round i, row[j] is the distance from the first i characters of a
// to the first j of b. "Tag" against "tags" gives 1, for the one added letter.
int editDistance(const std::string& a, const std::string& b) {
  std::string x = lower(a), y = lower(b);
  std::vector<int> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal neighbour.
      int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// Ranks pairs of distance and candidate index. The stable sort compares distances alone, so
// equally distant candidates stay in the order given. An empty list gives an empty string.
std::string nearestChoices(const std::string& word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<int, size_t>> ranked;
  for (size_t i = 0; i < candidates.size(); ++i) ranked.emplace_back(editDistance(word, candidates[i]), i);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
    if (i) out += ", ";
    out += candidates[ranked[i].second];
  }
  return out;
}

bool resolveSettings(const std::vector<hostkit::ParamInfo>& table,
                     const std::vector<std::pair<std::string, std::string>>& settings, std::vector<ParamValue>* out,
                     std::string* error) {
  out->clear();
  auto put = [&](uint32_t index, float v) {
    ParamValue pv;
    pv.index = index;
    pv.value = v;
    out->push_back(pv);
  };
  for (const auto& [name, valueText] : settings) {
    int idx = findParameter(table, name);
    if (idx < 0) {
      std::vector<std::string> names;
      for (const auto& p : table) names.push_back(p.name);
      *error = "unknown parameter " + quoted(name) + " (nearest: " + nearestChoices(name, names) +
               "; --list-params shows all)";
      return false;
    }
    const hostkit::ParamInfo& p = table[static_cast<size_t>(idx)];
    const uint32_t index = static_cast<uint32_t>(idx);
    const std::string v = trim(valueText);
    double number = 0;
    switch (p.type) {
      case FF_TYPE_TEXT: {
        ParamValue pv;
        pv.index = index;
        pv.isText = true;
        pv.text = valueText;
        out->push_back(pv);
        break;
      }
      case FF_TYPE_EVENT:
        *error = quoted(p.name) + " is an event and cannot be set; use --burst SECONDS";
        return false;
      case FF_TYPE_BOOLEAN: {
        std::string l = lower(v);
        if (l == "on" || l == "true" || l == "yes" || l == "1")
          put(index, 1.0f);
        else if (l == "off" || l == "false" || l == "no" || l == "0")
          put(index, 0.0f);
        else {
          *error = quoted(p.name) + " takes on or off (got " + quoted(valueText) + ")";
          return false;
        }
        break;
      }
      case FF_TYPE_OPTION: {
        int chosen = -1;
        for (size_t e = 0; e < p.elementNames.size() && chosen < 0; ++e)
          if (lower(p.elementNames[e]) == lower(v)) chosen = static_cast<int>(e);
        if (chosen < 0 && parseNumber(v, &number) && number == std::floor(number) && number >= 0 &&
            number < static_cast<double>(p.elementNames.size()))
          chosen = static_cast<int>(number);
        if (chosen < 0) {
          *error = quoted(p.name) + " has no option " + quoted(valueText) + " (nearest: " +
                   nearestChoices(v, p.elementNames) + "; or an index 0 to " +
                   std::to_string(static_cast<int>(p.elementNames.size()) - 1) + ")";
          return false;
        }
        float ev = static_cast<size_t>(chosen) < p.elementValues.size() ? p.elementValues[chosen]
                                                                       : static_cast<float>(chosen);
        put(index, ev);
        break;
      }
      case FF_TYPE_RED: {
        // A colour is three host parameters: NAME, NAME_green, NAME_blue.
        int g = findParameter(table, p.name + "_green"), b = findParameter(table, p.name + "_blue");
        float rgb[3];
        if (g >= 0 && b >= 0 && table[g].type == FF_TYPE_GREEN && table[b].type == FF_TYPE_BLUE) {
          if (!parseHexColor(v, rgb)) {
            *error = quoted(p.name) + " takes a colour as #RRGGBB (got " + quoted(valueText) + ")";
            return false;
          }
          put(index, rgb[0]);
          put(static_cast<uint32_t>(g), rgb[1]);
          put(static_cast<uint32_t>(b), rgb[2]);
          break;
        }
        [[fallthrough]];  // a lone red component takes a number like the others
      }
      default: {
        if (!parseNumber(v, &number)) {
          std::string hint = (p.type == FF_TYPE_GREEN || p.type == FF_TYPE_BLUE) &&
                                     (endsWith(p.name, "_green") || endsWith(p.name, "_blue"))
                                 ? "; or set the whole colour as #RRGGBB"
                                 : "";
          *error = quoted(p.name) + " takes a number from " + rangeText(p) + " (got " + quoted(valueText) + hint + ")";
          return false;
        }
        // Tolerate the float rounding of the declared bounds (0.2f is not 0.2).
        double slack = 1e-6 * std::max(1.0, std::fabs(static_cast<double>(p.max) - p.min));
        if (number < p.min - slack || number > p.max + slack) {
          *error = quoted(p.name) + " takes a number from " + rangeText(p) + " (got " + v + ")";
          return false;
        }
        put(index, static_cast<float>(number));
        break;
      }
    }
  }
  return true;
}

// Collects all cells as text first, since a column's width is known only once its longest cell is.
// Each row must have as many cells as the heading row, which sets the number of columns.
std::string formatParamTable(const std::vector<hostkit::ParamInfo>& table) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"#", "name", "kind", "default", "range or options", "group"});
  for (size_t i = 0; i < table.size(); ++i) {
    const hostkit::ParamInfo& p = table[i];
    // The dash stays for text, booleans and events, which have no range to show.
    std::string def, range = "-";
    switch (p.type) {
      case FF_TYPE_TEXT: def = quoted(p.defaultText); break;
      case FF_TYPE_BOOLEAN:
      case FF_TYPE_EVENT: def = p.defaultValue > 0.5f ? "on" : "off"; break;
      case FF_TYPE_OPTION: {
        // The number is a fallback for a default that equals none of the element values. Otherwise
        // the element's name replaces it, and the last one wins if several share the value.
        def = formatNumber(p.defaultValue);
        for (size_t e = 0; e < p.elementValues.size() && e < p.elementNames.size(); ++e)
          if (p.elementValues[e] == p.defaultValue) def = p.elementNames[e];
        range.clear();
        for (size_t e = 0; e < p.elementNames.size(); ++e) range += (e ? ", " : "") + p.elementNames[e];
        break;
      }
      default:
        def = formatNumber(p.defaultValue);
        range = rangeText(p);
        break;
    }
    rows.push_back({std::to_string(i), p.name, kindName(p.type), def, range, p.group.empty() ? "-" : p.group});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      // The widest cell still gets two blanks after it, and the last column gets none, so lines
      // carry no padding at the end. Widths count bytes, not characters.
      if (c + 1 < r.size()) line += std::string(widths[c] - r[c].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace toolkit
