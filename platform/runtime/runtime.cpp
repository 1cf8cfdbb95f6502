#include "platform/runtime/runtime.h"

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url_loading.h"
#include "platform/headless/outcome.h"
#include "platform/runtime/conversion.h"
#include "platform/runtime/host_globals.h"
#include "platform/runtime/js_support.h"
#include "platform/trace/trace.h"

// Exported by Debian's JavaScriptCore, though no installed header declares
// it: sets the thread-suspension signal, unless the engine has started.
extern "C" bool JSConfigureSignalForGC(int signal);

namespace rt {

namespace {

// Whether a body that is not JavaScript looks like markup, as a web server's
// page (an error or sign-in page) does.
bool looksLikeMarkup(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text.starts_with('<');
}

class InstanceImpl;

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

thread_local InstanceImpl* tlsInstance = nullptr;

struct ModuleState {
  const ModuleClass* cls = nullptr;
  std::string name;
  struct Method {
    std::string jsName;
    const ExportedMethod* exported = nullptr;
    std::vector<ParsedArg> args;
    std::string signature;              // keeps the parsed names' storage alive
    std::size_t module = 0, index = 0;  // where the JavaScript function finds it
  };
  std::vector<Method> methods;
  std::mutex mu;
  std::shared_ptr<Module> instance;
  // Set under the lock; a batch of calls also reads it without, while it
  // runs.
  std::atomic<bool> stopped{false};
  std::shared_ptr<dispatch::Queue> queue;
  // The same queue, kept by the JavaScript thread for its calls so that a
  // call takes no lock for it; let go of when the context goes.
  std::shared_ptr<dispatch::Queue> queueForJS;
  std::optional<ns::Dictionary> constants;

