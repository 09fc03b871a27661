// The few Windows types and calls the PNG writer uses, for POSIX systems.
// WCHAR is a UTF-16 unit as on Windows, so wide strings have the same
// layout on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

typedef char16_t WCHAR;
typedef uint8_t BYTE;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef uint32_t DWORD;
typedef int BOOL;
typedef uintptr_t ULONG_PTR;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID CLSID;

// Converts cbMultiByte bytes of code_page text (-1: up to and including the
// NUL) to UTF-16 in lpWideCharStr, which holds cchWideChar units. Returns
// the number of units written, or with cchWideChar 0 the number needed; 0
// on failure (an unknown code page, bad arguments, a buffer too small).
// Only code page 932 is known. Invalid sequences become U+FFFD.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* lpMultiByteStr,
                        int cbMultiByte, WCHAR* lpWideCharStr, int cchWideChar);

// The debug output channel is standard error: the text and one newline, in
// a single write.
void OutputDebugStringA(const char* text);
