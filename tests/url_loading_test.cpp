/*
 * Tests URLWithString's checks, dataWithContentsOfURL over file and http URLs with its
 * NSURLErrorDomain errors, when libcurl gets loaded, and the trace line of each failed read. Each
 * LoopbackServer's handler maps a requested path to a reply, often malformed, endless or oversized
 * on purpose, and records every path it was asked for. Most failing reads go through
 * URLLoadingTest::failure, which checks that no data came back and the error's domain, then
 * returns the error so each row can check its code and description. The request time-out is
 * process-wide state, set per case and put back to 0ms after each read.
 */
#include "platform/foundation/url_loading.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/trace/trace.h"
#include "tests/app_runner.h"
#include "tests/loopback_http.h"

using testing::HasSubstr;
using testing::StartsWith;
using testing_app::quote;
using testing_http::LoopbackServer;
using namespace std::chrono_literals;

namespace {

// Built with an explicit length of 26 because it holds a NUL and a 0xFF byte; a read that stopped
// at the NUL or treated the data as text would not compare equal.
const std::string kPassBytes("PK\x03\x04 binary \0 pass \xff bytes", 26);

}  // namespace

// Valid text comes back exactly as given: no case folding, no decoding of escapes like "%41%2f",
// and any scheme is accepted, including javascript and mailto.
TEST(URLWithString, KeepsValidTextAsItIsAndRefusesTextThatFormsNoURL) {
  const char* valid[] = {
      "https://example.com/passes/rewards.pkpass",
      "http://127.0.0.1:8080/a/b?c=d&e=f#frag",
      "HTTPS://EXAMPLE.COM/A",
      "file:///tmp/pass.pkpass",
      "https://h/%41%2f?q=%e2%82%ac",
      "http://[::1]:80/pass",
      "https://user:pw@h/p;x=1,(y)*!$'+~",
      "wallet://pass/pass.com.zelvan.rewards/SN-1",
      "javascript:alert(1)",
      "mailto:someone@example.com",
      "x-app.v2+beta:rest",
  };
  for (const char* text : valid) EXPECT_EQ(ns::URLWithString(std::string(text)), text) << text;

  // No text in, no URL out.
  EXPECT_EQ(ns::URLWithString(std::nullopt), std::nullopt);
  const std::string invalid[] = {
      "",
      " ",
      "no scheme here",
      "/just/a/path",
      "example.com/pass",
      "127.0.0.1/pass",
      "://missing",
      "1http://digit.first",
      "ht tp://space.in.scheme",
      "https://exa mple.com/",
      "https://h/trailing ",
      " https://h/leading",
      "https://h/%4",
      "https://h/%zz",
      "https://h/100%",
      "https://h/a#b#c",
      "https://h/\"quoted\"",
      "https://h/<tag>",
      "https://h/{x}",
      "https://h/a|b",
      "https://h/a\\b",
      "https://h/^",
      "https://h/`",
      "https://h/[0]",
      "https://h/\xc3\xa4",
      "https://h/tab\there",
      "https://h/new\nline",
      std::string("https://h/nul\0byte", 18),
  };
  // Each row fails on one thing: no scheme, a scheme that starts with a digit, whitespace, a bad
  // percent escape, a second '#', a disallowed ASCII character, a non-ASCII byte, a control
  // character, or a NUL, kept inside the string by its explicit length of 18.
  for (const auto& text : invalid) EXPECT_EQ(ns::URLWithString(text), std::nullopt) << text;
}

class URLLoadingTest : public testing::Test {
 protected:
  // Expects the read to fail with an NSURLErrorDomain error, and hands that error back so the
  // caller can check the code and description.
  static ns::Error failure(const std::string& url) {
    ns::Error error;
    EXPECT_EQ(ns::dataWithContentsOfURL(url, &error), std::nullopt) << url;
    EXPECT_EQ(error.domain, "NSURLErrorDomain") << url;
    return error;
  }
  // A failed read shows as "<nothing>" in the message, which never equals the expected bytes.
  static std::string text(const std::optional<ns::Data>& d) {
    return d ? std::string(d->begin(), d->end()) : "<nothing>";
  }
};