  // The instance, created on first need; none once the runtime has stopped.
  std::shared_ptr<Module> ensureInstance() {
    std::lock_guard l(mu);
    if (stopped) return nullptr;
    if (!instance) instance = cls->create();
    return instance;
  }
};

std::mutex gCurrentMu;
std::weak_ptr<Instance> gCurrent;

class InstanceImpl : public Instance,
                     public js::CallbackMaker,
                     public std::enable_shared_from_this<InstanceImpl> {
 public:
  explicit InstanceImpl(Options o) : options_(std::move(o)) {}

  ~InstanceImpl() override { shutdown(); }

  void begin() {
    jsQueue_ = dispatch::createSerialQueue("javascript");
    // Module classes, names and records are read now, once.
    for (const ModuleClass* cls : registeredModules()) {
      std::string problem = validateModuleClass(*cls);
      if (!problem.empty()) {
        trace::error("native module rejected", {{"module", cls->className}, {"reason", problem}});
        std::fprintf(stderr, "fatal: native module %s: %s\n", cls->className, problem.c_str());
        std::abort();
      }
      auto state = std::make_shared<ModuleState>();
      state->cls = cls;
      const char* own = cls->moduleName ? cls->moduleName() : "";
      state->name = (own && *own) ? own : cls->className;
      for (const ExportedMethod& m : cls->methods) {
        const MethodRecord* r = m.record();
        ModuleState::Method md;
        md.signature = r->signature;
        md.jsName = std::string(jsNameOf(*r));
        md.exported = &m;
        md.module = modules_.size();
        md.index = state->methods.size();
        std::array<ParsedArg, 32> parsed{};
        int n = parseSignature(md.signature, parsed);
        md.args.assign(parsed.begin(), parsed.begin() + n);
        state->methods.push_back(std::move(md));
      }
      bool mainSetup = cls->requiresMainQueueSetup && cls->requiresMainQueueSetup();
      if (mainSetup) {
        // Created on the main thread now, with its constants asked there.
        auto m = state->ensureInstance();
        if (cls->hasConstants) state->constants = m->constantsToExport().value_or(ns::Dictionary{});
      }
      modules_.push_back(std::move(state));
    }
    modulesAlive_ = std::make_shared<const std::vector<std::shared_ptr<ModuleState>>>(modules_);
    auto self = shared_from_this();
    jsQueue_->async([self] { self->runOnJSThread(); });
  }

  void shutdown() override {
    std::shared_ptr<dispatch::Queue> js;
    {
      std::lock_guard l(mu_);
      if (stopped_) return;
      stopped_ = true;
      js = jsQueue_;
    }
    if (js) {
      if (js->isCurrent()) {
        teardownJS();
      } else {
        std::promise<void> done;
        js->async([this, &done] {
          teardownJS();
          done.set_value();
        });
        done.get_future().wait();
      }
    }
    // Module queues end after their current task; their instances go with
    // the last task that holds them.
    // The modules go here, on the thread that stops the runtime (the main
    // thread when the root view goes), unless a call still running holds one.
    for (auto& m : modules_) {
      std::shared_ptr<dispatch::Queue> q;
      std::shared_ptr<Module> instance;
      {
        std::lock_guard l(m->mu);
        m->stopped = true;
        q = std::move(m->queue);
        instance = std::move(m->instance);
      }
      q.reset();  // joins the queue's thread outside the lock its tasks take
      instance.reset();
    }
    std::lock_guard l(mu_);
    jsQueue_.reset();
  }

  void sendEvent(std::string name, ns::Value body, std::function<void(int)> done) override {
    // The done callback is shared so that it still runs, with 0, when the
    // runtime has stopped and the event cannot be queued.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(done));
    bool queued =
        post([self = shared_from_this(), name = std::move(name), body = std::move(body), shared] {
          int count = 0;
          if (self->ctx_) count = self->host_->emit(name, body);
          if (*shared) (*shared)(count);
        });
    if (!queued && *shared) (*shared)(0);
  }

  void countHeldValues(std::function<void(std::size_t)> done) override {
    post([self = shared_from_this(), done = std::move(done)] {
      done(self->heldCount_ + (self->host_ ? self->host_->heldValues() : 0));
    });
  }

  void evaluate(std::string source, std::string sourceURL,
                std::function<void(ns::Value)> done) override {
    post([self = shared_from_this(), source = std::move(source), sourceURL = std::move(sourceURL),
          done = std::move(done)] {
      ns::Value result;
      if (self->ctx_) {
        js::String src(source), url(sourceURL);
        JSValueRef exc = nullptr;
        JSValueRef r = JSEvaluateScript(self->ctx_, src.get(), nullptr, url.get(), 1, &exc);
        if (exc) {
          result = ns::Value(ns::Error{"JavaScript", 1, js::describeException(self->ctx_, exc)});
          self->host_->reportException(exc, "uncaught exception");
        } else if (done) {
          // Only for a caller that reads it: the text fallback is ToString,
          // which can be as large as the value (an array of length 2^32-1).
          js::Conversion c(self->ctx_, self->host_->intrinsics());
          if (!js::Converter<ns::Value>::fromJS(c, r, result)) {
            result = js::toText(self->ctx_, r, nullptr).value_or(js::typeName(self->ctx_, r));
          }
        }
      }
      if (done) done(result);
    });
  }

  // ---- Called from callbacks' targets (any thread) ----

  // Queues work on the JavaScript thread; false when the runtime has stopped.
  bool post(dispatch::Task t) {
    std::shared_ptr<dispatch::Queue> q;
    {
      std::lock_guard l(mu_);
      if (stopped_) return false;
      q = jsQueue_;
    }
    if (!q) return false;
    q->async(std::move(t));
    return true;
  }

  // ---- JavaScript thread ----

  // Where a held function is: its slot and the slot's generation when it was
  // taken, so that an id outliving its function finds nothing.
  struct HeldId {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
  };

  HeldId hold(JSValueRef v, const ModuleState::Method* method = nullptr) {
    JSValueProtect(ctx_, v);
    std::uint32_t index;
    if (freeSlots_.empty()) {
      index = static_cast<std::uint32_t>(held_.size());
      held_.emplace_back();
    } else {
      index = freeSlots_.back();
      freeSlots_.pop_back();
    }
    held_[index].value = v;
    held_[index].method = method;
    ++heldCount_;
    return {index, held_[index].generation};
  }

  JSValueRef heldValue(HeldId id) const {
    if (!ctx_ || id.index >= held_.size() || held_[id.index].generation != id.generation) {
      return nullptr;
    }
    return held_[id.index].value;
  }

  void release(HeldId id) {
    if (!heldValue(id)) return;
    HeldSlot& slot = held_[id.index];
    JSValueUnprotect(ctx_, slot.value);
    slot.value = nullptr;
    slot.method = nullptr;
    ++slot.generation;
    freeSlots_.push_back(id.index);
    --heldCount_;
  }

  void callHeld(HeldId id, const ns::Array& args) {
    JSValueRef held = heldValue(id);
    if (!held) return;
    JSObjectRef fn = js::asObject(held);
    // A callback array has two elements; any other length is gathered in a
    // protected list, where the collector keeps what the stack would not.
    JSValueRef small[4];
    js::ValueList large(ctx_);
    const JSValueRef* jsArgs = small;
    if (args.size() <= std::size(small)) {
      for (std::size_t i = 0; i < args.size(); ++i) {
        small[i] = js::Converter<ns::Value>::toJS(ctx_, args[i]);
      }
    } else {
      for (const auto& a : args) large.push_back(js::Converter<ns::Value>::toJS(ctx_, a));
      jsArgs = large.data();
    }
    // What the callback answers for, read before the call: the call may
    // release the slot.
    const ModuleState::Method* method = held_[id.index].method;
    JSValueRef exc = nullptr;
    JSObjectCallAsFunction(ctx_, fn, nullptr, args.size(), jsArgs, &exc);
    if (exc) {
      trace::json about = trace::json::object();
      if (method) about = {{"module", modules_[method->module]->name}, {"method", method->jsName}};
      host_->reportException(exc, "exception in callback", std::move(about));
    }
  }

  Callback makeCallback(JSObjectRef function, const void* call) override {
    return Callback(std::make_shared<JSCallbackTarget>(
        weak_from_this(), hold(function, static_cast<const ModuleState::Method*>(call))));
  }

  // A module method, called as itself: it finds its method record in its
  // private data and takes its arguments as JavaScript passed them.
  static JSValueRef jsMethodCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception) {
    InstanceImpl* self = tlsInstance;
    auto* method = static_cast<const ModuleState::Method*>(JSObjectGetPrivate(function));
    if (self && method) self->callNative(method->module, method->index, argc, argv, exception);
    return JSValueMakeUndefined(ctx);
  }

