#include "platform/foundation/url_loading.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <type_traits>

#include "platform/dispatch/queue.h"
#include "platform/foundation/file.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace ns {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a URL may hold as they are: the unreserved ones, the
// sub-delimiters and the general delimiters but the brackets, which only
// an IP literal host may use.
bool isURLChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?#").find(c) != std::string_view::npos;
}

// The scheme: a letter, then letters, digits, '+', '-' or '.', ended by
// ':'. Returns its length, or 0 when the text starts with no scheme.
std::size_t schemeLength(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() &&
         (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// libcurl is loaded at the first network read rather than with the program:
// it brings some thirty libraries (TLS, Kerberos, LDAP, SSH ...) whose
// loading and constructors every launch would otherwise pay for, a packaged
// bundle's included, though that reads only files. These are the functions
// the reads call.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
};

Error urlError(std::int64_t code, std::string text) {
  return Error{kURLErrorDomain, code, std::move(text)};
}

// Loads `library` and resolves every function of Curl from it: nullopt when
// all are there, or the error a read fails with, naming the library and
// what the loader said. A library that lacks a function is unloaded again.
std::optional<Error> loadCurl(const char* library, Curl& curl) {
  auto failure = [&](const std::string& what) {
    const char* why = ::dlerror();
    return urlError(URLErrorUnknown, "The URL could not be read: " + std::string(library) + " " +
                                         what + ": " + (why ? why : "no reason given") + ".");
  };
  // Every symbol is bound now, so a missing dependency fails here rather
  // than in the middle of a read; nothing else in the process sees them.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return failure("could not be loaded");
  bool complete = true;
  std::string missing;
  auto resolve = [&](auto& fn, const char* name) {
    if (!complete) return;
    if (void* symbol = ::dlsym(handle, name)) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
    } else {
      complete = false;
      missing = name;
    }
  };
  resolve(curl.global_init, "curl_global_init");
  resolve(curl.easy_init, "curl_easy_init");
  resolve(curl.easy_setopt, "curl_easy_setopt");
  resolve(curl.easy_perform, "curl_easy_perform");
  resolve(curl.easy_getinfo, "curl_easy_getinfo");
  resolve(curl.easy_strerror, "curl_easy_strerror");
  resolve(curl.easy_cleanup, "curl_easy_cleanup");
  if (complete) return std::nullopt;
  Error error = failure("has no " + missing);
  ::dlclose(handle);
  curl = Curl{};
  return error;
}

struct LoadedCurl {
  Curl api;
  std::optional<Error> failure;
};

// libcurl as the build found it, loaded and globally initialised once, by
// the first read that needs it. A library that could not be loaded is not
// tried again: every later read fails with the same error.
const LoadedCurl& loadedCurl() {
  static const LoadedCurl loaded = [] {
    LoadedCurl l;
    l.failure = loadCurl(ZM_LIBCURL_SONAME, l.api);
    // Before the first easy handle, while no other thread is in libcurl.
    // Its result is not checked: curl_easy_init tries again itself and
    // fails when it cannot, and that failure is reported.
    if (!l.failure) l.api.global_init(CURL_GLOBAL_DEFAULT);
    return l;
  }();
  return loaded;
}

struct Body {
  Data bytes;
  bool tooLarge = false;
};

size_t collect(char* ptr, size_t size, size_t count, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  const size_t n = size * count;
  if (n > kMaxURLDataLength - body->bytes.size()) {
    body->tooLarge = true;
    return 0;  // anything but n aborts the transfer
  }
  body->bytes.insert(body->bytes.end(), ptr, ptr + n);
  return n;
}

