// Module calls in batches: the hand-over on the JavaScript thread, the run
// on the module's queue, and the parcel's way back to the pool
// (call_batches.h says which thread owns what).
#include "platform/runtime/call_batches.h"

namespace rt {

namespace {

// On the module's queue.
void runCalls(Parcel& parcel) {
  ModuleState* current = nullptr;
  std::shared_ptr<Module> module;
  for (const PendingCall& c : parcel.calls) {
    if (c.mod != current) {
      current = c.mod;
      module = c.mod->ensureInstance();
    } else if (module && c.mod->stopped.load(std::memory_order_acquire)) {
      module = nullptr;  // the runtime stopped while the batch ran
    }
    if (module) {
      c.exported->invoke(*module, std::span<Arg>(parcel.args.data() + c.first, c.count));
    }
  }
}

// Ready for the next batch; the room a rare burst took is not kept.
void emptyParcel(Parcel& parcel) {
  parcel.calls.clear();
  parcel.args.clear();
  parcel.modules.reset();
  constexpr std::size_t kKeptArgs = 4096;
  if (parcel.args.capacity() > kKeptArgs) {
    std::vector<Arg>().swap(parcel.args);
    std::vector<PendingCall>().swap(parcel.calls);
  }
}

}  // namespace

Parcel& CallBatches::startBatch(const std::shared_ptr<dispatch::Queue>& queue) {
  std::shared_ptr<Parcel> parcel = pool_->take();
  if (!parcel) {
    parcel = std::make_shared<Parcel>();
    parcel->pool = pool_;
  }
  parcel->modules = modules_;
  batches_.push_back(Batch{queue, std::move(parcel)});
  return *batches_.back().parcel;
}

void CallBatches::handOver() {
  for (auto& b : batches_) {
    b.queue->async([parcel = std::move(b.parcel)]() mutable {
      runCalls(*parcel);
      emptyParcel(*parcel);
      if (auto pool = parcel->pool.lock()) pool->give(std::move(parcel));
    });
  }
  batches_.clear();
}

}  // namespace rt