 private:
  // A bridge callback for one JavaScript function: the function stays held
  // while any copy of the callback lives. A delivery holds the callback too,
  // so the callback a module calls and drops is released when its delivery
  // ends, on the JavaScript thread, with no task of its own; a copy dropped
  // last on another thread queues the release there.
  class JSCallbackTarget : public Callback::Target,
                           public std::enable_shared_from_this<JSCallbackTarget> {
   public:
    JSCallbackTarget(std::weak_ptr<InstanceImpl> inst, HeldId id)
        : inst_(std::move(inst)), id_(id) {}
    ~JSCallbackTarget() override {
      auto inst = inst_.lock();
      if (!inst) return;
      if (tlsInstance == inst.get()) {
        inst->release(id_);
        return;
      }
      inst->post([weak = inst_, id = id_] {
        if (auto i = weak.lock()) i->release(id);
      });
    }
    void invoke(ns::Array args) override {
      if (auto inst = inst_.lock()) {
        inst->post([self = shared_from_this(), args = std::move(args)] {
          if (auto i = self->inst_.lock()) i->callHeld(self->id_, args);
        });
      }
    }

   private:
    std::weak_ptr<InstanceImpl> inst_;
    HeldId id_;
  };

  JSValueRef arityError(const ModuleState& mod, const ModuleState::Method& method,
                        const std::string& got) {
    return js::makeTypeError(ctx_, mod.name + "." + method.jsName + ": expects " +
                                       std::to_string(method.args.size()) + " arguments, got " +
                                       got);
  }

  // Converts the arguments and queues the call; on a refusal or an
  // exception while reading them, sets *exception and calls nothing.
  // Arguments beyond those the method declares are not read.
  void callNative(size_t mi, size_t ji, size_t argc, const JSValueRef argv[],
                  JSValueRef* exception) {
    ModuleState& mod = *modules_[mi];
    const auto& method = mod.methods[ji];
    const std::size_t needed = method.args.size();
    if (argc < needed) {
      *exception = arityError(mod, method, std::to_string(argc));
      return;
    }
    // Converted into a list of the call's own first: reading an argument can
    // run JavaScript (a getter, a Proxy trap) that calls other methods and
    // adds to the batch, which must not move what is being written.
    ArgList args(needed);
    for (size_t i = 0; i < needed; ++i) {
      js::Conversion c(ctx_, host_->intrinsics(), this, &method);
      if (!js::argumentFromJS(c, method.args[i].kind, argv[i], args[i])) {
        *exception =
            c.exception
                ? c.exception
                : js::makeTypeError(ctx_, mod.name + "." + method.jsName + ": argument " +
                                              std::to_string(i + 1) + " (" +
                                              std::string(method.args[i].name) + ") " + c.problem);
        return;
      }
    }
    if (!mod.queueForJS) {
      mod.queueForJS = queueFor(mod);
      if (!mod.queueForJS) return;  // stopping
    }
    Parcel& parcel = parcelFor(mod.queueForJS);
    const auto first = static_cast<std::uint32_t>(parcel.args.size());
    for (Arg& a : args.span()) parcel.args.push_back(std::move(a));
    parcel.calls.push_back(
        PendingCall{&mod, method.exported, first, static_cast<std::uint32_t>(needed)});
  }

