// The FFGL 2.1 binary interface: the function codes, constants and structures that
// cross the plugMain boundary. Plain C layouts only; nothing here owns memory or
// touches GL. Shared by the plugin side (ffgl/, host/) and our test host (hostkit/).
#pragma once

#include <cstdint>
#include <cstring>

using FFUInt32 = uint32_t;
using FFUInt64 = uint64_t;
using FFResult = FFUInt32;
using FFInstanceID = void*;

// 8 bytes on 64-bit targets. Value codes carry a u32 in the low half; the high
// half may be garbage from the host's stack, so readers of values use UIntValue only.
union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
};
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed must be one pointer wide");

#if defined(_WIN32)
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

using FFPlugMainFn = FFMixed(FFGL_CALL*)(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instance);
// The host's log sink: one zero-terminated text per call, no newline appended.
using FFLogFn = void(FFGL_CALL*)(const char* message);
using FFSetLogCallbackFn = void(FFGL_CALL*)(FFLogFn callback);

// ---- results ------------------------------------------------------------------------
constexpr FFUInt32 FF_SUCCESS = 0;
constexpr FFUInt32 FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_INPUT_NOTINUSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

// ---- plugin types -------------------------------------------------------------------
constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_SOURCE = 1;
constexpr FFUInt32 FF_MIXER = 2;

// ---- function codes -----------------------------------------------------------------
enum : FFUInt32 {
  FF_GET_INFO = 0,
  FF_DEINITIALISE = 2,
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_GET_EXTENDED_INFO = 13,
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PARAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

// ---- capabilities (code 10) ---------------------------------------------------------
enum : FFUInt32 {
  FF_CAP_SET_TIME = 5,
  FF_CAP_MINIMUM_INPUT_FRAMES = 10,
  FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
  FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// ---- parameter types (code 15) ------------------------------------------------------
enum : FFUInt32 {
  FF_TYPE_BOOLEAN = 0,
  FF_TYPE_EVENT = 1,
  FF_TYPE_RED = 2,
  FF_TYPE_GREEN = 3,
  FF_TYPE_BLUE = 4,
  FF_TYPE_XPOS = 5,
  FF_TYPE_YPOS = 6,
  FF_TYPE_STANDARD = 10,
  FF_TYPE_OPTION = 11,
  FF_TYPE_BUFFER = 12,
  FF_TYPE_INTEGER = 13,
  FF_TYPE_FILE = 14,
  FF_TYPE_TEXT = 100,
  FF_TYPE_HUE = 200,
  FF_TYPE_SATURATION = 201,
  FF_TYPE_BRIGHTNESS = 202,
  FF_TYPE_ALPHA = 203,
};

constexpr FFUInt32 FF_USAGE_STANDARD = 0;

// ---- structures (64-bit layouts; default packing) -----------------------------------
struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];   // not zero-terminated
  char PluginName[16];      // zero-terminated only when shorter than 16
  FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;  // float bits in UIntValue, or char* for text
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct RangeStruct {
  float min;
  float max;
};

struct GetRangeStruct {
  FFUInt32 parameterNumber;  // host -> plugin
  RangeStruct range;         // plugin -> host
};

struct FFGLViewportStruct {
  FFUInt32 x;
  FFUInt32 y;
  FFUInt32 width;
  FFUInt32 height;
};

struct GetThumbnailStruct {
  FFUInt32 width;
  FFUInt32 height;
  void* rgbaPixelBuffer;
};

struct FFGLTextureStruct {
  FFUInt32 Width;           // used image size
  FFUInt32 Height;
  FFUInt32 HardwareWidth;   // allocated size
  FFUInt32 HardwareHeight;
  FFUInt32 Handle;          // GL_TEXTURE_2D name
};

struct ProcessOpenGLStruct {
  FFUInt32 numInputTextures;
  FFGLTextureStruct** inputTextures;  // entries may be null
  FFUInt32 HostFBO;
};

struct GetParameterElementNameStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

struct SetParameterElementValueStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
  FFMixed NewParameterValue;
};

struct GetFileParameterExtensionStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ExtensionNumber;
};

struct GetSeparatorElementIndexStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 SeparatorIndex;
};

struct ParamEventStruct {
  FFUInt32 ParameterNumber;
  FFUInt64 eventFlags;
};

struct GetParamEventsStruct {
  FFUInt32 numEvents;        // in: capacity; out: pending (null buffer) or written
  ParamEventStruct* events;  // host buffer, or null to ask for the count
};

struct StringBufferStruct {
  char* address;        // host-owned
  FFUInt32 maxToWrite;  // characters, terminator excluded; nothing is terminated by us
};

struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};

static_assert(sizeof(PluginInfoStruct) == 32, "ABI");
static_assert(sizeof(SetParameterStruct) == 2 * sizeof(void*), "ABI");
static_assert(sizeof(SetBeatinfoStruct) == 8, "ABI");
static_assert(sizeof(GetRangeStruct) == 12, "ABI");
static_assert(sizeof(FFGLViewportStruct) == 16, "ABI");
static_assert(sizeof(FFGLTextureStruct) == 20, "ABI");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "ABI");
static_assert(sizeof(ProcessOpenGLStruct) == 24, "ABI");
static_assert(sizeof(GetStringStruct) == 24, "ABI");
static_assert(sizeof(GetParamEventsStruct) == 16, "ABI");
static_assert(sizeof(ParamEventStruct) == 16, "ABI");
#endif

inline FFUInt32 ffFloatBits(float f) {
  FFUInt32 u;
  static_assert(sizeof(u) == sizeof(f), "float is 32-bit");
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

inline float ffBitsFloat(FFUInt32 u) {
  float f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}