TEST_F(URLLoadingTest, ReadsRegularFilesAndRefusesEveryOtherKindWithoutWaiting) {
  // The process id in the name keeps runs that happen at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("zm_url_loading_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a pass.pkpass", std::ios::binary) << kPassBytes;
  // Opening a FIFO for reading would wait for a writer that never comes.
  const auto fifo = dir / "fifo.pkpass";
  // ASSERT stops the test if the FIFO cannot be made, since the rows below rely on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The URL's escapes are the URL's: "%20" names the space in the file name.
  for (const std::string& url : {"file://" + (dir / "a%20pass.pkpass").string(),
                                 "file://localhost" + (dir / "a%20pass.pkpass").string()}) {
    // Both spellings, with an empty host and with localhost, must read the same bytes.
    ns::Error error;
    EXPECT_EQ(text(ns::dataWithContentsOfURL(url, &error)), kPassBytes)
        << url << ": " << error.localizedDescription;
  }

  struct Case {
    std::string url;
    std::int64_t code;
    std::string description;
  };
  const std::string notRegular =
      "The URL names a FIFO, socket or device, not a regular file; only regular files are read.";
  // Each kind is refused with its own code: a missing file, a FIFO and /dev/zero (refused without
  // being read), a directory, a %00 escape, and a host other than the local one.
  const Case cases[] = {
      {"file://" + (dir / "missing.pkpass").string(), ns::URLErrorFileDoesNotExist,
       "The file does not exist or cannot be read."},
      {"file://" + fifo.string(), ns::URLErrorCannotOpenFile, notRegular},
      // A device would be read without end.
      {"file:///dev/zero", ns::URLErrorCannotOpenFile, notRegular},
      {"file://" + dir.string(), ns::URLErrorFileIsDirectory,
       "The URL names a directory, not a file."},
      // A NUL would cut the path short and name another file.
      {"file://" + (dir / "a%00b").string(), ns::URLErrorBadURL, "The URL is not valid."},
      {"file://example.com/etc/hostname", ns::URLErrorBadURL, "The URL is not valid."},
  };
  for (const auto& c : cases) {
    const ns::Error e = failure(c.url);
    EXPECT_EQ(e.code, c.code) << c.url;
    EXPECT_EQ(e.localizedDescription, c.description) << c.url;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(URLLoadingTest, FileURLsNameLocalPathsOnly) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("zm_file_urls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a pass.pkpass", std::ios::binary) << kPassBytes;
  const std::string d = dir.string();

  // Every spelling of the same local file.
  for (const std::string& url : {
           "file:" + d + "/a%20pass.pkpass",
           "file://LocalHost" + d + "/a%20pass.pkpass",
           "file://127.0.0.1" + d + "/a%20pass.pkpass",
           "FILE://" + d + "/a%20pass.pkpass?query=1#fragment",
           // Dot segments are the URL's: "absent/.." need not exist.
           "file://" + d + "/absent/.././/./a%20pass.pkpass",
           "file://" + d + "%2Fa%20pass.pkpass",
       }) {
    ns::Error error;
    EXPECT_EQ(text(ns::dataWithContentsOfURL(url, &error)), kPassBytes)
        << url << ": " << error.localizedDescription;
  }

  // No path, a relative one, any other host, a user or port, and an escape
  // that decodes to NUL.
  for (const std::string& url : {
           // Refused spellings: no path at all, a relative path built from the directory's last
           // name, a host that only starts with localhost, [::1], a user, a port, and %00.
           std::string("file://"),
           std::string("file://localhost"),
           "file:" + dir.filename().string() + "/a%20pass.pkpass",
           "file://localhost.example" + d + "/a%20pass.pkpass",
           "file://[::1]" + d + "/a%20pass.pkpass",
           "file://user@localhost" + d + "/a%20pass.pkpass",
           "file://localhost:80" + d + "/a%20pass.pkpass",
           "file://" + d + "/a%00pass.pkpass",
       }) {
    const ns::Error e = failure(url);
    EXPECT_EQ(e.code, ns::URLErrorBadURL) << url;
    EXPECT_EQ(e.localizedDescription, "The URL is not valid.") << url;
  }
  std::filesystem::remove_all(dir);
}

// glibc's loader, given LD_DEBUG=files, names every library it opens on standard error. The
// packaged sample app loads JavaScriptCore but never libcurl; an app whose device.json sends its
// runtime to a development server fetches its bundle over http, and only then does libcurl appear.
TEST(LibcurlLoading, OnlyANetworkReadLoadsIt) {
  // The dynamic loader's account, on standard error, of every library the
  // run opened.
  const std::string loaderLog = "LD_DEBUG=files";
  testing_app::AppBundle scratch("libcurl-file");
  const std::filesystem::path sample = std::filesystem::path(ZM_BINARY_DIR) / "sample_app";
  const auto packaged = testing_app::runBinary(
      sample, scratch.dir(), "--device " + quote((sample / "device.json").string()), loaderLog);
  ASSERT_EQ(packaged.status, 0) << packaged.stderrText;
  // Checks that the app got as far as running, so a missing libcurl line cannot come from a run
  // that stopped early.
  ASSERT_FALSE(packaged.platform("runApplication").empty());
  EXPECT_THAT(packaged.stderrText, HasSubstr("file=libjavascriptcoregtk"));
  EXPECT_THAT(packaged.stderrText, testing::Not(HasSubstr("libcurl")));

  LoopbackServer server([](const std::string&) {
    return LoopbackServer::ok(
        "AppRegistry.registerApplication('zelvan_mobile', function () { console.log('served'); "
        "});");
  });
  testing_app::AppBundle app("libcurl-server");
  // The local bundle is empty, so a console holding only "served" shows the script came from the
  // server.
  app.info({{"CFBundleIdentifier", ns::Value("com.example.test")}}).bundle("");
  std::ofstream(app.dir() / "device.json")
      << nlohmann::json{{"runtime", {{"developmentServer", server.url("")}}}}.dump();
  const auto served = testing_app::runBinary(
      app.dir(), app.dir(), "--device " + quote((app.dir() / "device.json").string()), loaderLog);
  ASSERT_EQ(served.status, 0) << served.stderrText;
  EXPECT_EQ(served.consoleTexts(), std::vector<std::string>{"served"});
  EXPECT_THAT(served.stderrText, HasSubstr("file=libcurl"));
}

TEST(LibcurlLoading, ALibraryThatCannotServeIsNamedWithTheLoadersReason) {
  // An absent library gets the loader's own reason; libc.so.6 loads but lacks curl_global_init, so
  // the symbol lookup's message is given instead. Both use URLErrorUnknown.
  const auto absent = ns::detail::libcurlLoadError("libzm-absent-curl.so.4");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->domain, "NSURLErrorDomain");
  EXPECT_EQ(absent->code, ns::URLErrorUnknown);
  EXPECT_THAT(
      absent->localizedDescription,
      StartsWith("The URL could not be read: libzm-absent-curl.so.4 could not be loaded: "));
  EXPECT_THAT(absent->localizedDescription, HasSubstr("cannot open shared object file"));

  // A library that loads but has none of libcurl's functions.
  const auto lacking = ns::detail::libcurlLoadError("libc.so.6");
  ASSERT_TRUE(lacking);
  EXPECT_EQ(lacking->code, ns::URLErrorUnknown);
  EXPECT_THAT(lacking->localizedDescription,
              StartsWith("The URL could not be read: libc.so.6 has no curl_global_init: "));
  EXPECT_THAT(lacking->localizedDescription, HasSubstr("undefined symbol: curl_global_init"));
}