// What the reply's head lines said, as far as the read needs to know, and
// the limit on all of them. libcurl hands over every header line whole, one
// per call: status lines, the headers of every reply (interim replies and
// redirects included), the empty line that ends each head, and the trailer
// lines of a chunked body.
struct Head {
  std::size_t bytes = 0;  // of every line so far
  bool tooLarge = false;
  // Whether the next line libcurl may be reading is a head line: before the
  // first status line, within a head, and after the head of an interim
  // reply or a redirect, which another reply follows. Trailers come after a
  // final head.
  bool inHead = true;
  int status = 0;  // of the last status line
  // The current reply's Content-Length, leading zeros dropped; the values
  // of a second header that differs from it, when one came.
  std::optional<std::string> contentLength;
  std::optional<std::pair<std::string, std::string>> conflict;
};

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A Content-Length value as a number's digits, leading zeros dropped, so
// that "05" and "5" are the same length. nullopt for anything but digits,
// which libcurl refuses on its own.
std::optional<std::string> lengthDigits(std::string_view v) {
  if (v.empty() || !std::all_of(v.begin(), v.end(), isDigit)) return std::nullopt;
  const std::size_t first = std::min(v.find_first_not_of('0'), v.size() - 1);
  return std::string(v.substr(first));
}

// Every Content-Length of one reply must give the same length, whether the
// values come in separate headers or as a list in one ("5, 5"). Two that
// differ leave the body's end to whichever the reader believes, which is
// how a reply is smuggled past a proxy: the read fails instead.
bool noteContentLength(Head& head, std::string_view values) {
  for (std::size_t start = 0; start <= values.size();) {
    std::size_t comma = values.find(',', start);
    if (comma == std::string_view::npos) comma = values.size();
    const auto digits = lengthDigits(trimmed(values.substr(start, comma - start)));
    start = comma + 1;
    if (!digits) continue;
    if (!head.contentLength) {
      head.contentLength = *digits;
    } else if (*head.contentLength != *digits) {
      head.conflict.emplace(*head.contentLength, *digits);
      return false;
    }
  }
  return true;
}

size_t onHeaderLine(char* ptr, size_t size, size_t count, void* userdata) {
  auto* head = static_cast<Head*>(userdata);
  const size_t n = size * count;
  if (n > kMaxURLHeaderBytes - head->bytes) {
    head->tooLarge = true;
    return 0;  // anything but n aborts the transfer
  }
  head->bytes += n;
  const std::string_view line(ptr, n);
  if (line.starts_with("HTTP/")) {
    // A new reply: what the last one said about its length is no more.
    head->inHead = true;
    head->contentLength.reset();
    const std::size_t sp = line.find(' ');
    head->status = 0;
    if (sp != std::string_view::npos && sp + 4 <= line.size() && isDigit(line[sp + 1]) &&
        isDigit(line[sp + 2]) && isDigit(line[sp + 3]))
      head->status = (line[sp + 1] - '0') * 100 + (line[sp + 2] - '0') * 10 + (line[sp + 3] - '0');
    return n;
  }
  if (trimmed(line).empty()) {
    if (head->inHead) head->inHead = head->status / 100 == 1 || head->status / 100 == 3;
    return n;
  }
  if (!head->inHead) return n;  // a trailer: it cannot set the length
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && lowercase(line.substr(0, colon)) == "content-length" &&
      !noteContentLength(*head, line.substr(colon + 1)))
    return 0;
  return n;
}

static_assert(kMaxURLHeaderLineLength == CURL_MAX_HTTP_HEADER,
              "the documented header line limit is libcurl's");

std::string kibText(std::size_t bytes) {
  return std::to_string(bytes >> 10) + " KiB";
}

// A server's digits, cut short for a message.
std::string shortDigits(const std::string& digits) {
  return digits.size() <= 20 ? digits : digits.substr(0, 20) + "...";
}

std::string tooLargeText() {
  return "The resource is larger than the largest read allowed (" +
         std::to_string(kMaxURLDataLength >> 20) + " MiB).";
}