  // Calls are handed to their queues in batches: one hand-over per queue
  // for all the calls a turn of the JavaScript loop made, in the order they
  // were made, so that calls to one queue keep their order. A batch travels
  // in a parcel, which the module's thread hands back emptied once the calls
  // have run, so that in the steady state a call allocates nothing for its
  // place in the batch and no buffer is freed on a thread that did not make
  // it.
  struct PendingCall {
    ModuleState* mod;  // kept alive by the parcel
    const ExportedMethod* exported;
    std::uint32_t first, count;  // its arguments in the parcel
  };
  class ParcelPool;
  struct Parcel {
    std::vector<PendingCall> calls;
    std::vector<Arg> args;
    std::shared_ptr<const std::vector<std::shared_ptr<ModuleState>>> modules;
    std::weak_ptr<ParcelPool> pool;

    // Ready for the next batch; the room a rare burst took is not kept.
    void empty() {
      calls.clear();
      args.clear();
      modules.reset();
      constexpr std::size_t kKeptArgs = 4096;
      if (args.capacity() > kKeptArgs) {
        std::vector<Arg>().swap(args);
        std::vector<PendingCall>().swap(calls);
      }
    }

    // On the module's queue.
    void run() {
      ModuleState* current = nullptr;
      std::shared_ptr<Module> module;
      for (const PendingCall& c : calls) {
        if (c.mod != current) {
          current = c.mod;
          module = c.mod->ensureInstance();
        } else if (module && c.mod->stopped.load(std::memory_order_acquire)) {
          module = nullptr;  // the runtime stopped while the batch ran
        }
        if (module) c.exported->invoke(*module, std::span<Arg>(args.data() + c.first, c.count));
      }
    }
  };
  // Emptied parcels waiting for the JavaScript thread's next batch; a few
  // are kept, enough for the queues one turn feeds.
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
  struct Batch {
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<Parcel> parcel;
  };

  Parcel& parcelFor(const std::shared_ptr<dispatch::Queue>& queue) {
    if (batches_.empty()) {
      // After whatever this turn still does, the calls go.
      jsQueue_->async([self = shared_from_this()] { self->handOverCalls(); });
    }
    for (auto& b : batches_) {
      if (b.queue == queue) return *b.parcel;
    }
    std::shared_ptr<Parcel> parcel = parcelPool_->take();
    if (!parcel) {
      parcel = std::make_shared<Parcel>();
      parcel->pool = parcelPool_;
    }
    parcel->modules = modulesAlive_;
    batches_.push_back(Batch{queue, std::move(parcel)});
    return *batches_.back().parcel;
  }

  void handOverCalls() {
    for (auto& b : batches_) {
      b.queue->async([parcel = std::move(b.parcel)]() mutable {
        parcel->run();
        parcel->empty();
        if (auto pool = parcel->pool.lock()) pool->give(std::move(parcel));
      });
    }
    batches_.clear();
  }

  std::shared_ptr<dispatch::Queue> queueFor(ModuleState& mod) {
    auto m = mod.ensureInstance();
    if (!m) return nullptr;
    std::lock_guard l(mod.mu);
    if (!mod.queue) {
      mod.queue = m->methodQueue();
      if (!mod.queue) mod.queue = dispatch::createSerialQueue(mod.name);
    }
    return mod.queue;
  }

