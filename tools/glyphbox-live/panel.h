// The control panel's model: one control per parameter the plugin reports (a colour's
// three host parameters make one colour control), grouped by the plugin's own groups
// in the order they first appear. The panel's widgets edit controls and mark them
// changed; send() turns the changes into plugMain calls. No ImGui here (panel_ui.cpp
// draws it), so tests drive the model without a window. GL thread, between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/host.h"

namespace live {

enum class ControlKind { Slider, Option, Switch, Event, Colour, Text };

struct Control {
  ControlKind kind = ControlKind::Slider;
  std::string label;  // the plugin's name; a colour's is its red part's name
  std::string group;
  uint32_t index = 0;  // host parameter; a colour's red part, green and blue follow it
  float min = 0.0f, max = 1.0f;           // Slider: the declared range
  std::vector<std::string> optionNames;   // Option: elements in order
  std::vector<float> optionValues;        // Option: the value each element sends
  float value[3] = {0, 0, 0};             // value[0] for one parameter, r, g, b for a colour
  float defaults[3] = {0, 0, 0};
  std::string text, defaultText;          // Text
};

struct ControlGroup {
  std::string name;  // empty for parameters the plugin put in no group
  std::vector<size_t> controls;
};

class ParamPanel {
 public:
  // Builds the controls from the table the plugin reported (Host::parameters()).
  void build(const std::vector<hostkit::ParamInfo>& table);
  // Takes every control's value from the instance, as the plugin holds it now.
  void readBack(hostkit::Host& host, FFInstanceID instance);

  std::vector<Control>& controls() { return items; }
  const std::vector<Control>& controls() const { return items; }
  const std::vector<ControlGroup>& groups() const { return grouped; }
  // The control of a parameter name (a colour by its red part's name), or -1.
  int find(const std::string& name) const;
  // The element of an option control holding its current value, or -1.
  int selectedOption(const Control& c) const;

  // After a widget edited a control in place.
  void changed(size_t control);
  void selectOption(size_t control, int element);
  // An event: on at the next send, off at the one after (a press and a release).
  void fire(size_t control);
  void reset(size_t control);
  void resetAll();

  // Sends the changes since the last call through plugMain, in control order.
  // False when the plugin refused a value (the rest are still sent).
  bool send(hostkit::Host& host, FFInstanceID instance);

 private:
  std::vector<Control> items;
  std::vector<ControlGroup> grouped;
  std::vector<uint8_t> dirty;      // per control
  std::vector<int> firesPending;   // per control: presses not sent yet
  std::vector<uint8_t> eventHigh;  // per control: 1 was sent last time
};

}  // namespace live