// Whether the transfer had moved on, through redirects, to a URL whose
// scheme is neither http nor https: a refused redirect, as opposed to a
// refusal of what the first server sent.
bool endedOnAnotherScheme(const Curl& api, CURL* handle) {
  char* effective = nullptr;
  if (api.easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
    return false;
  const std::string_view url(effective);
  const std::string scheme = lowercase(url.substr(0, schemeLength(url)));
  return scheme != "http" && scheme != "https";
}

Error errorFor(const Curl& api, CURLcode rc, CURL* handle, const Body& body, const Head& head,
               const char* detail) {
  const std::string why = detail[0] ? detail : api.easy_strerror(rc);
  const std::string_view detailText(detail);
  switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      return urlError(URLErrorBadServerResponse,
                      "The server answered with HTTP status " + std::to_string(status) + ".");
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme was checked before the read started, so this
      // is either a redirect to a scheme that is not allowed or a reply with
      // no HTTP status line at all, which libcurl takes for HTTP/0.9 and
      // refuses under the same code.
      if (endedOnAnotherScheme(api, handle))
        return urlError(URLErrorUnsupportedURL,
                        "The server redirected to a URL whose scheme is not supported.");
      return urlError(URLErrorBadServerResponse, "The server's reply is not an HTTP response.");
    case CURLE_WEIRD_SERVER_REPLY:
      return urlError(URLErrorBadServerResponse,
                      "The server's reply is not a valid HTTP response: " + why);
    case CURLE_GOT_NOTHING:
      return urlError(URLErrorZeroByteResource,
                      "The server closed the connection without a reply.");
    case CURLE_PARTIAL_FILE:
      return urlError(URLErrorNetworkConnectionLost,
                      "The server closed the connection before the whole reply had come.");
    case CURLE_URL_MALFORMAT:
      return urlError(URLErrorBadURL, "The URL is not valid.");
    case CURLE_COULDNT_RESOLVE_HOST:
      return urlError(URLErrorCannotFindHost,
                      "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return urlError(URLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(URLErrorTimedOut, "The request timed out.");
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(URLErrorHTTPTooManyRedirects, "The server redirected too many times.");
    case CURLE_FILESIZE_EXCEEDED:
      return urlError(URLErrorDataLengthExceedsMaximum, tooLargeText());
    case CURLE_WRITE_ERROR:
      if (body.tooLarge) return urlError(URLErrorDataLengthExceedsMaximum, tooLargeText());
      if (head.tooLarge)
        return urlError(URLErrorBadServerResponse,
                        "The server's header and trailer lines are larger than the largest "
                        "allowed (" +
                            kibText(kMaxURLHeaderBytes) + " in all).");
      if (head.conflict)
        return urlError(URLErrorBadServerResponse,
                        "The server's reply is not a valid HTTP response: it gives two different "
                        "Content-Length values (" +
                            shortDigits(head.conflict->first) + " and " +
                            shortDigits(head.conflict->second) + ").");
      break;
    case CURLE_OUT_OF_MEMORY:
      // libcurl gathers each header line whole before it hands it over, and
      // says no more than "out of memory" when one passes its limit.
      if (head.inHead)
        return urlError(URLErrorBadServerResponse,
                        "The server's reply has a header line longer than the longest allowed (" +
                            kibText(kMaxURLHeaderLineLength) + ").");
      break;
    case CURLE_RECV_ERROR:
      // The same for a trailer line, which libcurl gathers while it decodes
      // the chunked body.
      if (!head.inHead && detailText.starts_with("Out of memory"))
        return urlError(URLErrorBadServerResponse,
                        "The server's reply has a trailer line longer than the longest allowed (" +
                            kibText(kMaxURLTrailerLineLength) + ").");
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return urlError(URLErrorSecureConnectionFailed,
                      "A secure connection to the server could not be made: " + why);
    default:
      break;
  }
  return urlError(URLErrorUnknown, "The URL could not be read: " + why);
}

// The path with its "." and ".." segments resolved, as in any URL: "/a/./b"
// and "/a/c/../b" are "/a/b", and ".." above the root stays at the root.
// Escaped dots are not segments here and are left to the file system.
std::string withoutDotSegments(std::string_view path) {
  std::string out;
  std::string_view rest = path.substr(1);  // past the leading '/'
  for (;;) {
    const std::size_t end = rest.find('/');
    const std::string_view segment = rest.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (segment == "..") out.erase(std::min(out.size(), out.rfind('/')));
    if (segment == "." || segment == "..") {
      if (last) out += '/';  // "/a/b/.." names the directory "/a/"
    } else {
      out += '/';
      out += segment;
    }
    if (last) return out;
    rest.remove_prefix(end + 1);
  }
}

// The local path a file URL names, its escapes decoded: "file:///p",
// "file:/p" and "file://localhost/p" (or 127.0.0.1, the host in any case)
// are the same file, and the query and fragment are no part of it. nullopt
// for a URL that names another host or no absolute path, or whose path
// decodes to a NUL (which would cut the path short and name another file).
std::optional<std::string> filePath(std::string_view url) {
  std::string_view rest = url.substr(schemeLength(url) + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string host = lowercase(rest.substr(0, slash));
    if (!host.empty() && host != "localhost" && host != "127.0.0.1") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  const std::string encoded = withoutDotSegments(rest);
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      const std::optional<Data> byte = dataFromHex(std::string_view(encoded).substr(i + 1, 2));
      if (!byte) return std::nullopt;
      c = static_cast<char>((*byte)[0]);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    path += c;
  }
  return path;
}

// A file URL is read as a file, not through libcurl: libcurl would open a
// FIFO and wait for a writer, or read a device without end, and its
// time-out does not cover either. Only a regular file is read, and its size
// is checked before anything is allocated.
std::optional<Data> readFileURL(const std::string& url, Error* error) {
  auto fail = [&](std::int64_t code, std::string text) -> std::optional<Data> {
    if (error) *error = urlError(code, std::move(text));
    return std::nullopt;
  };
  const auto path = filePath(url);
  if (!path) return fail(URLErrorBadURL, "The URL is not valid.");
  std::string why;
  auto bytes = readRegularFile(*path, kMaxURLDataLength, &why);
  if (bytes) return Data(bytes->begin(), bytes->end());
  // readRegularFile says "<path>: <reason>"; the reason decides the code.
  const std::string reason = why.substr(std::min(why.size(), path->size() + 2));
  if (reason == "missing" || reason == "a symbolic link to a file that does not exist")
    return fail(URLErrorFileDoesNotExist, "The file does not exist or cannot be read.");
  if (reason == "is a directory")
    return fail(URLErrorFileIsDirectory, "The URL names a directory, not a file.");
  if (reason.starts_with("not a regular file"))
    return fail(URLErrorCannotOpenFile,
                "The URL names a FIFO, socket or device, not a regular file; only regular files "
                "are read.");
  if (reason.starts_with("larger than"))
    return fail(URLErrorDataLengthExceedsMaximum, tooLargeText());
  return fail(URLErrorNoPermissionsToReadFile, "The file cannot be read: " + reason + ".");
}

}  // namespace

