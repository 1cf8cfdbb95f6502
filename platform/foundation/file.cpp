#include "platform/foundation/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ns {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What a file that is not a regular one is: "(a FIFO)" ...
std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return " (a FIFO)";
  if (S_ISSOCK(mode)) return " (a socket)";
  if (S_ISCHR(mode)) return " (a character device)";
  if (S_ISBLK(mode)) return " (a block device)";
  return "";
}

// Why the file could not be opened, in the words of what is there.
std::string openFailure(const std::filesystem::path& path, int e) {
  struct stat st {};
  switch (e) {
    case ENOENT:
      // A symbolic link to nothing is there, but leads nowhere.
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return "a symbolic link to a file that does not exist";
      }
      return "missing";
    case ENOTDIR:
      return "missing";
    case ELOOP:
      return "a loop of symbolic links (or more of them in a row than the system follows)";
    case ENXIO:  // a socket, or a device with nothing behind it
    case ENODEV:
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return "not a regular file" + kindOf(st.st_mode);
      }
      break;
    default:
      break;
  }
  return std::strerror(e);
}

}  // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = path.string() + ": " + why;
    return std::nullopt;
  };
  // Non-blocking open: opening a FIFO for reading would otherwise wait for
  // a writer. The type is checked on the open descriptor, so the file
  // cannot be swapped between the check and the read.
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (f.fd < 0) return fail(openFailure(path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("is a directory");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file" + kindOf(st.st_mode));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    return fail("larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // The file may shrink or grow while it is read: read to its end, never
  // past the limit.
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() >= maxBytes) {
        char probe;
        ssize_t n = ::read(f.fd, &probe, 1);
        if (n > 0) return fail("larger than " + std::to_string(maxBytes) + " bytes");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        break;
      }
      bytes.resize(std::min(maxBytes, bytes.size() + 4096));
    }
    ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace ns
