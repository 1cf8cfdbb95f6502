#include "platform/trace/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/foundation/json_value.h"

namespace trace {

namespace {

// Lines are written with write(2), whole, one call sequence per line under
// the lock: nothing is left in a buffer for an exit to lose, and each
// failure is seen where it happens.
struct Sink {
  std::mutex mu;
  int fd = STDOUT_FILENO;
  bool ownsFd = false;
  std::string name = "standard output";
  bool ended = false;   // finished or closed: events are dropped
  bool failed = false;  // a write failed: nothing more is written
  // open() found a FIFO with no reader yet; awaitReader() waits for one.
  bool waitingForReader = false;
  // Bytes of whole lines in a regular file the trace opened, so that a
  // line cut by a full disk can be taken back; -1 otherwise.
  off_t whole = -1;
  long errors = 0;  // `error` events written
  Capture* capture = nullptr;

  // For the fatal-signal path, which takes no lock (the thread that crashed
  // may hold it). Kept in step with the fields above under the lock.
  std::atomic<int> liveFd{STDOUT_FILENO};  // -1 once nothing more may be written
  std::atomic<pid_t> writer{0};            // the thread writing a line now
  // A line may be cut short: set before each write of a line's bytes,
  // cleared once the line is whole.
  std::atomic<bool> partial{false};
  std::atomic<bool> crashing{false};  // the last line is the crash's: write nothing more
};

Sink& sink() {
  static Sink* s = new Sink;  // lives for the process, usable from any static destructor
  return *s;
}

// Called with the lock held, after any change of fd, ended, failed or whole.
void publish(Sink& s) {
  s.liveFd.store(s.ended || s.failed || s.waitingForReader ? -1 : s.fd);
}

void fail(Sink& s, int err) {
  s.failed = true;
  publish(s);
  std::fprintf(stderr, "%s: cannot write the trace to %s: %s; the trace ends here\n",
               program_invocation_short_name, s.name.c_str(), std::strerror(err));
  if (s.whole >= 0) (void)::ftruncate(s.fd, s.whole);
}

// Called with the lock held. True when the whole line was written.
bool writeLine(Sink& s, const std::string& line) {
  if (s.ended || s.failed || s.waitingForReader) return false;
  // The crash path sets `crashing`, then waits for `writer` to clear: this
  // thread either sees `crashing` before a write or is waited for.
  s.writer.store(static_cast<pid_t>(::gettid()));
  const char* p = line.data();
  size_t left = line.size();
  bool whole = false;
  while (!s.crashing.load()) {
    if (left == 0) {
      whole = true;
      break;
    }
    s.partial.store(true);
    ssize_t n = ::write(s.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(s, n < 0 ? errno : EIO);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (whole) {
    s.partial.store(false);
    if (s.whole >= 0) s.whole += static_cast<off_t>(line.size());
  }
  s.writer.store(0);
  return whole;
}

// Called with the lock held.
void closeSink(Sink& s) {
  if (s.ownsFd && ::close(s.fd) != 0 && !s.failed) fail(s, errno);
  s.fd = STDOUT_FILENO;
  s.ownsFd = false;
  s.whole = -1;
  s.ended = true;
  s.waitingForReader = false;
  publish(s);
}

bool isError(const json& event) {
  auto kind = event.find("kind");
  return kind != event.end() && *kind == "error";
}

// Numbers JSON has no form for, in place, at any depth of the event.
void tagNonFinite(json& j) {
  switch (j.type()) {
    case json::value_t::number_float:
      if (!std::isfinite(j.get<double>())) j = number(j.get<double>());
      break;
    case json::value_t::object:
    case json::value_t::array:
      for (auto& e : j) tagNonFinite(e);
      break;
    default:
      break;
  }
}

std::string lineOf(const json& event) {
  return event.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace

namespace {

// Called with the lock held: the trace now goes to `fd`.
void adopt(Sink& s, int fd, const std::string& path) {
  s.fd = fd;
  s.ownsFd = true;
  s.name = path;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) s.whole = 0;
  publish(s);
}

}  // namespace

bool open(const std::string& path) {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.ownsFd) ::close(s.fd);
  s.fd = STDOUT_FILENO;
  s.ownsFd = false;
  s.name = "standard output";
  s.ended = false;
  s.failed = false;
  s.waitingForReader = false;
  s.whole = -1;
  s.errors = 0;
  publish(s);
  if (path.empty()) return true;
  // A FIFO is opened without waiting: with no reader yet, awaitReader()
  // waits for one, at a moment the caller chooses.
  struct stat st;
  const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  // A file is opened for reading too, so that a crash can tell whether the
  // last line is whole (writeLastLineFromSignal); write-only when it may
  // not be read.
  const int flags = O_CREAT | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : O_TRUNC);
  int fd = ::open(path.c_str(), (fifo ? O_WRONLY : O_RDWR) | flags, 0666);
  if (fd < 0 && !fifo && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
  if (fd < 0 && fifo && errno == ENXIO) {
    s.name = path;
    s.waitingForReader = true;
    publish(s);
    return true;
  }
  if (fd < 0) return false;
  if (fifo) {
    // Written as any other file from here on: a write waits for the reader.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
  }
  adopt(s, fd, path);
  return true;
}

bool waitingForReader() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  return s.waitingForReader;
}

bool awaitReader() {
  Sink& s = sink();
  std::string path;
  {
    std::lock_guard lock(s.mu);
    if (!s.waitingForReader) return !s.ended;
    path = s.name;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  std::lock_guard lock(s.mu);
  if (!s.waitingForReader) {
    // The trace was ended while this waited.
    if (fd >= 0) ::close(fd);
    errno = EINTR;
    return false;
  }
  s.waitingForReader = false;
  if (fd < 0) {
    s.name = "standard output";
    publish(s);
    errno = err;
    return false;
  }
  adopt(s, fd, path);
  return true;
}

bool finish(json event, std::chrono::milliseconds patience) {
  Sink& s = sink();
  tagNonFinite(event);
  std::string line = lineOf(event);
  std::unique_lock lock(s.mu, std::defer_lock);
  if (patience == std::chrono::milliseconds::max()) {
    lock.lock();
  } else {
    // Polled rather than a timed lock: ThreadSanitizer does not see
    // pthread_mutex_clocklock, and this path runs once, at the end.
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (s.capture) {
    std::lock_guard cl(s.capture->mu_);
    s.capture->events_.push_back(std::move(event));
    return true;
  }
  if (s.ended) return false;
  if (s.waitingForReader) {
    closeSink(s);
    return false;
  }
  if (writeLine(s, line) && isError(event)) ++s.errors;
  closeSink(s);
  return true;
}

void close() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (!s.ended) closeSink(s);
}

bool failed() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  return s.failed;
}

long errorsWritten() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  return s.errors;
}

void emit(json event) {
  Sink& s = sink();
  tagNonFinite(event);
  std::string line = lineOf(event);
  std::lock_guard lock(s.mu);
  if (s.capture) {
    std::lock_guard cl(s.capture->mu_);
    s.capture->events_.push_back(std::move(event));
    return;
  }
  if (writeLine(s, line) && isError(event)) ++s.errors;
}

// Async-signal-safe: atomics, write(2), lseek(2) and nanosleep(2) only.
bool writeLastLineFromSignal(const char* line, std::size_t size) {
  Sink& s = sink();
  if (s.crashing.exchange(true)) return false;
  const int fd = s.liveFd.load();
  if (fd < 0) return false;
  // A line another thread is writing is let finish, for a while: its
  // reader may have stopped reading.
  const pid_t self = static_cast<pid_t>(::gettid());
  for (int i = 0; i < 2000; ++i) {
    const pid_t w = s.writer.load();
    if (w == 0 || w == self) break;
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  const pid_t w = s.writer.load();
  if (w != 0 && w != self) return false;
  // A line cut short ends first. In a file that can be read, its last
  // byte tells, even when this thread took the signal in the middle of a
  // line; elsewhere (a pipe) the flag the writer keeps does, which may ask
  // for a newline after a line just ended: an empty line rather than two
  // run together.
  bool cut = s.partial.load();
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at == 0) {
    cut = false;
  } else if (at > 0) {
    char last;
    if (::pread(fd, &last, 1, at - 1) == 1) cut = last != '\n';
  }
  auto put = [fd](const char* p, std::size_t left) {
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  };
  if (cut && !put("\n", 1)) return false;
  return put(line, size);
}

void client(std::string_view client, std::string_view op, json args) {
  emit(json{{"kind", "client"}, {"client", client}, {"op", op}, {"args", std::move(args)}});
}

json platformEvent(std::string_view event, json fields) {
  json e{{"kind", "platform"}, {"event", event}};
  for (auto& [k, v] : fields.items()) e[k] = v;
  return e;
}

void platform(std::string_view event, json fields) {
  emit(platformEvent(event, std::move(fields)));
}

void error(std::string_view message, json fields) {
  json e{{"kind", "error"}, {"message", message}};
  for (auto& [k, v] : fields.items()) e[k] = v;
  emit(std::move(e));
}

void nativeLog(int level, std::string_view file, int line, std::string_view text) {
  emit(json{{"kind", "log"}, {"level", level}, {"file", file}, {"line", line}, {"text", text}});
}

void console(std::string_view level, std::string_view text) {
  emit(json{{"kind", "console"}, {"level", level}, {"text", text}});
}

json number(double d) {
  return ns::jsonFromNumber<json>(d);
}

json toJson(const ns::Value& v) {
  return ns::jsonFromValue<json>(v);
}

Capture::Capture() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  s.capture = this;
}

Capture::~Capture() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.capture == this) s.capture = nullptr;
}

std::vector<json> Capture::events() const {
  std::lock_guard l(mu_);
  return events_;
}

std::vector<json> Capture::of(std::string_view kind, std::string_view client) const {
  std::lock_guard l(mu_);
  std::vector<json> out;
  for (const auto& e : events_) {
    if (e.value("kind", "") != kind) continue;
    if (!client.empty() && e.value("client", "") != client) continue;
    out.push_back(e);
  }
  return out;
}

void Capture::clear() {
  std::lock_guard l(mu_);
  events_.clear();
}

}  // namespace trace