// The read must count as pending work while the server handles it and stop counting once it
// returns; `during` is atomic because the handler runs on the server's thread. The /moved read
// shows that a redirect is followed.
TEST_F(URLLoadingTest, ReadsHTTPAndMarksTheAppBusyMeanwhile) {
  const long before = dispatch::pendingWork();
  std::atomic<long> during{-1};
  LoopbackServer server([&](const std::string& path) {
    if (path == "/pass.pkpass") {
      during = dispatch::pendingWork();
      return LoopbackServer::ok(kPassBytes);
    }
    if (path == "/moved") return LoopbackServer::redirect("/pass.pkpass");
    return LoopbackServer::status(404, "Not Found");
  });

  ns::Error error;
  EXPECT_EQ(text(ns::dataWithContentsOfURL(server.url("/pass.pkpass"), &error)), kPassBytes)
      << error.localizedDescription;
  EXPECT_GT(during.load(), before);
  EXPECT_EQ(dispatch::pendingWork(), before);

  EXPECT_EQ(text(ns::dataWithContentsOfURL(server.url("/moved"), &error)), kPassBytes)
      << error.localizedDescription;
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/pass.pkpass", "/moved", "/pass.pkpass"}));
}

TEST_F(URLLoadingTest, FailsOnErrorStatusesBadRedirectsGarbageRepliesAndOversizedBodies) {
  // A local file that an http redirect must never reach.
  const auto secret =
      std::filesystem::temp_directory_path() / ("zm_url_secret_" + std::to_string(::getpid()));
  std::ofstream(secret) << "secret";
  // port is set once the server is up and before any request, so /to-ftp points at a live port and
  // its refusal comes from the scheme alone; gaveUp lets /stalls return once the reader has given
  // up.
  int port = 0;
  std::atomic<bool> gaveUp{false};
  LoopbackServer server([&](const std::string& path) -> LoopbackServer::Response {
    if (path == "/missing") return LoopbackServer::status(404, "Not Found");
    if (path == "/broken") return LoopbackServer::status(500, "Internal Server Error");
    if (path == "/to-ftp")
      return LoopbackServer::redirect("ftp://127.0.0.1:" + std::to_string(port) + "/x");
    // Refused as an unsupported scheme, so the file's contents are never returned through an http
    // read.
    if (path == "/to-file") return LoopbackServer::redirect("file://" + secret.string());
    if (path == "/loop") return LoopbackServer::redirect("/loop");
    // The declared length alone is one byte over the limit, so the read is refused before any body
    // arrives.
    if (path == "/declared-huge")
      return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ns::kMaxURLDataLength + 1) +
                  "\r\nConnection: close\r\n\r\n",
              ""};
    // Nothing here states the body's length, so the limit must be caught while the body arrives.
    if (path == "/streamed-huge")
      return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "", ns::kMaxURLDataLength + 1};
    // Replies that are no HTTP, or broken HTTP.
    if (path == "/hello") return {"hello\r\n\r\n", ""};
    if (path == "/noise") return {std::string("\x8f\x02\xff\0\x13zq\r\n\r\n", 11), "\x01\x02"};
    if (path == "/bad-version") return {"HTTP/7.5 200 OK\r\n\r\n", ""};
    if (path == "/bad-length") return {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", "x"};
    // A connection closed with no bytes at all gets URLErrorZeroByteResource rather than a parse
    // error.
    if (path == "/nothing") return {"", ""};
    // Declares 100 bytes, sends 5, then closes.
    if (path == "/cut-short")
      return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n", "short"};
    // Answers nothing until the reader has given up (the last row).
    if (path == "/stalls") {
      // Waits at most 3000 × 10 ms = 30 s, and stops sooner once gaveUp is set.
      for (int i = 0; i < 3000 && !gaveUp; ++i) std::this_thread::sleep_for(10ms);
      return LoopbackServer::ok("too late");
    }
    return LoopbackServer::ok("");
  });
  port = server.port();

  struct Case {
    std::string path;
    std::int64_t code;
    std::string description;
    // 0 leaves the platform's own time-out in force.
    std::chrono::milliseconds timeout{0};  // the read's time-out when not the platform's
  };
  const std::string tooLarge = "The resource is larger than the largest read allowed (32 MiB).";
  const Case cases[] = {
      {"/missing", ns::URLErrorBadServerResponse, "The server answered with HTTP status 404."},
      {"/broken", ns::URLErrorBadServerResponse, "The server answered with HTTP status 500."},
      {"/to-ftp", ns::URLErrorUnsupportedURL,
       "The server redirected to a URL whose scheme is not supported."},
      {"/to-file", ns::URLErrorUnsupportedURL,
       "The server redirected to a URL whose scheme is not supported."},
      {"/loop", ns::URLErrorHTTPTooManyRedirects, "The server redirected too many times."},
      {"/declared-huge", ns::URLErrorDataLengthExceedsMaximum, tooLarge},
      {"/streamed-huge", ns::URLErrorDataLengthExceedsMaximum, tooLarge},
      {"/hello", ns::URLErrorBadServerResponse, "The server's reply is not an HTTP response."},
      {"/noise", ns::URLErrorBadServerResponse, "The server's reply is not an HTTP response."},
      {"/bad-version", ns::URLErrorBadServerResponse,
       "The server's reply is not an HTTP response."},
      {"/bad-length", ns::URLErrorBadServerResponse,
       "The server's reply is not a valid HTTP response: Invalid Content-Length: value"},
      {"/nothing", ns::URLErrorZeroByteResource,
       "The server closed the connection without a reply."},
      {"/cut-short", ns::URLErrorNetworkConnectionLost,
       "The server closed the connection before the whole reply had come."},
      {"/stalls", ns::URLErrorTimedOut, "The request timed out.", 300ms},
  };
  for (const auto& c : cases) {
    // Each case sets its time-out just for its own read, then 0ms puts the platform's value back
    // so later reads are unaffected.
    ns::setURLRequestTimeoutForTests(c.timeout);
    const ns::Error e = failure(server.url(c.path));
    ns::setURLRequestTimeoutForTests(0ms);
    EXPECT_EQ(e.code, c.code) << c.path;
    EXPECT_EQ(e.localizedDescription, c.description) << c.path;
  }
  gaveUp = true;
  // The redirect loop was cut after the allowed number of redirects.
  const auto paths = server.paths();
  // kMaxURLRedirects + 1 requests: the first one, plus one for each redirect that is followed,
  // before the next redirect is refused.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/loop"), ns::kMaxURLRedirects + 1);
  // An absent error pointer is fine.
  EXPECT_EQ(ns::dataWithContentsOfURL(server.url("/missing")), std::nullopt);
  std::filesystem::remove(secret);
}

