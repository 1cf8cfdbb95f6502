// A pthread_create that the system refuses after a given number of threads,
// preloaded (LD_PRELOAD) into the shell by the tests of thread-start
// failures: ZM_THREADS_ALLOWED=N lets the first N threads of the process
// start and fails every later one with EAGAIN, as RLIMIT_NPROC does.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long allowed() {
  const char* text = std::getenv("ZM_THREADS_ALLOWED");
  return text ? std::atol(text) : -1;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  static const long limit = allowed();
  static std::atomic<long> started{0};
  if (!next) return EAGAIN;
  if (limit >= 0 && started.fetch_add(1) >= limit) return EAGAIN;
  return next(thread, attr, start, arg);
}
