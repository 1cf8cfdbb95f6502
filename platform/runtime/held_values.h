// The JavaScript functions the native side keeps alive beyond a call: the
// functions behind bridge callbacks, each in a slot of a table, and the
// callback target that stands for one. Only platform/runtime includes this
// header.
//
// Threads: the table (HeldValues) belongs to the JavaScript thread: only it
// holds, reads, calls and releases a function. A callback target may be
// invoked, copied and dropped on any thread; it reaches its slot only
// through a task on the JavaScript thread, or directly when it is dropped
// there.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/runtime/conversion.h"
#include "platform/runtime/js_support.h"
#include "platform/runtime/module.h"
#include "platform/runtime/module_state.h"

namespace rt {

// Where a held function is: its slot and the slot's generation when it was
// taken, so that an id outliving its function finds nothing.
struct HeldId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
};

class HeldValues {
 public:
  // Protects `v` and keeps it with the method whose callback it answers
  // (none for other values).
  HeldId hold(JSContextRef ctx, JSValueRef v, const ModuleState::Method* method) {
    JSValueProtect(ctx, v);
    std::uint32_t index;
    if (freeSlots_.empty()) {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      index = freeSlots_.back();
      freeSlots_.pop_back();
    }
    slots_[index].value = v;
    slots_[index].method = method;
    ++count_;
    return {index, slots_[index].generation};
  }

  // The held value, or none when it was released.
  JSValueRef get(HeldId id) const {
    if (id.index >= slots_.size() || slots_[id.index].generation != id.generation) return nullptr;
    return slots_[id.index].value;
  }

  void release(JSContextRef ctx, HeldId id) {
    if (!get(id)) return;
    Slot& slot = slots_[id.index];
    JSValueUnprotect(ctx, slot.value);
    slot.value = nullptr;
    slot.method = nullptr;
    ++slot.generation;
    freeSlots_.push_back(id.index);
    --count_;
  }

  // Calls the held function with `args`; nothing when it was released.
  // Returns the exception it threw, if any, and sets *method to the method
  // whose callback it answers. Always inlined: it is the runtime instance's
  // delivery of every callback.
  [[gnu::always_inline]] JSValueRef call(JSContextRef ctx, HeldId id, const ns::Array& args,
                                         const ModuleState::Method** method) {
    JSValueRef held = get(id);
    if (!held) return nullptr;
    JSObjectRef fn = js::asObject(held);
    // A callback array has two elements; any other length is gathered in a
    // protected list, where the collector keeps what the stack would not.
    JSValueRef small[4];
    js::ValueList large(ctx);
    const JSValueRef* jsArgs = small;
    if (args.size() <= std::size(small)) {
      for (std::size_t i = 0; i < args.size(); ++i) {
        small[i] = js::Converter<ns::Value>::toJS(ctx, args[i]);
      }
    } else {
      for (const auto& a : args) large.push_back(js::Converter<ns::Value>::toJS(ctx, a));
      jsArgs = large.data();
    }
    // What the callback answers for, read before the call: the call may
    // release the slot.
    *method = slots_[id.index].method;
    JSValueRef exc = nullptr;
    JSObjectCallAsFunction(ctx, fn, nullptr, args.size(), jsArgs, &exc);
    return exc;
  }

  std::size_t count() const { return count_; }

  // Lets go of every value; before the context is released.
  void releaseAll(JSContextRef ctx) {
    for (const Slot& slot : slots_) {
      if (slot.value) JSValueUnprotect(ctx, slot.value);
    }
    slots_.clear();
    freeSlots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    JSValueRef value = nullptr;
    std::uint32_t generation = 0;
    const ModuleState::Method* method = nullptr;  // the call a callback answers for
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::size_t count_ = 0;
};

// A bridge callback for one JavaScript function: the function stays held
// while any copy of the callback lives. A delivery holds the callback too,
// so the callback a module calls and drops is released when its delivery
// ends, on the JavaScript thread, with no task of its own; a copy dropped
// last on another thread queues the release there.
//
// `Owner` is the runtime instance, which queues work on the JavaScript
// thread (`bool post(task)`, false once stopped), says whether the caller is
// on it (`onJavaScriptThread()`) and releases and calls what it holds
// (`release(id)`, `callHeld(id, args)`); a template, so that these calls
// stay direct.
template <class Owner>
class JSCallbackTarget : public Callback::Target,
                         public std::enable_shared_from_this<JSCallbackTarget<Owner>> {
 public:
  JSCallbackTarget(std::weak_ptr<Owner> inst, HeldId id) : inst_(std::move(inst)), id_(id) {}
  ~JSCallbackTarget() override {
    auto inst = inst_.lock();
    if (!inst) return;
    if (inst->onJavaScriptThread()) {
      inst->release(id_);
      return;
    }
    inst->post([weak = inst_, id = id_] {
      if (auto i = weak.lock()) i->release(id);
    });
  }
  void invoke(ns::Array args) override {
    if (auto inst = inst_.lock()) {
      inst->post([self = this->shared_from_this(), args = std::move(args)] {
        if (auto i = self->inst_.lock()) i->callHeld(self->id_, args);
      });
    }
  }

 private:
  std::weak_ptr<Owner> inst_;
  HeldId id_;
};

}  // namespace rt
