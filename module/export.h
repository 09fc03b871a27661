// The one symbol the module exports. Everything else is hidden: the build
// uses hidden visibility and, where the linker supports it, an export list.
#pragma once

#if defined(_WIN32)
#define VOSTEL_EXPORT extern "C" __declspec(dllexport)
#else
#define VOSTEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
