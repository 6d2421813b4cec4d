// Child-launch internals that tests drive directly: they plant a child of their own in the
// slot and watch it being taken. The launcher reaches the slot only through child_handle_claim.
#pragma once
#include <windows.h>

// The duplicate handle of the child run, published right after its creation; NULL before that
// and once a thread has claimed it.
extern HANDLE volatile child_handle;
