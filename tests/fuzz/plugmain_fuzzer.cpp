// libFuzzer target: sequences of host requests against a live instance through
// plugMain (the plugin linked in-process, on a real EGL context): parameter values
// and texts of any bits, queries with any index, frames with and without input,
// beat, time, resizes, unknown function codes, re-instantiation. Pointer arguments
// are always null or valid; garbage pointers are outside what any plugin can survive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "hostkit/gl_context.h"
#include "hostkit/host.h"
#include "host/plugin_entry.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  float f32() {
    uint32_t b = u32();
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
};

struct World {
  hostkit::PluginLibrary lib;
  hostkit::Host* host = nullptr;
  hostkit::OutputTarget out;
  hostkit::InputTexture input;
  FFInstanceID inst = nullptr;
  uint32_t w = 64, h = 36;
};

World* world() {
  static World* wd = [] {
    auto* w = new World();
    if (!hostkit::sharedContext()) __builtin_trap();
    w->lib.useInProcess(host::inProcessPlugMain(), host::inProcessSetLogCallback());
    w->host = new hostkit::Host(w->lib);
    w->host->installLogCallback();
    w->out.ensure(64, 36);
    std::string px(64 * 36 * 4, '\0');
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>((i * 7919u) >> 3);
    w->input.upload(reinterpret_cast<const uint8_t*>(px.data()), 64, 36, 128, 64);
    w->inst = w->host->instantiate(64, 36);
    return w;
  }();
  return wd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& wd = *world();
  hostkit::Host& host = *wd.host;
  Reader r{data, size};
  for (int step = 0; step < 64 && r.n > 0; ++step) {
    if (!wd.inst) {
      wd.inst = host.instantiate(wd.w, wd.h);
      if (!wd.inst) __builtin_trap();
    }
    const uint8_t op = r.byte();
    switch (op % 12) {
      case 0: {
        // A text parameter takes a char* in the same field: a number there would be a
        // garbage pointer, which no host sends for a parameter it knows is text.
        const uint32_t index = r.byte() % 40;
        const float v = r.f32();
        if (host.parameter(index).type != FF_TYPE_TEXT) host.setFloat(wd.inst, index, v);
        break;
      }
      case 1: {
        const uint32_t index = r.byte() % 40;
        const size_t len = std::min<size_t>(r.byte(), r.n);
        std::string text(reinterpret_cast<const char*>(r.p), len);
        r.p += len;
        r.n -= len;
        host.setText(wd.inst, index, text.c_str());
        break;
      }
      case 2: {
        // Read back as the parameter's kind says: a number is no text pointer.
        const uint32_t index = r.byte() % 40;
        if (host.parameter(index).type == FF_TYPE_TEXT)
          host.getText(wd.inst, index);
        else
          host.getFloat(wd.inst, index);
        host.display(wd.inst, index);
        break;
      }
      case 3:
        wd.out.ensure(static_cast<int>(wd.w), static_cast<int>(wd.h));
        if (host.process(wd.inst, (op & 0x10) ? nullptr : &wd.input, wd.out) != FF_SUCCESS) __builtin_trap();
        break;
      case 4: host.setBeat(wd.inst, r.f32(), r.f32()); break;
      case 5:
        wd.w = r.byte() % 200 + 1;
        wd.h = r.byte() % 120 + 1;
        host.resize(wd.inst, (op & 0x20) ? 0 : wd.w, wd.h);
        if (op & 0x20) host.resize(wd.inst, wd.w, wd.h);
        break;
      case 6: host.setTime(wd.inst, static_cast<double>(r.f32())); break;
      case 7: host.parameter(r.u32() % 64); break;
      case 8: {
        GetParamEventsStruct e{0, nullptr};
        host.callPointer(FF_GET_PARAMETER_EVENTS, &e, wd.inst);
        char buf[32] = {0};
        GetStringStruct s{r.u32(), {buf, 31}};
        host.callPointer(FF_GET_PARAM_DISPLAY_NAME, &s, wd.inst);
        break;
      }
      case 9: {
        // Codes that take a plain value, with any value, or codes that do not exist.
        static const uint32_t codes[] = {1, 3, 4, 5, 6, 9, 10, 11, 12, 14, 15, 16, 24, 31, 32, 33, 40, 43, 45, 47, 49, 52, 999};
        host.callValue(codes[r.byte() % (sizeof(codes) / sizeof(codes[0]))], r.u32(), (op & 0x40) ? nullptr : wd.inst);
        break;
      }
      case 10:
        host.deinstantiate(wd.inst);
        wd.inst = nullptr;
        break;
      default:
        host.setFloat(wd.inst, 6, 1.0f);
        host.setFloat(wd.inst, 6, 0.0f);
        break;
    }
  }
  return 0;
}
