// A reader-writer lock that lets a waiting writer in before new readers.
// With threads looking names up all the time, a lock that prefers readers
// (the default) could keep a thread that has to change what they read
// waiting for as long as any of them reads.
#pragma once

#include <pthread.h>

namespace platform {

class writer_first_lock {
  public:
    writer_first_lock() {
        pthread_rwlockattr_t kind;
        pthread_rwlockattr_init(&kind);
        pthread_rwlockattr_setkind_np(&kind, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &kind);
        pthread_rwlockattr_destroy(&kind);
    }
    ~writer_first_lock() { pthread_rwlock_destroy(&lock_); }
    writer_first_lock(const writer_first_lock&) = delete;
    writer_first_lock& operator=(const writer_first_lock&) = delete;

    // As std::shared_mutex, for std::lock_guard and std::shared_lock.
    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  private:
    pthread_rwlock_t lock_;
};

}  // namespace platform
