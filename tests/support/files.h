/*
 * The tests' one set of file helpers, on Linux and on Windows alike, in C
 * so the Lua probe (host/pngprobe.c) and the C++ tests (png_check.h, and
 * win32/win_check.h over it) share them. Paths are UTF-8; on Windows they
 * go through the wide calls, which take names of any length. A failure
 * leaves errno (GetLastError on Windows) as the failing call set it.
 */
#ifndef VOSTEL_TESTS_FILES_H
#define VOSTEL_TESTS_FILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The separator the helpers put between a folder and a name. */
#if defined(_WIN32)
#define FILES_SEPARATOR "\\"
#else
#define FILES_SEPARATOR "/"
#endif

/* The names in folder, sorted, without "." and "..": *count of them, from
   malloc (free with files_free_names); null when it cannot be read. */
char** files_list(const char* folder, size_t* count);
void files_free_names(char** names, size_t count);

/* A new empty folder under the system's temporary folder: its path, from
   malloc; null on failure. */
char* files_temp_dir(void);

/* The whole file: *size bytes and a NUL after them, from malloc; null when
   it cannot be read. */
char* files_read(const char* path, size_t* size);

/* Makes or replaces the file with exactly those bytes: 0 on success. */
int files_write(const char* path, const void* bytes, size_t size);

/* Whether something has that name (a dangling link counts on Linux). */
int files_exists(const char* path);

/* Removes a file, or a folder and everything in it, at any depth; links
   are removed, never followed. */
void files_remove_tree(const char* path);

#ifdef __cplusplus
}
#endif

#endif
