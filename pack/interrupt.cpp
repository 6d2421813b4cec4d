// Interrupts of the packer: noted by the system's handler (platform.h), unwound at the next check.
#include "pack/interrupt.h"

#include <atomic>

#include "pack/error.h"
#include "pack/platform.h"

namespace pack {

namespace {
// Set from a signal handler on Linux, from a thread of its own on Windows.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only store a lock-free atomic");
void interrupt_note(int number) { interrupted = number; }
}  // namespace

void interrupt_catch() { interrupts_catch(interrupt_note); }

void interrupt_check() {
  if (interrupted) throw pack_error("interrupted");
}

void interrupt_end() {
  if (int number = interrupted) interrupted_exit(number);
}

}  // namespace pack
