// Signal handling of the packer: note the signal, unwind at the next check.
#include "pack/interrupt.h"

#include <csignal>

#include "pack/error.h"

namespace pack {

namespace {
volatile std::sig_atomic_t interrupted = 0;
extern "C" void interrupt_note(int signal) { interrupted = signal; }
}  // namespace

void interrupt_catch() {
  struct sigaction action {};
  action.sa_handler = interrupt_note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal the caller ignores (nohup, a background job) stays ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

void interrupt_check() {
  if (interrupted) throw pack_error("interrupted");
}

int interrupt_signal() { return interrupted; }

}  // namespace pack
