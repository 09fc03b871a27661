// The trace line on Windows: the debug output channel, as it is.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "png/trace_out.h"

void trace_out(const char* line) { OutputDebugStringA(line); }