// The scheme in the message is lower-cased ("DATA" becomes "data"), and "localhost:8080/pass"
// reads as scheme "localhost". Text that is no URL at all gets URLErrorBadURL instead.
TEST_F(URLLoadingTest, RefusesOtherSchemesAndTextThatIsNoURL) {
  struct Case {
    std::string url;
    std::int64_t code;
    std::string description;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/pass.pkpass", ns::URLErrorUnsupportedURL,
       "The URL scheme \"ftp\" is not supported."},
      {"javascript:alert(1)", ns::URLErrorUnsupportedURL,
       "The URL scheme \"javascript\" is not supported."},
      {"DATA:,hello", ns::URLErrorUnsupportedURL, "The URL scheme \"data\" is not supported."},
      {"gopher://127.0.0.1/", ns::URLErrorUnsupportedURL,
       "The URL scheme \"gopher\" is not supported."},
      {"localhost:8080/pass", ns::URLErrorUnsupportedURL,
       "The URL scheme \"localhost\" is not supported."},
      {"", ns::URLErrorBadURL, "The text is not a valid URL."},
      {"not a url", ns::URLErrorBadURL, "The text is not a valid URL."},
      {"127.0.0.1/pass.pkpass", ns::URLErrorBadURL, "The text is not a valid URL."},
      {"https://exa mple.com/pass", ns::URLErrorBadURL, "The text is not a valid URL."},
  };
  for (const auto& c : cases) {
    const ns::Error e = failure(c.url);
    EXPECT_EQ(e.code, c.code) << c.url;
    EXPECT_EQ(e.localizedDescription, c.description) << c.url;
  }
}

