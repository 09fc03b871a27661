/*
 * pngprobe: what the PNG tests need beside the module, for tests only.
 * PNG files are decoded with libpng, a decoder independent of the module's
 * encoder; the rest are small file-system helpers and a way to see what a
 * call writes to standard error.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <lauxlib.h>
#include <lua.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PROBE_EXPORT __attribute__((visibility("default")))

struct decoded {
  png_uint_32 w, h;
  int color_type, bit_depth, interlace;
  uint32_t* words; /* 0xAARRGGBB, malloc */
};

/* 0 on success, else a message. */
static const char* decode(const char* path, struct decoded* d) {
  FILE* f = fopen(path, "rb");
  png_structp png;
  png_infop info;
  png_bytepp rows;
  png_uint_32 x, y;
  int channels;
  memset(d, 0, sizeof *d);
  if (!f)
    return "cannot open";
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  info = png ? png_create_info_struct(png) : NULL;
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    fclose(f);
    return "no memory";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    fclose(f);
    free(d->words);
    d->words = NULL;
    return "libpng rejected the file";
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, NULL);
  d->w = png_get_image_width(png, info);
  d->h = png_get_image_height(png, info);
  d->color_type = png_get_color_type(png, info);
  d->bit_depth = png_get_bit_depth(png, info);
  d->interlace = png_get_interlace_type(png, info);
  channels = png_get_channels(png, info);
  rows = png_get_rows(png, info);
  if (d->bit_depth != 8 || (channels != 3 && channels != 4)) {
    png_destroy_read_struct(&png, &info, NULL);
    fclose(f);
    return "not 8-bit RGB or RGBA";
  }
  d->words = malloc((size_t)d->w * d->h * 4 + 4);
  for (y = 0; d->words && y < d->h; y++) {
    for (x = 0; x < d->w; x++) {
      const png_byte* p = rows[y] + (size_t)x * channels;
      uint32_t a = channels == 4 ? p[3] : 255;
      d->words[(size_t)y * d->w + x] =
          (a << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
  }
  png_destroy_read_struct(&png, &info, NULL);
  fclose(f);
  return d->words ? NULL : "no memory";
}

/* read(path [, buf, nwords]) -> {w=, h=, color_type=, words={...}} with the
   words as a table, or written into buf when given (at most nwords); nil and
   a message when the file does not decode. */
static int pp_read(lua_State* L) {
  struct decoded d;
  const char* err = decode(luaL_checkstring(L, 1), &d);
  size_t i, n;
  if (err) {
    lua_pushnil(L);
    lua_pushstring(L, err);
    return 2;
  }
  n = (size_t)d.w * d.h;
  lua_createtable(L, 0, 5);
  lua_pushnumber(L, d.w);
  lua_setfield(L, -2, "w");
  lua_pushnumber(L, d.h);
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

static int pp_tempdir(lua_State* L) {
  char path[] = "/tmp/vostel-test-XXXXXX";
  if (!mkdtemp(path))
    return fail(L);
  lua_pushstring(L, path);
  return 1;
}

/* listdir(path) -> sorted names, without . and .. */
static int cmp(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}
static int pp_listdir(lua_State* L) {
  DIR* dir = opendir(luaL_checkstring(L, 1));
  struct dirent* e;
  char* names[4096];
  int n = 0, i;
  if (!dir)
    return fail(L);
  while ((e = readdir(dir)) && n < 4096)
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
      names[n++] = strdup(e->d_name);
  closedir(dir);
  qsort(names, (size_t)n, sizeof names[0], cmp);
  lua_createtable(L, n, 0);
  for (i = 0; i < n; i++) {
    lua_pushstring(L, names[i]);
    lua_rawseti(L, -2, i + 1);
    free(names[i]);
  }
  return 1;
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

static const luaL_Reg probe_functions[] = {
    {"read", pp_read},       {"capture", pp_capture},
    {"tempdir", pp_tempdir}, {"listdir", pp_listdir},
    {"stat", pp_stat},       {"mkdir", pp_mkdir},
    {"chdir", pp_chdir},     {"getcwd", pp_getcwd},
    {"umask", pp_umask},     {NULL, NULL},
};

PROBE_EXPORT int luaopen_pngprobe(lua_State* L) {
  luaL_register(L, "pngprobe", probe_functions);
  return 1;
}
