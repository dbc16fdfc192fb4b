// Whether the vision stages may use four-lane registers (SSE2: every x86-64 machine,
// Linux and Windows builds alike). Each such loop keeps the plain loop beside it for
// other targets and gives its results to the bit: the same operations per cell, and
// sums that keep their order.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define GLYPHBOX_VISION_SSE 1
#endif
