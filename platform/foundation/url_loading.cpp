#include "platform/foundation/url_loading.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/foundation/file.h"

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

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

Error urlError(std::int64_t code, std::string text) {
  return Error{kURLErrorDomain, code, std::move(text)};
}

std::string tooLargeText() {
  return "The resource is larger than the largest read allowed (" +
         std::to_string(kMaxURLDataLength >> 20) + " MiB).";
}

// Whether the transfer had moved on, through redirects, to a URL whose
// scheme is neither http nor https: a refused redirect, as opposed to a
// refusal of what the first server sent.
bool endedOnAnotherScheme(CURL* curl) {
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
    return false;
  const std::string_view url(effective);
  const std::string scheme = lowercase(url.substr(0, schemeLength(url)));
  return scheme != "http" && scheme != "https";
}

Error errorFor(CURLcode rc, CURL* curl, const Body& body, const char* detail) {
  const std::string why = detail[0] ? detail : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return urlError(URLErrorBadServerResponse,
                      "The server answered with HTTP status " + std::to_string(status) + ".");
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme was checked before the read started, so this
      // is either a redirect to a scheme that is not allowed or a reply with
      // no HTTP status line at all, which libcurl takes for HTTP/0.9 and
      // refuses under the same code.
      if (endedOnAnotherScheme(curl))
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

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// The local path a file URL names, its escapes decoded, read with libcurl's
// own URL parser (so "file://localhost/..." is the same file as
// "file:///..."); nullopt for a URL naming another host or whose path
// decodes to a control character (a NUL would cut the path short).
std::optional<std::string> filePath(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK)
    return std::nullopt;
  std::unique_ptr<char, CurlFree> path(raw);
  if (!path || !*path) return std::nullopt;
  return std::string(path.get());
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
  if (reason == "missing")
    return fail(URLErrorFileDoesNotExist, "The file does not exist or cannot be read.");
  if (reason == "is a directory")
    return fail(URLErrorFileIsDirectory, "The URL names a directory, not a file.");
  if (reason == "not a regular file")
    return fail(URLErrorCannotOpenFile,
                "The URL names a FIFO, socket or device, not a regular file; only regular files "
                "are read.");
  if (reason.starts_with("larger than"))
    return fail(URLErrorDataLengthExceedsMaximum, tooLargeText());
  return fail(URLErrorNoPermissionsToReadFile, "The file cannot be read: " + reason + ".");
}

}  // namespace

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

std::optional<Data> dataWithContentsOfURL(const std::string& url, Error* error) {
  dispatch::Activity busy;
  auto fail = [&](Error e) -> std::optional<Data> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };

  if (!URLWithString(url)) return fail(urlError(URLErrorBadURL, "The text is not a valid URL."));
  const std::string scheme = lowercase(std::string_view(url).substr(0, schemeLength(url)));
  if (scheme == "file") return readFileURL(url, error);
  if (scheme != "http" && scheme != "https")
    return fail(
        urlError(URLErrorUnsupportedURL, "The URL scheme \"" + scheme + "\" is not supported."));

  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return fail(urlError(URLErrorUnknown, "The URL could not be read."));

  Body body;
  char detail[CURL_ERROR_SIZE] = {0};
  // The limits below are what keep a hostile server in check; if libcurl
  // does not take one of them, nothing is read. The total time-out bounds
  // everything perform does: the name look-up (run on libcurl's resolver
  // thread, which is abandoned when time runs out), the connection, the TLS
  // handshake, every redirect and a reply trickled byte by byte; so no
  // separate connect or low-speed limit is needed for the read to end.
  const bool limited =
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxURLRedirects) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, kURLRequestTimeoutSeconds) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(kMaxURLDataLength)) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      // No SIGALRM for name look-up time-outs in a threaded process.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  if (!limited) {
    curl_easy_cleanup(curl);
    return fail(
        urlError(URLErrorUnknown, "The URL could not be read: the download could not be set up."));
  }

  const CURLcode rc = curl_easy_perform(curl);
  std::optional<Data> result;
  if (rc == CURLE_OK) {
    result = std::move(body.bytes);
  } else if (error) {
    *error = errorFor(rc, curl, body, detail);
  }
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace ns
