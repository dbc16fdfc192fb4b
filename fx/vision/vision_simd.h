// Whether the vision stages may use four-lane registers (SSE2: every x86-64 machine,
// Linux and Windows builds alike). Each such loop has the plain loop beside it, which
// runs where the registers are missing and whenever the stage's `simd` switch is off
// (tests run both and compare): the same operations per cell, and sums that keep their
// order, so the results are the same to the bit.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define GLYPHBOX_VISION_SSE 1
#endif
