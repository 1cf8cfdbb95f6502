// Reading whole files the shell is given (the device profile, Info.plist,
// strings files, data sets, pass packages, the packaged JavaScript bundle).
//
// Only regular files are read: a directory, a FIFO, a socket or a device is
// refused before anything blocks on it, and a file larger than the caller's
// limit is refused before its bytes are allocated. Every refusal names the
// file and says what is wrong with it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ns {

// The bytes of the regular file at `path`, at most `maxBytes` of them.
// On failure returns nullopt and, when `error` is given, sets it to
// "<path>: <why>" where why is one of "missing", "a symbolic link to a file
// that does not exist", "a loop of symbolic links ...", "is a directory",
// "not a regular file" (with what it is: " (a FIFO)", " (a socket)",
// " (a character device)", " (a block device)"), "larger than N bytes" or
// the system's reason.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* error);

}  // namespace ns
