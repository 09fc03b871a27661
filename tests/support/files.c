/*
 * Lists, reads, writes and removes files for the tests, with one set of functions over the Win32
 * wide calls and one over POSIX. Both listings pass each entry through add_name into a growing
 * array, which finished then sorts, or frees if a step failed. Removal is mutually recursive:
 * files_remove_tree hands a folder to remove_inside, which lists it and calls files_remove_tree on
 * each entry. Reading and writing are shared code over a per-platform open_file.
 */
#include "tests/support/files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static int compare_names(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* Appends a copy of name to the list; 0 when memory runs out. */
static int add_name(char*** names, size_t* count, size_t* room,
                    const char* name) {
  char* copy;
  /* Skipped entries count as success. If they were listed, remove_inside would recurse into the
     folder itself and its parent. */
  if (!strcmp(name, ".") || !strcmp(name, ".."))
    return 1;
  /* Room grows 16, 32, 64 and so on. A failed realloc leaves the old array valid and still in
     *names, so finished can free it. */
  if (*count == *room) {
    size_t more = *room ? 2 * *room : 16;
    char** grown = (char**)realloc(*names, more * sizeof **names);
    if (!grown)
      return 0;
    *names = grown;
    *room = more;
  }
  copy = (char*)malloc(strlen(name) + 1);
  if (!copy)
    return 0;
  strcpy(copy, name);
  (*names)[(*count)++] = copy;
  return 1;
}

void files_free_names(char** names, size_t count) {
  size_t i;
  for (i = 0; i < count; i++)
    free(names[i]);
  free(names);
}

static char* joined(const char* folder, const char* name) {
  size_t a = strlen(folder), b = strlen(name);
  /* The 2 extra bytes hold the separator and the NUL: "ab" and "c" take 5 bytes. */
  char* path = (char*)malloc(a + b + 2);
  if (path) {
    memcpy(path, folder, a);
    path[a] = FILES_SEPARATOR[0];
    memcpy(path + a + 1, name, b + 1);
  }
  return path;
}

/* The list files_list returns once every name is in (ok), or null. */
static char** finished(char** names, size_t* count, int ok) {
  if (!ok) {
    files_free_names(names, *count);
    *count = 0;
    return NULL;
  }
  if (*count)
    qsort(names, *count, sizeof *names, compare_names);
  /* An empty folder never made add_name allocate, so names is still null here. A one-slot array
     stands in, because callers take null as failure. */
  return names ? names : (char**)calloc(1, sizeof *names);
}

/* Everything in folder removed, at any depth. */
static void remove_inside(const char* folder) {
  size_t i, count;
  /* The list is complete before anything is removed, so no folder is changed while it is being
     read. */
  char** names = files_list(folder, &count);
  if (!names)
    return;
  for (i = 0; i < count; i++) {
    char* inner = joined(folder, names[i]);
    if (inner)
      files_remove_tree(inner);
    free(inner);
  }
  files_free_names(names, count);
}

#if defined(_WIN32)
/* The path as UTF-16, from malloc; suffix (ASCII) appended. */
static WCHAR* wide_of(const char* path, const WCHAR* suffix) {
  /* With length -1 the count includes the NUL, so n + extra has room for the suffix too: "C:\a"
     gives 5, plus 2 for "\*". */
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, NULL, 0);
  size_t extra = suffix ? wcslen(suffix) : 0;
  WCHAR* w;
  if (n <= 0)
    return NULL;
  w = (WCHAR*)malloc((n + extra) * sizeof *w);
  if (!w)
    return NULL;
  MultiByteToWideChar(CP_UTF8, 0, path, -1, w, n);
  if (suffix)
    wcscat(w, suffix);
  return w;
}

static char* utf8_of(const WCHAR* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  char* s = n > 0 ? (char*)malloc(n) : NULL;
  if (s)
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, s, n, NULL, NULL);
  return s;
}

