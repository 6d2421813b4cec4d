// The reader's thread and semaphores (sync.h) as the C++ library's, for host builds that run
// the payload reader natively (its fuzz target); the launcher uses sync_windows.cpp.
#include "support/sync.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// What sync_handle points to: a semaphore (its count and lock), or a thread.
struct sync_object {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  int maximum = 0;
  std::thread thread;
};

sync_object *object_of(sync_handle handle) { return static_cast<sync_object *>(handle); }

}  // namespace

sync_handle sync_semaphore_make(int initial, int maximum) {
  sync_object *s = new (std::nothrow) sync_object;
  if (s == nullptr) return nullptr;
  s->count = initial;
  s->maximum = maximum;
  return s;
}

void sync_semaphore_wait(sync_handle handle) {
  sync_object *s = object_of(handle);
  std::unique_lock<std::mutex> held(s->lock);
  s->changed.wait(held, [s] { return s->count > 0; });
  s->count--;
}

void sync_semaphore_release(sync_handle handle) {
  sync_object *s = object_of(handle);
  {
    std::lock_guard<std::mutex> held(s->lock);
    if (s->count == s->maximum) return;
    s->count++;
  }
  s->changed.notify_one();
}

sync_handle sync_thread_start(void (*run)(void)) {
  sync_object *t = new (std::nothrow) sync_object;
  if (t == nullptr) return nullptr;
  try {
    t->thread = std::thread(run);
  } catch (const std::system_error &) {
    delete t;
    return nullptr;
  }
  return t;
}

void sync_thread_join(sync_handle handle) { object_of(handle)->thread.join(); }

void sync_close(sync_handle handle) { delete object_of(handle); }