TEST_F(URLLoadingTest, ReportsAServerThatCannotBeReached) {
  // A bound socket that does not listen: connecting to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a port, and getsockname reads it back; with no listen()
  // call, connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const ns::Error e = failure("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  EXPECT_EQ(e.code, ns::URLErrorCannotConnectToHost);
  EXPECT_EQ(e.localizedDescription, "Could not connect to the server.");
  ::close(fd);
}

// Nothing a reply sends is held without bound, and each refusal says what
// the server did: trailer lines without end, a flood of header lines, one
// line too long to take, two lengths for one body.
TEST_F(URLLoadingTest, BoundsEveryPartOfAReplyAndRefusesConflictingLengths) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string trailerLine = "X-Trailer: " + std::string(100, 't') + "\r\n";
  LoopbackServer server([&](const std::string& path) -> LoopbackServer::Response {
    // 64u << 20 is 64 MiB. After the last chunk, trailer lines keep coming, so only the 256 KiB
    // total stops the read.
    if (path == "/endless-trailers")
      return {chunked, "5\r\nhello\r\n0\r\n", 64u << 20, trailerLine};
    if (path == "/header-flood")
      return {"HTTP/1.1 200 OK\r\n", "", 64u << 20, "X-Flood: " + std::string(100, 'f') + "\r\n"};
    // A 10 MiB header line is over the 100 KiB line limit. The status line at 874 is held to the
    // same limit.
    if (path == "/long-header")
      return {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(10u << 20, 'h') +
                  "\r\nContent-Length: 2\r\n\r\n",
              "ok"};
    if (path == "/long-status")
      return {"HTTP/1.1 200 " + std::string(10u << 20, 's') + "\r\nContent-Length: 2\r\n\r\n",
              "ok"};
    // 8 KiB is within the header line limit but over the 4 KiB trailer line limit.
    if (path == "/long-trailer")
      return {chunked, "5\r\nhello\r\n0\r\nX-Long: " + std::string(8u << 10, 't') + "\r\n\r\n"};
    // The message names the two values in the order they appear. /length-list shows that a comma
    // list counts the same as repeated headers.
    if (path == "/two-lengths")
      return {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\n", "hello"};
    if (path == "/length-list") return {"HTTP/1.1 200 OK\r\nContent-Length: 3, 5\r\n\r\n", "hello"};
    // The length check also applies to the reply reached through a redirect.
    if (path == "/redirect-then-lengths") return LoopbackServer::redirect("/two-lengths");
    // Accepted: lengths that agree, trailers within bounds, a length after
    // the body (a trailer sets no length), a redirect's own length.
    if (path == "/same-lengths")
      return {
          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length:005\r\n"
          "Content-Length: 5, 5\r\nConnection: close\r\n\r\n",
          "hello"};
    // The Content-Length of 9 comes after the body, so it sets no length and the five-byte body
    // stands.
    if (path == "/some-trailers")
      return {chunked, "5\r\nhello\r\n0\r\nX-A: 1\r\nContent-Length: 9\r\n" + trailerLine + "\r\n"};
    // A 90 KiB line fits under both the 100 KiB line limit and the 256 KiB total.
    if (path == "/big-head")
      return {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(90u << 10, 'b') +
                  "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
              "hello"};
    if (path == "/moved") return LoopbackServer::redirect("/same-lengths");
    return LoopbackServer::status(404, "Not Found");
  });

  const std::string headLimit =
      "The server's header and trailer lines are larger than the largest allowed (256 KiB in "
      "all).";
  const std::string lineLimit =
      "The server's reply has a header line longer than the longest allowed (100 KiB).";
  const std::string conflict =
      "The server's reply is not a valid HTTP response: it gives two different Content-Length "
      "values (";
  struct Case {
    std::string path;
    std::string description;
  };
  const Case refused[] = {
      {"/endless-trailers", headLimit},
      {"/header-flood", headLimit},
      {"/long-header", lineLimit},
      {"/long-status", lineLimit},
      {"/long-trailer",
       "The server's reply has a trailer line longer than the longest allowed (4 KiB)."},
      {"/two-lengths", conflict + "5 and 3)."},
      {"/length-list", conflict + "3 and 5)."},
      {"/redirect-then-lengths", conflict + "5 and 3)."},
  };
  for (const auto& c : refused) {
    const ns::Error e = failure(server.url(c.path));
    EXPECT_EQ(e.code, ns::URLErrorBadServerResponse) << c.path;
    EXPECT_EQ(e.localizedDescription, c.description) << c.path;
  }
  for (const char* path : {"/same-lengths", "/some-trailers", "/big-head", "/moved"}) {
    ns::Error error;
    EXPECT_EQ(text(ns::dataWithContentsOfURL(server.url(path), &error)), "hello")
        << path << ": " << error.localizedDescription;
  }
}