char** files_list(const char* folder, size_t* count) {
  WCHAR* pattern = wide_of(folder, L"\\*");
  WIN32_FIND_DATAW e;
  HANDLE h;
  char** names = NULL;
  size_t room = 0;
  int ok = 1;
  *count = 0;
  if (!pattern)
    return NULL;
  h = FindFirstFileW(pattern, &e);
  free(pattern);
  if (h == INVALID_HANDLE_VALUE)
    return NULL;
  do {
    char* name = utf8_of(e.cFileName);
    /* add_name keeps its own copy, so the converted name is freed on every round, kept or not. */
    ok = name && add_name(&names, count, &room, name);
    free(name);
  } while (ok && FindNextFileW(h, &e));
  FindClose(h);
  return finished(names, count, ok);
}

char* files_temp_dir(void) {
  WCHAR path[MAX_PATH + 64];
  DWORD n = GetTempPathW(MAX_PATH, path);
  unsigned i;
  if (n == 0 || n >= MAX_PATH)
    return NULL;
  /* CreateDirectoryW fails on a name already taken, so the first success is a folder this call
     made. */
  for (i = 0; i < 1000; i++) {
    swprintf(path + n, 64, L"vostel-test-%lu-%u",
             (unsigned long)GetCurrentProcessId(), i);
    if (CreateDirectoryW(path, NULL))
      return utf8_of(path);
  }
  return NULL;
}

static FILE* open_file(const char* path, const WCHAR* mode) {
  WCHAR* w = wide_of(path, NULL);
  FILE* f = w ? _wfopen(w, mode) : NULL;
  free(w);
  return f;
}

int files_exists(const char* path) {
  WCHAR* w = wide_of(path, NULL);
  int found = w && GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES;
  free(w);
  return found;
}

void files_remove_tree(const char* path) {
  WCHAR* w = wide_of(path, NULL);
  DWORD a = w ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    remove_inside(path);
    RemoveDirectoryW(w);
  } else if (a != INVALID_FILE_ATTRIBUTES) {
    DeleteFileW(w);
  }
  free(w);
}
#else
char** files_list(const char* folder, size_t* count) {
  DIR* d = opendir(folder);
  struct dirent* e;
  char** names = NULL;
  size_t room = 0;
  int ok = 1;
  *count = 0;
  if (!d)
    return NULL;
  while (ok && (e = readdir(d)))
    ok = add_name(&names, count, &room, e->d_name);
  closedir(d);
  return finished(names, count, ok);
}

char* files_temp_dir(void) {
  char path[] = "/tmp/vostel-test-XXXXXX";
  char* copy;
  if (!mkdtemp(path))
    return NULL;
  copy = (char*)malloc(sizeof path);
  if (copy)
    memcpy(copy, path, sizeof path);
  return copy;
}

static FILE* open_file(const char* path, const char* mode) {
  return fopen(path, mode);
}

int files_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

void files_remove_tree(const char* path) {
  struct stat st;
  /* lstat describes a link itself, so a link to a folder is not S_ISDIR and remove takes away just
     the link. */
  if (lstat(path, &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    remove_inside(path);
  }
  remove(path);
}
#endif

#if defined(_WIN32)
#define MODE(m) L##m
#else
#define MODE(m) m
#endif

char* files_read(const char* path, size_t* size) {
  FILE* f = open_file(path, MODE("rb"));
  char* bytes = NULL;
  size_t n = 0, room = 0;
  *size = 0;
  if (!f)
    return NULL;
  for (;;) {
    size_t got;
    /* Keeps space for at least 4096 bytes and the NUL. From 8192, a full first read of 8191 leaves
       1 free and doubles the buffer to 16384. An empty file also gets a buffer, so its result is
       "" and not null. */
    if (room - n < 4096 + 1) {
      char* grown = (char*)realloc(bytes, room ? 2 * room : 8192);
      if (!grown) {
        free(bytes);
        fclose(f);
        return NULL;
      }
      bytes = grown;
      room = room ? 2 * room : 8192;
    }
    got = fread(bytes + n, 1, room - n - 1, f);
    n += got;
    if (got == 0)
      break;
  }
  fclose(f);
  bytes[n] = '\0';
  *size = n;
  return bytes;
}

int files_write(const char* path, const void* bytes, size_t size) {
  FILE* f = open_file(path, MODE("wb"));
  int ok;
  if (!f)
    return -1;
  ok = fwrite(bytes, 1, size, f) == size;
  /* fclose comes first so that the file is closed even after a short write; its own failure
     counts, since buffered bytes may reach the disk only then. */
  return fclose(f) == 0 && ok ? 0 : -1;
}
