#include "platform/trace/trace.h"

#include <cstdio>

#include "platform/foundation/json_value.h"

namespace trace {

namespace {

struct Sink {
  std::mutex mu;
  std::FILE* file = nullptr;  // nullptr: stdout
  Capture* capture = nullptr;
};

Sink& sink() {
  static Sink* s = new Sink;  // lives for the process, usable from any static destructor
  return *s;
}

}  // namespace

bool open(const std::string& path) {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  if (path.empty()) return true;
  s.file = std::fopen(path.c_str(), "w");
  return s.file != nullptr;
}

void close() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  std::fflush(stdout);
}

void emit(json event) {
  Sink& s = sink();
  std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(s.mu);
  if (s.capture) {
    std::lock_guard cl(s.capture->mu_);
    s.capture->events_.push_back(std::move(event));
    return;
  }
  std::FILE* f = s.file ? s.file : stdout;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void client(std::string_view client, std::string_view op, json args) {
  emit(json{{"kind", "client"}, {"client", client}, {"op", op}, {"args", std::move(args)}});
}

void platform(std::string_view event, json fields) {
  json e{{"kind", "platform"}, {"event", event}};
  for (auto& [k, v] : fields.items()) e[k] = v;
  emit(std::move(e));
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
      json o = json::object();
      for (const auto& [k, e] : *v.dictionary()) o[k] = toJson(e);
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
