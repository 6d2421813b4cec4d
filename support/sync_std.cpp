// The reader's thread and semaphores (sync.h) as the C++ library's, for host builds that run
// the payload reader natively (its fuzz target); the launcher uses sync_windows.cpp.
#include "support/sync.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

struct semaphore {
  std::mutex lock;
  std::condition_variable changed;
  int count;
  int maximum;
};

// What sync_handle points to: one kind or the other.
struct sync_object {
  semaphore *counted = nullptr;
  std::thread *thread = nullptr;
};

}  // namespace

sync_handle sync_semaphore_make(int initial, int maximum) {
  return new (std::nothrow) sync_object{new semaphore{{}, {}, initial, maximum}, nullptr};
}

void sync_semaphore_wait(sync_handle handle) {
  semaphore *s = static_cast<sync_object *>(handle)->counted;
  std::unique_lock<std::mutex> held(s->lock);
  s->changed.wait(held, [s] { return s->count > 0; });
  s->count--;
}

void sync_semaphore_release(sync_handle handle) {
  semaphore *s = static_cast<sync_object *>(handle)->counted;
  {
    std::lock_guard<std::mutex> held(s->lock);
    if (s->count == s->maximum) return;
    s->count++;
  }
  s->changed.notify_one();
}

sync_handle sync_thread_start(void (*run)(void)) {
  return new (std::nothrow) sync_object{nullptr, new std::thread(run)};
}

void sync_thread_join(sync_handle handle) { static_cast<sync_object *>(handle)->thread->join(); }

void sync_close(sync_handle handle) {
  sync_object *object = static_cast<sync_object *>(handle);
  if (object == nullptr) return;
  delete object->counted;
  delete object->thread;
  delete object;
}
