// Module calls on their way from the JavaScript thread to the modules'
// method queues. Only platform/runtime includes this header.
//
// Calls are handed to their queues in batches: one hand-over per queue for
// all the calls a turn of the JavaScript loop made, in the order they were
// made, so that calls to one queue keep their order. A batch travels in a
// parcel, which the module's thread hands back emptied once the calls have
// run, so that in the steady state a call allocates nothing for its place in
// the batch and no buffer is freed on a thread that did not make it.
//
// Threads: the batches of the current turn (CallBatches) belong to the
// JavaScript thread. A parcel, once handed over, belongs to its module's
// queue until that queue has run and emptied it and given it back to the
// pool; the pool is shared, under its lock. What the JavaScript thread does
// for every call is defined here and always inlined, so that the call path
// stays in one piece in the runtime instance's code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/runtime/module.h"
#include "platform/runtime/module_state.h"

namespace rt {

// A call's converted arguments; most methods take few, kept in place so
// that queuing a call allocates nothing for them.
class ArgList {
 public:
  explicit ArgList(std::size_t n) : n_(n) {
    if (n > kInPlace) more_.resize(n);
  }
  Arg& operator[](std::size_t i) { return n_ > kInPlace ? more_[i] : inPlace_[i]; }
  std::span<Arg> span() {
    return n_ > kInPlace ? std::span<Arg>(more_) : std::span<Arg>(inPlace_.data(), n_);
  }

 private:
  static constexpr std::size_t kInPlace = 4;
  std::size_t n_;
  std::array<Arg, kInPlace> inPlace_;
  std::vector<Arg> more_;
};

struct PendingCall {
  ModuleState* mod;  // kept alive by the parcel
  const ExportedMethod* exported;
  std::uint32_t first, count;  // its arguments in the parcel
};

class ParcelPool;

// A batch of calls for one queue, their arguments side by side.
struct Parcel {
  std::vector<PendingCall> calls;
  std::vector<Arg> args;
  std::shared_ptr<const ModuleList> modules;
  std::weak_ptr<ParcelPool> pool;
};

// Emptied parcels waiting for the JavaScript thread's next batch; a few are
// kept, enough for the queues one turn feeds.
class ParcelPool {
 public:
  std::shared_ptr<Parcel> take() {
    std::lock_guard l(mu_);
    if (free_.empty()) return nullptr;
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void give(std::shared_ptr<Parcel> p) {
    std::lock_guard l(mu_);
    if (free_.size() < kKept) free_.push_back(std::move(p));
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mu_;
  std::vector<std::shared_ptr<Parcel>> free_;
};

// The calls of the current turn, one batch per queue.
class CallBatches {
 public:
  // The modules every parcel keeps alive; set once, before the first call.
  void setModules(std::shared_ptr<const ModuleList> modules) { modules_ = std::move(modules); }

  // Whether no call waits: the turn's first call is the one that arranges
  // for the hand-over.
  bool empty() const { return batches_.empty(); }

  // Adds a call to the batch for `queue`, its arguments moved in.
  [[gnu::always_inline]] void add(const std::shared_ptr<dispatch::Queue>& queue, ModuleState* mod,
                                  const ExportedMethod* exported, std::span<Arg> args) {
    Parcel& parcel = parcelFor(queue);
    const auto first = static_cast<std::uint32_t>(parcel.args.size());
    for (Arg& a : args) parcel.args.push_back(std::move(a));
    parcel.calls.push_back(
        PendingCall{mod, exported, first, static_cast<std::uint32_t>(args.size())});
  }

  // Hands each batch to its queue, where its calls run in order.
  void handOver();

 private:
  struct Batch {
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<Parcel> parcel;
  };

  [[gnu::always_inline]] Parcel& parcelFor(const std::shared_ptr<dispatch::Queue>& queue) {
    for (auto& b : batches_) {
      if (b.queue == queue) return *b.parcel;
    }
    return startBatch(queue);
  }
  // The turn's first call to `queue`: a parcel from the pool, or a new one.
  Parcel& startBatch(const std::shared_ptr<dispatch::Queue>& queue);

  std::vector<Batch> batches_;  // calls of this turn, not yet handed over
  std::shared_ptr<const ModuleList> modules_;
  std::shared_ptr<ParcelPool> pool_ = std::make_shared<ParcelPool>();
};

}  // namespace rt
