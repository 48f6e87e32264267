// Lock annotations for clang's thread-safety analysis, and a mutex that
// carries them.
//
// Built with KORVEX_THREAD_SAFETY=ON (clang, -Wthread-safety), the compiler
// checks that a member marked KORVEX_GUARDED_BY(m) is touched only with m
// held and that a function marked KORVEX_REQUIRES(m) is called only so.
// Other compilers see the macros as nothing.
#ifndef KORVEX_GSLUSYNC_H_
#define KORVEX_GSLUSYNC_H_

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVEX_THREAD_ANNOTATION(x)
#endif

#define KORVEX_CAPABILITY(name) KORVEX_THREAD_ANNOTATION(capability(name))
#define KORVEX_SCOPED_CAPABILITY KORVEX_THREAD_ANNOTATION(scoped_lockable)
#define KORVEX_GUARDED_BY(m) KORVEX_THREAD_ANNOTATION(guarded_by(m))
#define KORVEX_PT_GUARDED_BY(m) KORVEX_THREAD_ANNOTATION(pt_guarded_by(m))
#define KORVEX_REQUIRES(...) KORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KORVEX_EXCLUDES(...) KORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KORVEX_ACQUIRE(...) KORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KORVEX_TRY_ACQUIRE(...) KORVEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KORVEX_RELEASE(...) KORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For the few functions the analysis cannot follow (the lock primitives
// themselves, set-up while no other thread exists); say why at each use.
#define KORVEX_NO_THREAD_SAFETY_ANALYSIS KORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex the analysis can see.
class KORVEX_CAPABILITY("mutex") GsluAnnotatedMutex {
 public:
  void lock() KORVEX_ACQUIRE() { m_.lock(); }
  void unlock() KORVEX_RELEASE() { m_.unlock(); }

  // Waits on cv, releasing the mutex meanwhile; it is held again on return.
  void Wait(std::condition_variable* cv) KORVEX_REQUIRES(this) {
    std::unique_lock<std::mutex> g(m_, std::adopt_lock);
    cv->wait(g);
    g.release();  // still held: the caller unlocks it
  }

 private:
  std::mutex m_;
};

// Holds a GsluAnnotatedMutex for a scope; Unlock and Lock let the scope
// drop it for a while.
class KORVEX_SCOPED_CAPABILITY GsluMutexLock {
 public:
  explicit GsluMutexLock(GsluAnnotatedMutex* m) KORVEX_ACQUIRE(m) : m_(m) { m_->lock(); }
  ~GsluMutexLock() KORVEX_RELEASE() {
    if (held_) m_->unlock();
  }
  GsluMutexLock(const GsluMutexLock&) = delete;
  GsluMutexLock& operator=(const GsluMutexLock&) = delete;

  void Unlock() KORVEX_RELEASE() {
    m_->unlock();
    held_ = false;
  }
  void Lock() KORVEX_ACQUIRE() {
    m_->lock();
    held_ = true;
  }

 private:
  GsluAnnotatedMutex* m_;
  bool held_ = true;
};

#endif  // KORVEX_GSLUSYNC_H_