std::string fileURLWithPath(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + absolutePath.size());
  std::size_t segmentStart = 0;
  for (std::size_t i = 0; i <= absolutePath.size(); ++i) {
    if (i < absolutePath.size() && absolutePath[i] != '/') continue;
    const std::string_view segment = absolutePath.substr(segmentStart, i - segmentStart);
    const bool dots = segment == "." || segment == "..";
    for (const char c : segment) {
      const auto b = static_cast<unsigned char>(c);
      const bool plain =
          !dots && ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                    b == '-' || b == '.' || b == '_' || b == '~');
      if (plain) {
        url += c;
      } else {
        url += '%';
        url += kHex[b >> 4];
        url += kHex[b & 0xF];
      }
    }
    if (i < absolutePath.size()) url += '/';
    segmentStart = i + 1;
  }
  return url;
}

std::optional<std::string> URLWithString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view s = *text;
  const std::size_t scheme = schemeLength(s);
  if (scheme == 0) return std::nullopt;

  // Where the authority ("//host") ends; brackets are allowed only there.
  std::size_t authorityEnd = scheme + 1;
  if (s.substr(scheme + 1, 2) == "//") {
    authorityEnd = s.find_first_of("/?#", scheme + 3);
    if (authorityEnd == std::string_view::npos) authorityEnd = s.size();
  }
  bool sawFragment = false;
  for (std::size_t i = scheme + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      i += 2;
    } else if (c == '[' || c == ']') {
      if (i >= authorityEnd) return std::nullopt;
    } else if (c == '#') {
      if (sawFragment) return std::nullopt;
      sawFragment = true;
    } else if (!isURLChar(c)) {
      return std::nullopt;
    }
  }
  return std::string(s);
}

namespace detail {
std::optional<Error> libcurlLoadError(const char* library) {
  Curl api;
  return loadCurl(library, api);
}
}  // namespace detail

