/*
 * signal_host: a host that counts SIGPIPE and SIGXFSZ with handlers of its
 * own, loads the module through its own Lua interpreter and saves while
 * another process sends it those signals.
 *   signal_host CPATH
 * Each signal sent by someone else during a save must reach the host's
 * handler once the save is over; the one the module's own write raised
 * (a FIFO reader gone: EPIPE; the file size limit: EFBIG) must not. The
 * whole table runs twice: alone, and beside a thread of the host's that
 * blocks both signals (so the kernel has only the saving thread to give a
 * process-wide signal to).
 */
#include <errno.h>
#include <fcntl.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t counts[2];
static int failures;

static void count(int sig) { counts[sig == SIGPIPE ? 0 : 1]++; }

static lua_State* L;

/* makepng of the 512x512 random frame to name: true or false. */
static int save(const char* name) {
  lua_getglobal(L, "save");
  lua_pushstring(L, name);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    exit(2);
  }
  const int ok = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return ok;
}

/* A reader of the FIFO in a child process: takes `first` bytes, sends sig
   to the host if sig is not 0, then reads to the end (all) or goes. */
static pid_t reader(const char* fifo, size_t first, int sig, int all) {
  int ready[2];
  if (pipe(ready) != 0)
    exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    const int r = open(fifo, O_RDONLY | O_NONBLOCK);
    if (write(ready[1], "r", 1) != 1)
      _exit(2);
    fcntl(r, F_SETFL, 0);
    char buf[4096];
    size_t got = 0;
    while (got < first) {
      const size_t want = first - got < sizeof buf ? first - got : sizeof buf;
      const ssize_t n = read(r, buf, want);
      if (n == 0 && got == 0) { /* no writer yet */
        usleep(1000);
        continue;
      }
      if (n <= 0)
        break;
      got += (size_t)n;
    }
    if (sig)
      kill(getppid(), sig);
    while (all && read(r, buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  char c;
  if (read(ready[0], &c, 1) != 1)
    exit(2);
  close(ready[0]);
  close(ready[1]);
  return pid;
}

struct tc {
  const char* what;
  int sig;          /* sent by the reader during the save, or 0 */
  int reader_stays; /* 1: reads everything; 0: goes after 64 KiB */
  int fsize;        /* 1: saved to a file past the size limit instead */
  int want_saved;
  int want_pipes, want_xfszs;
};

static const struct tc cases[] = {
    {"SIGPIPE from another process during a save", SIGPIPE, 1, 0, 1, 1, 0},
    {"SIGXFSZ from another process during a save", SIGXFSZ, 1, 0, 1, 0, 1},
    {"the module's own SIGPIPE (reader gone)", 0, 0, 0, 0, 0, 0},
    {"its own SIGPIPE and another process's", SIGPIPE, 0, 0, 0, 1, 0},
    {"its own SIGPIPE and another process's SIGXFSZ", SIGXFSZ, 0, 0, 0, 0, 1},
    {"the module's own SIGXFSZ (size limit)", 0, 0, 1, 0, 0, 0},
};

static void run_cases(const char* dir, const char* how) {
  char fifo[512], file[512];
  snprintf(fifo, sizeof fifo, "%s/fifo", dir);
  snprintf(file, sizeof file, "%s/out.png", dir);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct tc* c = &cases[i];
    counts[0] = counts[1] = 0;
    int saved;
    if (c->fsize) {
      struct rlimit old, tight;
      getrlimit(RLIMIT_FSIZE, &old);
      tight = old;
      tight.rlim_cur = 4096;
      setrlimit(RLIMIT_FSIZE, &tight);
      saved = save(file);
      setrlimit(RLIMIT_FSIZE, &old);
    } else {
      const pid_t pid = reader(fifo, 65536, c->sig, c->reader_stays);
      saved = save(fifo);
      waitpid(pid, NULL, 0);
    }
    const int ok = saved == c->want_saved && counts[0] == c->want_pipes &&
                   counts[1] == c->want_xfszs;
    if (!ok)
      ++failures;
    printf("%s %s%s: saved %d, SIGPIPE %d, SIGXFSZ %d\n", ok ? "ok" : "FAIL",
           c->what, how, saved, (int)counts[0], (int)counts[1]);
  }
}

static void* blocking_thread(void* stop) {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGPIPE);
  sigaddset(&both, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &both, NULL);
  while (!*(volatile int*)stop)
    usleep(1000);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: signal_host CPATH\n");
    return 2;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = count;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, NULL);
  sigaction(SIGXFSZ, &sa, NULL);

  char dir[] = "/tmp/vostel-signals-XXXXXX";
  if (!mkdtemp(dir))
    return 2;
  char fifo[512];
  snprintf(fifo, sizeof fifo, "%s/fifo", dir);
  if (mkfifo(fifo, 0600) != 0)
    return 2;

  L = luaL_newstate();
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_pushstring(L, argv[1]);
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
  if (luaL_dostring(L, "local vostel, vhost = require 'vostel', "
                       "require 'vhost'\n"
                       "local buf = require('vostel.buffer').new(512, 512)\n"
                       "vhost.random(buf, 512 * 512, 9)\n"
                       "function save(name)\n"
                       "  return (vostel.makepng(buf, 512, 512, name))\n"
                       "end") != 0) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return 2;
  }

  run_cases(dir, "");
  int stop = 0;
  pthread_t other;
  pthread_create(&other, NULL, blocking_thread, &stop);
  run_cases(dir, ", another thread blocking both");
  stop = 1;
  pthread_join(other, NULL);

  lua_close(L);
  char out[512];
  snprintf(out, sizeof out, "%s/out.png", dir);
  unlink(out);
  unlink(fifo);
  rmdir(dir);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