  void runOnJSThread() {
    tlsInstance = this;
    ctx_ = JSGlobalContextCreate(nullptr);
    host_ = std::make_shared<HostGlobals>(jsQueue_);
    if (!host_->install(ctx_)) return;

    // NativeModules: one object per module with its methods and constants;
    // each method a function of its own, a callable object whose private
    // data is its method record, with Function.prototype's call and apply,
    // and its JavaScript name and argument count as `name` and `length`.
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeMethod";
    def.callAsFunction = &InstanceImpl::jsMethodCall;
    methodClass_ = JSClassCreate(&def);
    JSValueRef functionCtor = js::getProperty(ctx_, JSContextGetGlobalObject(ctx_), "Function");
    JSValueRef functionPrototype =
        functionCtor && JSValueIsObject(ctx_, functionCtor)
            ? js::getProperty(ctx_, js::asObject(functionCtor), "prototype")
            : nullptr;
    for (size_t i = 0; i < modules_.size(); ++i) {
      auto& m = *modules_[i];
      std::vector<std::string> names;
      js::ValueList functions(ctx_);
      names.reserve(m.methods.size());
      functions.reserve(m.methods.size());
      for (auto& md : m.methods) {
        names.push_back(md.jsName);
        JSObjectRef fn = JSObjectMake(ctx_, methodClass_, &md);
        // Defined while it has no prototype, so that Function.prototype's
        // read-only `name` and `length` do not stand in the way.
        JSObjectSetPrototype(ctx_, fn, JSValueMakeNull(ctx_));
        constexpr JSPropertyAttributes kLikeAFunction =
            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum;
        js::setProperty(ctx_, fn, "name", js::makeString(ctx_, md.jsName), kLikeAFunction);
        js::setProperty(ctx_, fn, "length",
                        JSValueMakeNumber(ctx_, static_cast<double>(md.args.size())),
                        kLikeAFunction);
        if (functionPrototype) JSObjectSetPrototype(ctx_, fn, functionPrototype);
        functions.push_back(fn);
      }
      host_->defineModule(m.name, names, functions,
                          m.cls->hasConstants ? std::optional<ns::Dictionary>(
                                                    m.constants.value_or(ns::Dictionary{}))
                                              : std::nullopt);
    }
    trace::platform("runtimeStarted", {{"modules", moduleNames()}});
    loadBundle();
  }

  nlohmann::ordered_json moduleNames() const {
    auto a = nlohmann::ordered_json::array();
    for (const auto& m : modules_) a.push_back(m->name);
    return a;
  }

  bool evaluateSource(const js::String& src, std::string_view text, const std::string& url) {
    js::String u(url);
    JSValueRef exc = nullptr;
    if (!JSCheckScriptSyntax(ctx_, src.get(), u.get(), 1, &exc)) {
      host_->reportException(exc,
                             looksLikeMarkup(text)
                                 ? "JavaScript bundle is not JavaScript: it looks like an HTML or "
                                   "XML page"
                                 : "JavaScript bundle does not parse",
                             {{"url", url}});
      return false;
    }
    exc = nullptr;
    JSEvaluateScript(ctx_, src.get(), nullptr, u.get(), 1, &exc);
    if (exc) {
      host_->reportException(exc, "JavaScript bundle threw while loading", {{"url", url}});
      return false;
    }
    return true;
  }

  void loadBundle() {
    if (!options_.bundleURL) {
      trace::error("no JavaScript bundle location",
                   {{"module", options_.moduleName},
                    {"reason",
                     "the app bundle has no main.jsbundle and the device profile names no "
                     "development server"}});
      return;
    }
    // A packaged bundle is a file URL; a development server's is http(s).
    // What the trace and the engine's stack traces show of it has any user
    // name and password masked.
    const std::string url = ns::URLWithoutCredentials(*options_.bundleURL);
    ns::Error error;
    std::optional<ns::Data> data = ns::dataWithContentsOfURL(*options_.bundleURL, &error);
    if (!data) {
      trace::error("JavaScript bundle could not be loaded",
                   {{"url", url}, {"reason", error.localizedDescription}});
      return;
    }
    // The source is the whole body, read with its length: a NUL is a
    // character, and bytes that are not UTF-8 are replaced, not the end.
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    trace::platform("bundleLoaded", {{"url", url}, {"bytes", text.size()}});
    js::String src;
    if (ns::isValidUTF8(text)) {
      src = js::String(text);
    } else {
      ns::UTF8Faults faults;
      std::u16string units = ns::utf16FromUTF8(text, &faults);
      trace::error("JavaScript bundle is not valid UTF-8: its invalid bytes were read as U+FFFD",
                   {{"url", url},
                    {"invalidBytes", faults.count},
                    {"firstInvalidByteAt", faults.firstOffset}});
      src = js::String::adopt(JSStringCreateWithCharacters(
          reinterpret_cast<const JSChar*>(units.data()), units.size()));
    }
    if (!evaluateSource(src, text, url)) return;
    if (host_->runApplication(options_.moduleName, options_.initialProperties,
                              options_.launchOptions)) {
      headless::noteApplicationStarted();
    }
  }

