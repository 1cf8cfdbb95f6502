// The runtime instance, the coordinator of the runtime's parts: it starts
// and stops the JavaScript thread, makes the module table, defines
// NativeModules and carries each module call from JavaScript into a batch
// for its module's queue. The parts are in files of their own: the held
// functions behind bridge callbacks (held_values.h), the batches of calls
// (call_batches.h), the loading of the bundle (bundle_loading.h), the
// globals besides NativeModules (host_globals.h), and what the application
// host sees (root_view.cpp).
//
// Threads: an instance is started on the main thread, which reads the
// module classes and sets up the main-queue modules there; from then on the
// context, the held functions and the batches of the current turn belong to
// the JavaScript thread, the thread of the instance's own serial queue.
// `stopped_` and the queue are read and written under `mu_`, by any thread:
// events, evaluations and callbacks' deliveries are posted from anywhere,
// and shutdown() may be called on any thread, the JavaScript thread
// included. Module state is shared as module_state.h says.
#include "platform/runtime/runtime.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/dispatch/queue.h"
#include "platform/headless/outcome.h"
#include "platform/runtime/bundle_loading.h"
#include "platform/runtime/call_batches.h"
#include "platform/runtime/conversion.h"
#include "platform/runtime/held_values.h"
#include "platform/runtime/host_globals.h"
#include "platform/runtime/js_support.h"
#include "platform/runtime/module_state.h"
#include "platform/trace/trace.h"

// Exported by Debian's JavaScriptCore, though no installed header declares
// it: sets the thread-suspension signal, unless the engine has started.
extern "C" bool JSConfigureSignalForGC(int signal);

namespace rt {

namespace {

class InstanceImpl;

thread_local InstanceImpl* tlsInstance = nullptr;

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
    // The same modules, held by every batch of calls in flight.
    calls_.setModules(std::make_shared<const ModuleList>(modules_));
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
      done(self->held_.count() + (self->host_ ? self->host_->heldValues() : 0));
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

  bool onJavaScriptThread() const { return tlsInstance == this; }

  // ---- JavaScript thread ----

  void release(HeldId id) {
    if (ctx_) held_.release(ctx_, id);
  }

  void callHeld(HeldId id, const ns::Array& args) {
    if (!ctx_) return;
    const ModuleState::Method* method = nullptr;
    JSValueRef exc = held_.call(ctx_, id, args, &method);
    if (exc) {
      trace::json about = trace::json::object();
      if (method) about = {{"module", modules_[method->module]->name}, {"method", method->jsName}};
      host_->reportException(exc, "exception in callback", std::move(about));
    }
  }

  Callback makeCallback(JSObjectRef function, const void* call) override {
    return Callback(std::make_shared<JSCallbackTarget<InstanceImpl>>(
        weak_from_this(),
        held_.hold(ctx_, function, static_cast<const ModuleState::Method*>(call))));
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
      mod.queueForJS = mod.ensureQueue();
      if (!mod.queueForJS) return;  // stopping
    }
    if (calls_.empty()) {
      // After whatever this turn still does, the calls go.
      jsQueue_->async([self = shared_from_this()] { self->calls_.handOver(); });
    }
    calls_.add(mod.queueForJS, &mod, method.exported, args.span());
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
    if (!loadBundle(ctx_, *host_, options_.bundleURL, options_.moduleName)) return;
    if (host_->runApplication(options_.moduleName, options_.initialProperties,
                              options_.launchOptions)) {
      headless::noteApplicationStarted();
    }
  }

  nlohmann::ordered_json moduleNames() const {
    auto a = nlohmann::ordered_json::array();
    for (const auto& m : modules_) a.push_back(m->name);
    return a;
  }

  void teardownJS() {
    if (!ctx_) return;
    if (host_) host_->teardown();
    calls_.handOver();  // calls made before the end still reach their modules
    for (auto& m : modules_) m->queueForJS.reset();
    held_.releaseAll(ctx_);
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

  // JavaScript thread only (the batches' module list is set in begin(),
  // before the JavaScript thread starts).
  JSGlobalContextRef ctx_ = nullptr;
  JSClassRef methodClass_ = nullptr;
  HeldValues held_;
  CallBatches calls_;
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

}  // namespace rt
