/*
 * pngprobe: what the PNG tests need beside the module, for tests only.
 * PNG files are decoded with libpng, a decoder independent of the module's
 * encoder; the rest are small file-system helpers (the tests' own,
 * support/files.h, where they have them) and a way to see what a call
 * writes to standard error (on Windows: to the debug output channel).
 */
#include <lauxlib.h>
#include <lua.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define PROBE_EXPORT __declspec(dllexport)
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

#include "tests/host/lua_versions.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"

/* read(path [, buf, nwords]) -> {w=, h=, color_type=, words={...}} with the
   words as a table, or written into buf when given (at most nwords); nil and
   a message when the file does not decode. */
static int pp_read(lua_State* L) {
  struct decoded_png d;
  const char* err = decode_png(luaL_checkstring(L, 1), &d);
  size_t i, n;
  if (err) {
    lua_pushnil(L);
    lua_pushstring(L, err);
    return 2;
  }
  n = (size_t)d.width * d.height;
  lua_createtable(L, 0, 5);
  lua_pushnumber(L, d.width);
  lua_setfield(L, -2, "w");
  lua_pushnumber(L, d.height);
  lua_setfield(L, -2, "h");
  lua_pushnumber(L, d.color_type);
  lua_setfield(L, -2, "color_type");
  lua_pushnumber(L, d.interlace);
  lua_setfield(L, -2, "interlace");
  if (lua_isuserdata(L, 2)) {
    uint32_t* buf = lua_touserdata(L, 2);
    if ((lua_Integer)n > luaL_checkinteger(L, 3)) {
      free(d.words);
      return luaL_error(L, "image of %d words does not fit", (int)n);
    }
    memcpy(buf, d.words, n * 4);
  } else {
    lua_createtable(L, (int)n, 0);
    for (i = 0; i < n; i++) {
      lua_pushnumber(L, d.words[i]);
      lua_rawseti(L, -2, (int)i + 1);
    }
    lua_setfield(L, -2, "words");
  }
  free(d.words);
  return 1;
}

/* nil and the system's message for the failed call; per platform below */
static int fail(lua_State* L);

/* listdir(path) -> sorted names, without . and .. */
static int pp_listdir(lua_State* L) {
  size_t i, n;
  char** names = files_list(luaL_checkstring(L, 1), &n);
  if (!names)
    return fail(L);
  lua_createtable(L, (int)n, 0);
  for (i = 0; i < n; i++) {
    lua_pushstring(L, names[i]);
    lua_rawseti(L, -2, (int)i + 1);
  }
  files_free_names(names, n);
  return 1;
}

/* tempdir() -> a new empty folder's path, with forward slashes */
static int pp_tempdir(lua_State* L) {
  char* path = files_temp_dir();
  char* c;
  if (!path)
    return fail(L);
  for (c = path; *c; c++)
    if (*c == '\\')
      *c = '/';
  lua_pushstring(L, path);
  free(path);
  return 1;
}

#if defined(_WIN32)
/* capture(fn, ...) -> the message fn sends to the debug output channel,
   with a line end, or "" when it sends none; then fn's results. The probe
   is the channel's monitor for the call (the DBWIN_BUFFER protocol that
   OutputDebugStringA follows when no debugger is attached), ready for one
   message: makepng sends at most one. An error in fn is raised again after
   the monitor is gone. */
static int pp_capture(lua_State* L) {
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                  4096, L"DBWIN_BUFFER");
  HANDLE buffer_ready = CreateEventW(NULL, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  HANDLE data_ready = CreateEventW(NULL, FALSE, FALSE, L"DBWIN_DATA_READY");
  const char* view =
      map ? (const char*)MapViewOfFile(map, FILE_MAP_READ, 0, 0, 4096) : NULL;
  char text[4096 + 1];
  int status, nres;
  text[0] = '\0';
  if (view && buffer_ready && data_ready) {
    SetEvent(buffer_ready);
    status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    /* After the process id, the message and its NUL within the 4096. */
    if (WaitForSingleObject(data_ready, 0) == WAIT_OBJECT_0) {
      size_t n = strnlen(view + 4, 4096 - 4 - 1);
      memcpy(text, view + 4, n);
      text[n] = '\n';
      text[n + 1] = '\0';
    }
  } else {
    status = -1;
  }
  if (view)
    UnmapViewOfFile(view);
  if (map)
    CloseHandle(map);
  if (buffer_ready)
    CloseHandle(buffer_ready);
  if (data_ready)
    CloseHandle(data_ready);
  if (status == -1)
    return luaL_error(L, "no debug output monitor");
  if (status != 0)
    return lua_error(L);
  nres = lua_gettop(L);
  lua_pushstring(L, text);
  lua_insert(L, 1);
  return nres + 1;
}

static int fail(lua_State* L) {
  lua_pushnil(L);
  lua_pushfstring(L, "Windows error %d", (int)GetLastError());
  return 2;
}

/* Paths are UTF-8 on the Lua side, as the POSIX file system gives them, and
   use forward slashes. */
#define PROBE_PATH 8192
static int wide_path(const char* path, WCHAR* wide) {
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, PROBE_PATH) > 0;
}
static void push_path(lua_State* L, const WCHAR* wide) {
  char path[4 * PROBE_PATH];
  char* c;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, sizeof path, NULL, NULL) <
      1)
    path[0] = '\0';
  for (c = path; *c; c++)
    if (*c == '\\')
      *c = '/';
  lua_pushstring(L, path);
}

