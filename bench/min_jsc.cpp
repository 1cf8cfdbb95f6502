// The least a program can do to run a bundle's registered application: create
// a JavaScriptCore context, give it a console and an application registry,
// evaluate the bundle and call the application. zm_bench measures the app's
// launch and exit against it.
//
// usage: zm_min_jsc BUNDLE APP_NAME

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Prints its first argument, converted to a string, as one line on stdout and returns undefined;
// with no arguments it prints nothing. The flush makes each line reach a pipe reading stdout as
// soon as it is logged, rather than when the process exits.
JSValueRef consoleLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                      const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) {
    JSStringRef s = JSValueToStringCopy(ctx, argv[0], nullptr);
    if (s) {
      std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
      // JSStringGetUTF8CString returns the bytes written, the closing null included, so the minus
      // one drops it: "ab" gives 3 and the string is resized to 2.
      out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
      JSStringRelease(s);
      std::printf("%s\n", out.c_str());
      std::fflush(stdout);
    }
  }
  return JSValueMakeUndefined(ctx);
}

// True when the script threw nothing. The URL is used both as the script's source name and in the
// message on stderr.
bool evaluate(JSGlobalContextRef ctx, const std::string& source, const char* url) {
  JSStringRef src = JSStringCreateWithUTF8CString(source.c_str());
  JSStringRef u = JSStringCreateWithUTF8CString(url);
  JSValueRef exc = nullptr;
  JSEvaluateScript(ctx, src, nullptr, u, 1, &exc);
  JSStringRelease(src);
  JSStringRelease(u);
  if (exc) std::fprintf(stderr, "zm_min_jsc: %s threw\n", url);
  return exc == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zm_min_jsc BUNDLE APP_NAME\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zm_min_jsc: cannot read %s\n", argv[1]);
    return 2;
  }
  // The whole bundle is read as raw bytes, with no line-ending changes.
  std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSStringRef name = JSStringCreateWithUTF8CString("__log");
  JSObjectSetProperty(ctx, global, name, JSObjectMakeFunctionWithCallback(ctx, name, consoleLog),
                      kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  // The prelude sends every console method to __log. registerApplication only stores each function
  // under its name, and NativeModules is empty. The && chain stops at the first script that
  // throws. The last script calls the application named on the command line with an empty object.
  bool ok = evaluate(ctx,
                     "var global = this, __apps = {};"
                     "var console = {log: __log, info: __log, warn: __log, error: __log,"
                     " debug: __log};"
                     "var AppRegistry = {registerApplication: function (n, f) { __apps[n] = f; }};"
                     "var NativeModules = {};"
                     "var NativeEvents = {addListener: function () {}};",
                     "min://prelude") &&
            evaluate(ctx, bundle, argv[1]) &&
            evaluate(ctx, std::string("__apps[") + "'" + argv[2] + "'" + "]({});", "min://run");
  JSGlobalContextRelease(ctx);
  return ok ? 0 : 1;
}
