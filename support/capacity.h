// Capacities shared by every module, in UTF-16 units with the terminating NUL. A header of
// constants only, below everything else: the failure module reads it, and the string module
// that ends through the failure module does too, without either including the other's header.
#pragma once

// The capacity of every path buffer: run directory, target and main-library paths, scratch
// copies of them. A path that does not fit is an abnormal end, never a cut-off path.
enum { PATH_CAPACITY = 4096 };
