#include "platform/trace/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Bytes of whole lines in a regular file the trace opened, so that a
  // line cut by a full disk can be taken back; -1 otherwise.
  off_t whole = -1;
  Capture* capture = nullptr;
};

Sink& sink() {
  static Sink* s = new Sink;  // lives for the process, usable from any static destructor
  return *s;
}

void fail(Sink& s, int err) {
  s.failed = true;
  std::fprintf(stderr, "%s: cannot write the trace to %s: %s; the trace ends here\n",
               program_invocation_short_name, s.name.c_str(), std::strerror(err));
  if (s.whole >= 0) (void)::ftruncate(s.fd, s.whole);
}

// Called with the lock held.
void writeLine(Sink& s, const std::string& line) {
  if (s.ended || s.failed) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(s.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(s, n < 0 ? errno : EIO);
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (s.whole >= 0) s.whole += static_cast<off_t>(line.size());
}

// Called with the lock held.
void closeSink(Sink& s) {
  if (s.ownsFd && ::close(s.fd) != 0 && !s.failed) fail(s, errno);
  s.fd = STDOUT_FILENO;
  s.ownsFd = false;
  s.whole = -1;
  s.ended = true;
}

std::string lineOf(const json& event) {
  return event.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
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
  s.whole = -1;
  if (path.empty()) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  s.fd = fd;
  s.ownsFd = true;
  s.name = path;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) s.whole = 0;
  return true;
}

bool finish(json event, std::chrono::milliseconds patience) {
  Sink& s = sink();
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
  writeLine(s, line);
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

void emit(json event) {
  Sink& s = sink();
  std::string line = lineOf(event);
  std::lock_guard lock(s.mu);
  if (s.capture) {
    std::lock_guard cl(s.capture->mu_);
    s.capture->events_.push_back(std::move(event));
    return;
  }
  writeLine(s, line);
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

json toJson(const ns::Value& v) {
  using T = ns::Value::Type;
  switch (v.type()) {
    case T::Nil:
      return nullptr;
    case T::Null:
      return json{{"null", true}};
    case T::String:
      return *v.string();
    case T::Number: {
      const ns::Number& n = *v.number();
      switch (n.kind()) {
        case ns::Number::Kind::Boolean:
          return n.boolValue();
        case ns::Number::Kind::Integer:
          return n.int64Value();
        case ns::Number::Kind::Unsigned:
          return n.uint64Value();
        case ns::Number::Kind::Double:
          return n.doubleValue();
      }
      return nullptr;
    }
    case T::Data:
      return json{{"data", ns::hexFromData(*v.data())}};
    case T::Array: {
      json a = json::array();
      for (const auto& e : *v.array()) a.push_back(toJson(e));
      return a;
    }
    case T::Dictionary: {
      // The keys are distinct and in order: each is appended, not looked
      // up first (an ordered_json object finds a key by walking its
      // members, which made 100,000 launch options take seconds).
      json o = json::object();
      auto& members = static_cast<json::object_t::Container&>(o.get_ref<json::object_t&>());
      members.reserve(v.dictionary()->size());
      for (const auto& [k, e] : *v.dictionary()) members.emplace_back(k, toJson(e));
      return o;
    }
    case T::Error: {
      const ns::Error& e = *v.error();
      return json{{"error", e.localizedDescription}, {"domain", e.domain}, {"code", e.code}};
    }
    case T::Object:
      return json{{"object", v.object()->description()}};
  }
  return nullptr;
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