namespace {

// The network read's time-out (setURLRequestTimeoutForTests), in
// milliseconds; 0: kURLRequestTimeoutSeconds.
std::atomic<long> gRequestTimeoutMsForTests{0};

long requestTimeoutMs() {
  const long ms = gRequestTimeoutMsForTests.load(std::memory_order_relaxed);
  return ms > 0 ? ms : kURLRequestTimeoutSeconds * 1000;
}

// The read itself. On failure: nullopt, *error says why and *status is the
// HTTP status of the last reply, or 0 when none came.
std::optional<Data> read(const std::string& url, Error* error, int* status) {
  auto fail = [&](Error e) -> std::optional<Data> {
    *error = std::move(e);
    return std::nullopt;
  };

  if (!URLWithString(url)) return fail(urlError(URLErrorBadURL, "The text is not a valid URL."));
  const std::string scheme = lowercase(std::string_view(url).substr(0, schemeLength(url)));
  if (scheme == "file") return readFileURL(url, error);
  if (scheme != "http" && scheme != "https")
    return fail(
        urlError(URLErrorUnsupportedURL, "The URL scheme \"" + scheme + "\" is not supported."));

  const LoadedCurl& curl = loadedCurl();
  if (curl.failure) return fail(*curl.failure);
  const Curl& api = curl.api;
  CURL* handle = api.easy_init();
  if (!handle) return fail(urlError(URLErrorUnknown, "The URL could not be read."));

  Body body;
  Head head;
  char detail[CURL_ERROR_SIZE] = {0};
  // The limits below are what keep a hostile server in check; if libcurl
  // does not take one of them, nothing is read. The total time-out bounds
  // everything perform does: the name look-up (run on libcurl's resolver
  // thread, which is abandoned when time runs out), the connection, the TLS
  // handshake, every redirect and a reply trickled byte by byte; so no
  // separate connect or low-speed limit is needed for the read to end.
  const bool limited =
      api.easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxURLRedirects) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_TIMEOUT_MS, requestTimeoutMs()) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                      static_cast<curl_off_t>(kMaxURLDataLength)) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      // No SIGALRM for name look-up time-outs in a threaded process.
      api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_HEADERDATA, &head) == CURLE_OK &&
      api.easy_setopt(handle, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  if (!limited) {
    api.easy_cleanup(handle);
    return fail(
        urlError(URLErrorUnknown, "The URL could not be read: the download could not be set up."));
  }

  const CURLcode rc = api.easy_perform(handle);
  std::optional<Data> result;
  if (rc == CURLE_OK) {
    result = std::move(body.bytes);
  } else {
    *error = errorFor(api, rc, handle, body, head, detail);
    *status = head.status;
  }
  api.easy_cleanup(handle);
  return result;
}

}  // namespace

std::string URLWithoutCredentials(std::string_view url) {
  const std::size_t scheme = schemeLength(url);
  if (scheme == 0 || url.substr(scheme + 1, 2) != "//") return std::string(url);
  const std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += "***";
  out += url.substr(start + at);
  return out;
}

std::optional<Data> dataWithContentsOfURL(const std::string& url, Error* error) {
  dispatch::Activity busy;
  Error failure;
  int status = 0;
  std::optional<Data> data = read(url, &failure, &status);
  if (data) return data;
  // The caller gets the error; the trace keeps it too, so that a caller
  // that reports a failure in its own words loses nothing of why. A platform
  // event, not an error: the caller decides whether the failure is one (a
  // pass that cannot be downloaded is an answer the app handles; a bundle
  // that cannot be loaded is an error, which the loader traces).
  trace::json fields = {{"url", URLWithoutCredentials(url)},
                        {"reason", failure.localizedDescription},
                        {"code", failure.code}};
  if (status != 0) fields["status"] = status;
  trace::platform("urlReadFailed", std::move(fields));
  if (error) *error = std::move(failure);
  return std::nullopt;
}

void setURLRequestTimeoutForTests(std::chrono::milliseconds limit) {
  gRequestTimeoutMsForTests.store(limit.count() > 0 ? static_cast<long>(limit.count()) : 0,
                                  std::memory_order_relaxed);
}

}  // namespace ns
