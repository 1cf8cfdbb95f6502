// Foundation stand-in: URLs made from text and the synchronous read of a
// URL's contents.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

// The error domain and codes of URL loading failures.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : std::int64_t {
  URLErrorUnknown = -1,
  URLErrorBadURL = -1000,
  URLErrorTimedOut = -1001,
  URLErrorUnsupportedURL = -1002,
  URLErrorCannotFindHost = -1003,
  URLErrorCannotConnectToHost = -1004,
  URLErrorNetworkConnectionLost = -1005,
  URLErrorHTTPTooManyRedirects = -1007,
  URLErrorBadServerResponse = -1011,
  URLErrorZeroByteResource = -1014,
  URLErrorFileDoesNotExist = -1100,
  URLErrorFileIsDirectory = -1101,
  URLErrorNoPermissionsToReadFile = -1102,
  URLErrorDataLengthExceedsMaximum = -1103,
  URLErrorSecureConnectionFailed = -1200,
  URLErrorCannotOpenFile = -3000,
};

// The largest body dataWithContentsOfURL accepts; larger ones fail with
// URLErrorDataLengthExceedsMaximum instead of filling memory.
inline constexpr std::size_t kMaxURLDataLength = 32u * 1024 * 1024;
// The whole network read, from name look-up through redirects to the last
// byte, must finish within this time.
inline constexpr long kURLRequestTimeoutSeconds = 60;
// For tests only: a network read must finish within `limit` instead (zero
// or less restores kURLRequestTimeoutSeconds). Read as each read starts.
void setURLRequestTimeoutForTests(std::chrono::milliseconds limit);
// Redirects followed before the read fails.
inline constexpr long kMaxURLRedirects = 16;
// The header lines of every reply a network read gets (status lines, the
// replies of redirects and interim replies included) and the trailer lines
// after a chunked body, all together. More fails the read with
// URLErrorBadServerResponse as soon as the line that passes the limit
// comes, so that nothing a server sends is held without bound.
inline constexpr std::size_t kMaxURLHeaderBytes = 256u * 1024;
// The longest single header line and trailer line the network library
// takes; a longer one fails the read with URLErrorBadServerResponse. They
// are the library's own limits, named here for the messages and the docs.
inline constexpr std::size_t kMaxURLHeaderLineLength = 100u * 1024;
inline constexpr std::size_t kMaxURLTrailerLineLength = 4u * 1024;

// The URL that `text` forms, exactly as given (nothing is escaped), or
// nullopt when the text is absent or forms no URL: empty text, a missing or
// malformed scheme, or a character a URL cannot hold unescaped (spaces,
// control characters, non-ASCII, quotes, angle brackets, a '%' not followed
// by two hexadecimal digits, a second '#', brackets outside the host ...).
std::optional<std::string> URLWithString(const std::optional<std::string>& text);

// The file URL ("file:///...") of an absolute path, every byte escaped but
// letters, digits, "-", ".", "_", "~" and "/" (and the dots of a "." or ".."
// segment, which a URL would resolve away), so that any file name, '%', '#',
// '?', spaces and non-ASCII bytes included, reads back as itself.
std::string fileURLWithPath(std::string_view absolutePath);

// Reads the contents of an http, https or file URL, blocking the calling
// thread until done, and never for longer than kURLRequestTimeoutSeconds
// over the network. Redirects are followed, but only to http and https.
// Every other scheme fails, as do HTTP statuses from 400 on, a reply that is
// not HTTP, a reply with two Content-Length values that differ, a body
// larger than kMaxURLDataLength, header and trailer lines beyond the limits
// above and a network read that takes longer than kURLRequestTimeoutSeconds
// (name look-up, connection, redirects and a slow reply all count). A file URL must name a regular
// file: a directory, FIFO, socket or device is refused at once, without
// waiting on it; "file:///p", "file:/p" and "file://localhost/p" name the
// same file, and any other host is refused. The network library is loaded
// at the first http or https read (a file read never loads it); if it
// cannot be, every network read fails, saying why. On failure: nullopt, and
// *error (when given) tells what went wrong in kURLErrorDomain, and the
// failure is traced as the platform event "urlReadFailed" with the URL (any
// user name and password in it replaced by "***"), the reason, the code
// and, when a reply came, its HTTP status. The app does not count as idle
// while a read is in progress. Safe to call from any thread.
std::optional<Data> dataWithContentsOfURL(const std::string& url, Error* error = nullptr);

// The URL text as a trace or log may show it: a user name and password in
// its authority ("https://user:pw@host/") become "***" ("https://***@host/").
// Anything else, text that forms no URL included, is kept as it is.
std::string URLWithoutCredentials(std::string_view url);

namespace detail {
// For tests of the path where libcurl cannot serve: loads `library` as the
// first network read loads libcurl, and unloads it again if it lacks a
// function. nullopt when it would serve, or the error every read would then
// fail with. Reads themselves use only the libcurl the build was made with.
std::optional<Error> libcurlLoadError(const char* library);
}  // namespace detail

}  // namespace ns
