// A handle that closes itself: the launcher's one class with behaviour. A function that opens
// a handle and may return early, or keeps several open at once, holds each in a handle_owned, so
// that no path out of it leaks one. Process-wide handles that live until the process ends (the
// job, a held directory) are plain HANDLE values and stay outside it.
#pragma once
#include <windows.h>

struct handle_owned {
  // NULL and INVALID_HANDLE_VALUE (what file functions return on failure) both hold nothing.
  HANDLE value;

  explicit handle_owned(HANDLE handle = NULL) : value(handle) {}
  ~handle_owned() { handle_close(); }
  handle_owned(const handle_owned &) = delete;
  handle_owned &operator=(const handle_owned &) = delete;

  bool held() const { return value != NULL && value != INVALID_HANDLE_VALUE; }
  // Gives the handle up without closing it: the caller owns it from here on.
  HANDLE release() {
    HANDLE handle = value;
    value = NULL;
    return handle;
  }
  void handle_close() {
    if (held()) CloseHandle(value);
    value = NULL;
  }
};