// A failed read is traced where it happens, with the URL (its credentials
// hidden), the reason, the code and the reply's HTTP status; a read that
// succeeds is not.
TEST_F(URLLoadingTest, TracesEveryFailedReadWithoutTheURLsCredentials) {
  // A read that succeeds must leave no trace line. Each failed read must leave exactly one, whose
  // reason matches the error the caller received.
  LoopbackServer server([](const std::string& path) {
    if (path == "/pass") return LoopbackServer::ok("pass");
    if (path == "/moved") return LoopbackServer::redirect("/gone");
    return LoopbackServer::status(404, "Not Found");
  });
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  trace::Capture capture;
  EXPECT_EQ(text(ns::dataWithContentsOfURL(server.url("/pass"))), "pass");
  EXPECT_EQ(capture.events(), std::vector<trace::json>{});

  struct Case {
    std::string url;
    trace::json event;
  };
  const Case cases[] = {
      {"http://shopper:s3cret@" + authority + "/gone?q=1",
       {{"kind", "platform"},
        {"event", "urlReadFailed"},
        {"url", "http://***@" + authority + "/gone?q=1"},
        {"reason", "The server answered with HTTP status 404."},
        {"code", ns::URLErrorBadServerResponse},
        {"status", 404}}},
      // The status is the last reply's, after the redirect.
      {"http://token@" + authority + "/moved",
       {{"kind", "platform"},
        {"event", "urlReadFailed"},
        {"url", "http://***@" + authority + "/moved"},
        {"reason", "The server answered with HTTP status 404."},
        {"code", ns::URLErrorBadServerResponse},
        {"status", 404}}},
      // No reply, no status.
      {"file:///nonexistent/zm/p.pkpass",
       {{"kind", "platform"},
        {"event", "urlReadFailed"},
        {"url", "file:///nonexistent/zm/p.pkpass"},
        {"reason", "The file does not exist or cannot be read."},
        {"code", ns::URLErrorFileDoesNotExist}}},
      {"no url at all",
       {{"kind", "platform"},
        {"event", "urlReadFailed"},
        {"url", "no url at all"},
        {"reason", "The text is not a valid URL."},
        {"code", ns::URLErrorBadURL}}},
  };
  for (const auto& c : cases) {
    // Clears the capture so each case sees only its own line.
    capture.clear();
    ns::Error error;
    EXPECT_EQ(ns::dataWithContentsOfURL(c.url, &error), std::nullopt) << c.url;
    EXPECT_EQ(capture.events(), std::vector<trace::json>{c.event}) << c.url;
    EXPECT_EQ(error.localizedDescription, c.event["reason"]) << c.url;
  }
}

TEST(URLWithoutCredentials, HidesUserAndPasswordOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:pw@example.com/p?q#f", "https://***@example.com/p?q#f"},
      {"https://user@example.com", "https://***@example.com"},
      {"https://a@b:c@example.com:8443/", "https://***@example.com:8443/"},
      {"HTTP://u:p@[::1]:80/x", "HTTP://***@[::1]:80/x"},
      {"https://example.com/a@b?c@d#e@f", "https://example.com/a@b?c@d#e@f"},
      {"https://example.com?x=u:p@h", "https://example.com?x=u:p@h"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///tmp/a@b.pkpass", "file:///tmp/a@b.pkpass"},
      {"not a url user:pw@host", "not a url user:pw@host"},
      {"x://u:p@h w/", "x://***@h w/"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(ns::URLWithoutCredentials(url), shown) << url;
}