  void teardownJS() {
    if (!ctx_) return;
    if (host_) host_->teardown();
    handOverCalls();  // calls made before the end still reach their modules
    for (auto& m : modules_) m->queueForJS.reset();
    for (const HeldSlot& slot : held_) {
      if (slot.value) JSValueUnprotect(ctx_, slot.value);
    }
    held_.clear();
    freeSlots_.clear();
    heldCount_ = 0;
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
    if (methodClass_) JSClassRelease(methodClass_);
    methodClass_ = nullptr;
    tlsInstance = nullptr;
  }

  Options options_;
  std::mutex mu_;
  bool stopped_ = false;
  std::shared_ptr<dispatch::Queue> jsQueue_;
  std::vector<std::shared_ptr<ModuleState>> modules_;  // fixed once begin() returns
  // The same modules, held by every batch of calls in flight.
  std::shared_ptr<const std::vector<std::shared_ptr<ModuleState>>> modulesAlive_;
  std::shared_ptr<ParcelPool> parcelPool_ = std::make_shared<ParcelPool>();

  // JavaScript thread only.
  JSGlobalContextRef ctx_ = nullptr;
  JSClassRef methodClass_ = nullptr;
  struct HeldSlot {
    JSValueRef value = nullptr;
    std::uint32_t generation = 0;
    const ModuleState::Method* method = nullptr;  // the call a callback answers for
  };
  std::vector<HeldSlot> held_;
  std::vector<std::uint32_t> freeSlots_;
  std::size_t heldCount_ = 0;
  std::vector<Batch> batches_;  // calls of this turn, not yet handed over
  std::shared_ptr<HostGlobals> host_;
};

}  // namespace

bool setEngineSuspendSignal(int signal) {
  return JSConfigureSignalForGC(signal);
}

std::string validateModuleClass(const ModuleClass& cls) {
  for (const ExportedMethod& m : cls.methods) {
    const MethodRecord* r = m.record ? m.record() : nullptr;
    if (!r || !r->signature) return "a method has no record";
    std::array<ParsedArg, 32> parsed{};
    int n = parseSignature(r->signature, parsed);
    if (n < 0) return std::string("signature does not parse: ") + r->signature;
    auto kinds = m.parameterKinds();
    if (static_cast<size_t>(n) != kinds.size()) {
      return std::string("signature ") + r->signature + " declares " + std::to_string(n) +
             " arguments, the method takes " + std::to_string(kinds.size());
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (parsed[i].kind != kinds[i]) {
        return std::string("signature ") + r->signature + ": argument " + std::to_string(i + 1) +
               " is declared " + kindName(parsed[i].kind) + ", the method takes " +
               kindName(kinds[i]);
      }
    }
    if (r->isSync) return std::string("synchronous methods are not supported: ") + r->signature;
    if (jsNameOf(*r).empty()) return std::string("no JavaScript name: ") + r->signature;
  }
  return {};
}

std::shared_ptr<Instance> Instance::start(Options options) {
  auto inst = std::make_shared<InstanceImpl>(std::move(options));
  inst->begin();
  std::lock_guard l(gCurrentMu);
  gCurrent = inst;
  return inst;
}

std::shared_ptr<Instance> Instance::current() {
  std::lock_guard l(gCurrentMu);
  return gCurrent.lock();
}

BundleURLProvider& BundleURLProvider::sharedSettings() {
  static BundleURLProvider p;
  return p;
}

std::optional<std::string> BundleURLProvider::jsBundleURLForBundleRoot(
    std::string_view bundleRoot, const std::optional<std::string>& fallbackResource) {
  auto settings = device::section("runtime");
  auto server = settings.find("developmentServer");
  if (server != settings.end() && server->is_string() && !server->get<std::string>().empty()) {
    std::string base = server->get<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + std::string(bundleRoot) + ".bundle?platform=ios&dev=true";
  }
  std::string resource = fallbackResource.value_or("main");
  std::filesystem::path p = device::appDir() / (resource + ".jsbundle");
  // Whatever is there is named, so that reading it says what it is (a
  // directory, a FIFO); only a bundle that is not there has no location.
  std::error_code ec;
  if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  return ns::fileURLWithPath(std::filesystem::absolute(p, ec).string());
}

RootView::RootView(std::optional<std::string> bundleURL, std::string moduleName,
                   std::optional<ns::Dictionary> initialProperties,
                   std::optional<ns::Dictionary> launchOptions) {
  instance_ =
      Instance::start(Instance::Options{std::move(bundleURL), std::move(moduleName),
                                        std::move(initialProperties), std::move(launchOptions)});
}

RootView::~RootView() {
  if (instance_) instance_->shutdown();
}

}  // namespace rt
