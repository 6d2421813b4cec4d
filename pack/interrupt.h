// Interrupts (Ctrl+C; on Linux also terminate and hang-up, on Windows also Ctrl+Break and the
// console closed) are caught so that an interrupted packer still removes its unfinished
// outputs: interrupt_check throws pack_error once one has arrived, the stack unwinds, and main
// ends as the interrupt would have ended it (interrupt_end).
#pragma once

namespace pack {

void interrupt_catch();
void interrupt_check();
// When an interrupt has arrived, ends the process as it would have: by the signal on Linux, with
// STATUS_CONTROL_C_EXIT (0xC000013A) on Windows (platform.h). Returns otherwise.
void interrupt_end();

}  // namespace pack
