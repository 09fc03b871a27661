// What the PNG writer takes from the platform, under the platform's names:
// the GDI+ image library (its C++ wrapper classes and the flat calls behind
// them), code-page conversion and the debug output channel. Windows has the
// real ones; elsewhere platform/posix/ implements the same calls.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// gdiplus.h needs the full windows.h (COM streams, GUIDs) before it.
#include <gdiplus.h>
#else
#include "platform/posix/gdiplus.h"
#include "platform/posix/windows.h"
#endif
