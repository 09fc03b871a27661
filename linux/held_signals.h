// SIGPIPE and SIGXFSZ held back in the calling thread while the module
// writes (the trace line, the file), so that a pipe whose reader is gone or
// the file size limit gives the write an error (EPIPE, EFBIG) instead of
// killing the host. Only this thread's mask changes, and only for the
// object's life: dispositions are the host's and stay as they are.
//
// Only a signal the module's own write raised is taken off, one of each,
// and only once the writer says so (raised()); one that was pending before
// stays pending, and one sent by anyone else meanwhile (kill, another
// thread) reaches the host when the mask is restored, as if the module had
// not been there.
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

  // A write of ours failed with EPIPE (pipe) or EFBIG at the size limit
  // (xfsz): the kernel raised the signal in this thread.
  void raised(bool pipe, bool xfsz) {
    pipe_ = pipe_ || pipe;
    xfsz_ = xfsz_ || xfsz;
  }

  ~held_signals() {
    if (!held_)
      return;
    take(SIGPIPE, pipe_);
    take(SIGXFSZ, xfsz_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

private:
  // One sig off, if ours is pending: sigtimedwait takes the thread's own
  // pending signal, where the kernel put ours, before one sent to the
  // whole process.
  void take(int sig, bool ours) const {
    if (!ours || sigismember(&before_, sig) != 0)
      return;
    sigset_t now;
    if (sigpending(&now) != 0 || sigismember(&now, sig) != 1)
      return;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    const timespec zero{0, 0};
    while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

  sigset_t old_;
  sigset_t before_;
  bool held_;
  bool pipe_ = false;
  bool xfsz_ = false;
};
