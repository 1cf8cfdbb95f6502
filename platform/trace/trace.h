// The trace: what the shell did, one JSON object per line (JSON Lines).
//
// Every event has "kind" and the fields of that kind (see docs/trace.md):
//   client   {"client", "op", "args"}         a call reaching an outside client
//   log      {"level", "file", "line", "text"} the runtime's native log
//   console  {"level", "text"}                 the JavaScript console and the system console
//   platform {"event", ...}                    what the platform did (launch, window shown, ...)
//   error    {"message", ...}                  something went wrong and was handled
// Events from all threads are written whole and in the order they happen.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace trace {

using json = nlohmann::ordered_json;

// Where events go: a file, or stdout when the path is empty. Returns false
// (and keeps writing to stdout) when the file cannot be opened. A FIFO that
// no reader has open yet is not waited for here: waitingForReader() then
// says so, and awaitReader() waits.
bool open(const std::string& path);
// Whether the trace is a FIFO that open() found with no reader.
bool waitingForReader();
// Waits for a reader of the FIFO open() found (at once true when there is
// nothing to wait for). False, with errno set, when the FIFO cannot be
// opened or the trace was ended (finish(), close()) while it waited; the
// events emitted meanwhile are dropped.
bool awaitReader();

// Writes `event` as the trace's last line and closes the trace: whatever any
// thread emits afterwards is dropped, so nothing follows it and nothing
// reaches another stream. A write under way on another thread finishes
// first; `patience` bounds that wait (a reader of standard output that
// stopped reading holds such a write for ever). False when the trace was
// already ended, when it still waits for a FIFO's reader, or when the wait
// ran out (then nothing is written).
bool finish(json event, std::chrono::milliseconds patience = std::chrono::milliseconds::max());
// Closes the trace with no last line, as finish() does.
void close();

// Whether writing the trace has failed (a full disk, a closed pipe, a file
// size limit). The first failure is said once on standard error, the
// incomplete line is taken back from a file the trace opened, and nothing
// more is written: the trace holds a prefix of what happened.
bool failed();

// How many `error` events the trace holds: those written whole.
long errorsWritten();

// For a fatal signal's handler, in the thread that took the signal:
// async-signal-safe (no lock, no allocation; write(2) and atomics). Writes
// `line`, a whole JSON line with its newline, as the trace's last line,
// after a newline that ends any line left cut short, once another thread's
// line under way is written (waiting for it a bounded time). Nothing is
// written afterwards by any thread. False when nothing was written: the
// trace had ended or failed, a line was already written this way, or a
// write under way did not finish in time.
bool writeLastLineFromSignal(const char* line, std::size_t size);

void emit(json event);
void client(std::string_view client, std::string_view op, json args = json::object());
void platform(std::string_view event, json fields = json::object());
// The event platform() emits, for finish().
json platformEvent(std::string_view event, json fields = json::object());
void error(std::string_view message, json fields = json::object());
void nativeLog(int level, std::string_view file, int line, std::string_view text);
void console(std::string_view level, std::string_view text);

// A number as the trace writes it: finite ones as JSON numbers (every bit
// kept), NaN and the infinities, which JSON has no form for, as
// {"number": "NaN"}, {"number": "Infinity"} and {"number": "-Infinity"}.
// emit() writes every number of an event this way, whoever built it.
json number(double d);

// Value to JSON, as ns::jsonFromValue writes it (platform/foundation/
// json_value.h): nil becomes null; the null object {"null": true}; data
// {"data": "<hex>"}; an error {"error": description, "domain", "code"};
// other objects {"object": description}; numbers as number() writes them.
// Everything else maps as expected.
json toJson(const ns::Value& v);

// Collects every event in memory while it lives, for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<json> events() const;
  // Events of one kind (and, for "client", of one client name when given).
  std::vector<json> of(std::string_view kind, std::string_view client = {}) const;
  void clear();

 private:
  friend void emit(json);
  friend bool finish(json, std::chrono::milliseconds);
  mutable std::mutex mu_;
  std::vector<json> events_;
};

}  // namespace trace
