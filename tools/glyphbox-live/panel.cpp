// The panel model: controls from the plugin's parameter table, changes to plugMain calls.
#include "tools/glyphbox-live/panel.h"

namespace live {
namespace {

// True when entry i starts a red, green, blue run whose names build on the first, such as tint,
// tint_green, tint_blue. The size test comes first so that the two later entries are read only if
// they exist: in a table of 5, i = 2 is the last that can pass.
bool isColourTriplet(const std::vector<hostkit::ParamInfo>& table, size_t i) {
  return i + 2 < table.size() && table[i].type == FF_TYPE_RED && table[i + 1].type == FF_TYPE_GREEN &&
         table[i + 2].type == FF_TYPE_BLUE && table[i + 1].name == table[i].name + "_green" &&
         table[i + 2].name == table[i].name + "_blue";
}

}  // namespace

// Two numberings come out of this. Control::index is the place in the plugin's table and goes into
// host calls; grouped, dirty, firesPending and eventHigh use the place in items. They part after a
// colour: a slider, a colour triplet and a switch become items 0, 1, 2 with indexes 0, 1, 4.
void ParamPanel::build(const std::vector<hostkit::ParamInfo>& table) {
  items.clear();
  grouped.clear();
  for (size_t i = 0; i < table.size(); ++i) {
    const hostkit::ParamInfo& p = table[i];
    Control c;
    c.label = p.name;
    c.group = p.group;
    c.index = static_cast<uint32_t>(i);
    c.min = p.min;
    c.max = p.max;
    c.defaults[0] = p.defaultValue;
    switch (p.type) {
      case FF_TYPE_BOOLEAN: c.kind = ControlKind::Switch; break;
      case FF_TYPE_EVENT: c.kind = ControlKind::Event; break;
      case FF_TYPE_OPTION:
        c.kind = ControlKind::Option;
        c.optionNames = p.elementNames;
        c.optionValues = p.elementValues;
        break;
      case FF_TYPE_TEXT:
        c.kind = ControlKind::Text;
        c.defaultText = p.defaultText;
        break;
      case FF_TYPE_RED:
        if (isColourTriplet(table, i)) {
          c.kind = ControlKind::Colour;
          c.defaults[1] = table[i + 1].defaultValue;
          c.defaults[2] = table[i + 2].defaultValue;
          // Steps over the green and blue entries, which are now part of this control. With red at
          // 1, i becomes 3 and the loop goes on at 4.
          i += 2;
          break;
        }
        [[fallthrough]];  // a lone colour part is a number like the others
      default: c.kind = ControlKind::Slider; break;
    }
    for (int k = 0; k < 3; ++k) c.value[k] = c.defaults[k];
    c.text = c.defaultText;
    items.push_back(c);
  }
  // Groups keep the order in which they first appear, and controls of one group are joined even
  // when others stand between them: groups A, B, A give A with items 0 and 2, and B with item 1.
  for (size_t i = 0; i < items.size(); ++i) {
    size_t g = 0;
    while (g < grouped.size() && grouped[g].name != items[i].group) ++g;
    if (g == grouped.size()) grouped.push_back(ControlGroup{items[i].group, {}});
    grouped[g].controls.push_back(i);
  }
  // Nothing is marked for sending after a build, and presses still queued from an earlier table
  // are dropped.
  dirty.assign(items.size(), 0);
  firesPending.assign(items.size(), 0);
  eventHigh.assign(items.size(), 0);
}

// Takes over the plugin's current values. Dirty marks are left alone, so call it when no edit is
// waiting: send would otherwise pass back the value just read.
void ParamPanel::readBack(hostkit::Host& host, FFInstanceID instance) {
  for (Control& c : items) {
    if (c.kind == ControlKind::Text) {
      c.text = host.getText(instance, c.index);
      continue;
    }
    const int parts = c.kind == ControlKind::Colour ? 3 : 1;
    for (int k = 0; k < parts; ++k) c.value[k] = host.getFloat(instance, c.index + static_cast<uint32_t>(k));
  }
}

// Returns a place in items, not a table index, and the first match wins. The green and blue parts
// of a colour have no item, so their names give -1.
int ParamPanel::find(const std::string& name) const {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].label == name) return static_cast<int>(i);
  return -1;
}

// Gives the element's position, not its value: with values 0, 2, 5 and a current value of 2 the
// result is 1. Exact comparison works because selectOption copies from the same list. A value
// outside the list gives -1.
int ParamPanel::selectedOption(const Control& c) const {
  for (size_t e = 0; e < c.optionValues.size(); ++e)
    if (c.optionValues[e] == c.value[0]) return static_cast<int>(e);
  return -1;
}

// A mark, not a count: several edits before the next send go out once, with the latest value.
void ParamPanel::changed(size_t control) {
  if (control < dirty.size()) dirty[control] = 1;
}

void ParamPanel::selectOption(size_t control, int element) {
  if (control >= items.size() || element < 0) return;
  Control& c = items[control];
  // Also turns away controls that are not options, since build leaves their list empty.
  if (static_cast<size_t>(element) >= c.optionValues.size()) return;
  c.value[0] = c.optionValues[static_cast<size_t>(element)];
  changed(control);
}

void ParamPanel::fire(size_t control) {
  if (control < items.size() && items[control].kind == ControlKind::Event) ++firesPending[control];
}

void ParamPanel::reset(size_t control) {
  if (control >= items.size()) return;
  Control& c = items[control];
  // An event has no setting to restore, so presses already queued outlive resetAll.
  if (c.kind == ControlKind::Event) return;
  for (int k = 0; k < 3; ++k) c.value[k] = c.defaults[k];
  c.text = c.defaultText;
  changed(control);
}

void ParamPanel::resetAll() {
  for (size_t i = 0; i < items.size(); ++i) reset(i);
}

// Meant to be called repeatedly, since one call moves an event by one step at most: two queued
// presses go out as 1, 0, 1, 0 over four calls. A failed call makes the result false but does not
// stop the rest.
bool ParamPanel::send(hostkit::Host& host, FFInstanceID instance) {
  bool ok = true;
  for (size_t i = 0; i < items.size(); ++i) {
    const Control& c = items[i];
    if (c.kind == ControlKind::Event) {
      // Presses queue up so that each one reaches the plugin as an off-to-on edge.
      if (eventHigh[i]) {
        ok = host.setFloat(instance, c.index, 0.0f) && ok;
        eventHigh[i] = 0;
      } else if (firesPending[i] > 0) {
        ok = host.setFloat(instance, c.index, 1.0f) && ok;
        eventHigh[i] = 1;
        --firesPending[i];
      }
      continue;
    }
    if (!dirty[i]) continue;
    // Cleared before the host call, so a value that fails to go through is not tried again until
    // the control changes.
    dirty[i] = 0;
    if (c.kind == ControlKind::Text) {
      ok = host.setText(instance, c.index, c.text.c_str()) && ok;
      continue;
    }
    const int parts = c.kind == ControlKind::Colour ? 3 : 1;
    // The host call stands before ok in the condition, so the remaining colour parts are sent even
    // after a failure.
    for (int k = 0; k < parts; ++k) ok = host.setFloat(instance, c.index + static_cast<uint32_t>(k), c.value[k]) && ok;
  }
  return ok;
}

}  // namespace live
