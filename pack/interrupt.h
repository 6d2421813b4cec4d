// Interrupt, terminate and hang-up are caught so that an interrupted packer still removes its
// scratch directory and unfinished outputs: interrupt_check throws pack_error once one of them
// has arrived, the stack unwinds, and main ends with the signal's usual status.
#pragma once

namespace pack {

void interrupt_catch();
void interrupt_check();
int interrupt_signal();  // the signal that arrived, or 0

}  // namespace pack
