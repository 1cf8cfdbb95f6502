// Loading the JavaScript bundle; JavaScript thread only (bundle_loading.h).
#include "platform/runtime/bundle_loading.h"

#include <string_view>

#include "platform/foundation/text.h"
#include "platform/foundation/url_loading.h"
#include "platform/runtime/js_support.h"
#include "platform/trace/trace.h"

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

bool evaluateSource(JSContextRef ctx, HostGlobals& host, const js::String& src,
                    std::string_view text, const std::string& url) {
  js::String u(url);
  JSValueRef exc = nullptr;
  if (!JSCheckScriptSyntax(ctx, src.get(), u.get(), 1, &exc)) {
    host.reportException(exc,
                         looksLikeMarkup(text)
                             ? "JavaScript bundle is not JavaScript: it looks like an HTML or "
                               "XML page"
                             : "JavaScript bundle does not parse",
                         {{"url", url}});
    return false;
  }
  exc = nullptr;
  JSEvaluateScript(ctx, src.get(), nullptr, u.get(), 1, &exc);
  if (exc) {
    host.reportException(exc, "JavaScript bundle threw while loading", {{"url", url}});
    return false;
  }
  return true;
}

}  // namespace

bool loadBundle(JSContextRef ctx, HostGlobals& host, const std::optional<std::string>& bundleURL,
                const std::string& moduleName) {
  if (!bundleURL) {
    trace::error("no JavaScript bundle location",
                 {{"module", moduleName},
                  {"reason",
                   "the app bundle has no main.jsbundle and the device profile names no "
                   "development server"}});
    return false;
  }
  // A packaged bundle is a file URL; a development server's is http(s).
  // What the trace and the engine's stack traces show of it has any user
  // name and password masked.
  const std::string url = ns::URLWithoutCredentials(*bundleURL);
  ns::Error error;
  std::optional<ns::Data> data = ns::dataWithContentsOfURL(*bundleURL, &error);
  if (!data) {
    trace::error("JavaScript bundle could not be loaded",
                 {{"url", url}, {"reason", error.localizedDescription}});
    return false;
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
    trace::error(
        "JavaScript bundle is not valid UTF-8: its invalid bytes were read as U+FFFD",
        {{"url", url}, {"invalidBytes", faults.count}, {"firstInvalidByteAt", faults.firstOffset}});
    src = js::String::adopt(
        JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size()));
  }
  return evaluateSource(ctx, host, src, text, url);
}

}  // namespace rt