/* stat(path) -> "file" or "dir"; nil when there is nothing. Windows has no
   permission bits to give. */
static int pp_stat(lua_State* L) {
  WCHAR path[PROBE_PATH];
  DWORD a;
  if (!wide_path(luaL_checkstring(L, 1), path))
    return 0;
  a = GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES)
    return 0;
  lua_pushstring(L, a & FILE_ATTRIBUTE_DIRECTORY ? "dir" : "file");
  return 1;
}

static int pp_mkdir(lua_State* L) {
  WCHAR path[PROBE_PATH];
  if (!wide_path(luaL_checkstring(L, 1), path) || !CreateDirectoryW(path, NULL))
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static int pp_chdir(lua_State* L) {
  WCHAR path[PROBE_PATH];
  if (!wide_path(luaL_checkstring(L, 1), path) || !SetCurrentDirectoryW(path))
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static int pp_getcwd(lua_State* L) {
  WCHAR path[PROBE_PATH];
  DWORD n = GetCurrentDirectoryW(PROBE_PATH, path);
  if (n == 0 || n >= PROBE_PATH)
    return fail(L);
  push_path(L, path);
  return 1;
}

/* remove(path): a file or an empty folder. */
static int pp_remove(lua_State* L) {
  WCHAR path[PROBE_PATH];
  DWORD a;
  BOOL ok;
  if (!wide_path(luaL_checkstring(L, 1), path))
    return fail(L);
  a = GetFileAttributesW(path);
  ok = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)
           ? RemoveDirectoryW(path)
           : DeleteFileW(path);
  if (!ok)
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static const luaL_Reg probe_functions[] = {
    {"read", pp_read},       {"capture", pp_capture},
    {"tempdir", pp_tempdir}, {"listdir", pp_listdir},
    {"stat", pp_stat},       {"mkdir", pp_mkdir},
    {"chdir", pp_chdir},     {"getcwd", pp_getcwd},
    {"remove", pp_remove},   {NULL, NULL},
};
#else
/* capture(fn, ...) -> text written to standard error during fn, then fn's
   results. An error in fn is raised again after standard error is back. */
static int pp_capture(lua_State* L) {
  FILE* tmp = tmpfile();
  int saved, status, nres;
  long size;
  char* text;
  if (!tmp)
    return luaL_error(L, "no temporary file");
  fflush(stderr);
  saved = dup(2);
  dup2(fileno(tmp), 2);
  status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  size = (long)lseek(fileno(tmp), 0, SEEK_END);
  if (size < 0)
    size = 0;
  text = malloc((size_t)size + 1);
  lseek(fileno(tmp), 0, SEEK_SET);
  if (text)
    size = (long)read(fileno(tmp), text, (size_t)size);
  fclose(tmp);
  if (status != 0) {
    free(text);
    return lua_error(L);
  }
  nres = lua_gettop(L);
  lua_pushlstring(L, text ? text : "", text && size > 0 ? (size_t)size : 0);
  free(text);
  lua_insert(L, 1);
  return nres + 1;
}

static int fail(lua_State* L) {
  lua_pushnil(L);
  lua_pushstring(L, strerror(errno));
  return 2;
}

/* stat(path) -> "file" or "dir" or "other", and the permission bits; nil
   when there is nothing */
static int pp_stat(lua_State* L) {
  struct stat st;
  if (lstat(luaL_checkstring(L, 1), &st) != 0)
    return 0;
  lua_pushstring(L, S_ISREG(st.st_mode)   ? "file"
                    : S_ISDIR(st.st_mode) ? "dir"
                                          : "other");
  lua_pushnumber(L, st.st_mode & 07777);
  return 2;
}

static int pp_mkdir(lua_State* L) {
  if (mkdir(luaL_checkstring(L, 1), 0777) != 0)
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static int pp_chdir(lua_State* L) {
  if (chdir(luaL_checkstring(L, 1)) != 0)
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static int pp_getcwd(lua_State* L) {
  char path[4096];
  if (!getcwd(path, sizeof path))
    return fail(L);
  lua_pushstring(L, path);
  return 1;
}

/* umask() -> the process's umask, left as it was */
static int pp_umask(lua_State* L) {
  mode_t m = umask(022);
  umask(m);
  lua_pushnumber(L, m);
  return 1;
}

/* setenv(name, value): sets it; with no value, unsets it */
static int pp_setenv(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* value = luaL_optstring(L, 2, NULL);
  if ((value ? setenv(name, value, 1) : unsetenv(name)) != 0)
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

/* remove(path): a file or an empty folder */
static int pp_remove(lua_State* L) {
  if (remove(luaL_checkstring(L, 1)) != 0)
    return fail(L);
  lua_pushboolean(L, 1);
  return 1;
}

static const luaL_Reg probe_functions[] = {
    {"read", pp_read},       {"capture", pp_capture}, {"tempdir", pp_tempdir},
    {"listdir", pp_listdir}, {"stat", pp_stat},       {"mkdir", pp_mkdir},
    {"chdir", pp_chdir},     {"getcwd", pp_getcwd},   {"umask", pp_umask},
    {"setenv", pp_setenv},   {"remove", pp_remove},   {NULL, NULL},
};

#endif

PROBE_EXPORT int luaopen_pngprobe(lua_State* L) {
  luaL_register(L, "pngprobe", probe_functions);
  return 1;
}
