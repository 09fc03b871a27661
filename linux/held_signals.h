// SIGPIPE and SIGXFSZ held back in the calling thread while the module
// writes (the trace line, the file), so that a pipe whose reader is gone or
// the file size limit gives the write an error (EPIPE, EFBIG) instead of
// killing the host. Only this thread's mask changes, and only for the
// object's life: dispositions are the host's and stay as they are. A
// signal the module's writes raised is taken off before the mask is
// restored; one that was pending before stays pending.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

class held_signals {
public:
  held_signals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGPIPE);
    sigaddset(&both, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &both, &old_) == 0;
    // Not knowing what was pending, take nothing off afterwards.
    if (held_ && sigpending(&before_) != 0)
      sigfillset(&before_);
  }

  ~held_signals() {
    if (!held_)
      return;
    sigset_t now;
    if (sigpending(&now) == 0) {
      const int sigs[] = {SIGPIPE, SIGXFSZ};
      for (const int sig : sigs) {
        if (sigismember(&now, sig) != 1 || sigismember(&before_, sig) != 0)
          continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        const timespec zero{0, 0};
        while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

private:
  sigset_t old_;
  sigset_t before_;
  bool held_;
};
