/*
 * Tests ns::readRegularFile in a temporary directory that the fixture creates before each test and
 * removes after it. The test fills it with a file holding a zero byte, an oversized file, a FIFO,
 * a bound Unix socket, a dangling symlink and a two-link loop. The first file must read back byte
 * for byte within a 16-byte limit. Every other path must fail with the error text path, colon,
 * space, reason.
 */
#include "platform/foundation/file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing one directory.
    dir_ = fs::temp_directory_path() / ("zm_file_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFileTest, ReadsWholeFilesAndRefusesEverythingElseByName) {
  // The length argument keeps the zero byte, where a bare literal would end.
  std::ofstream(dir_ / "ok", std::ios::binary) << std::string("a\0b", 3);
  std::ofstream(dir_ / "big") << std::string(100, 'x');
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir_ / "socket").string();
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // Each link names the other, so following them never ends.
  fs::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
  fs::create_symlink(dir_ / "loop-a", dir_ / "loop-b");

  std::string error;
  auto ok = ns::readRegularFile(dir_ / "ok", 16, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(*ok, std::string("a\0b", 3));

  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"missing", "missing"},
      {"", "is a directory"},
      {"fifo", "not a regular file (a FIFO)"},
      {"socket", "not a regular file (a socket)"},
      {"dangling", "a symbolic link to a file that does not exist"},
      {"loop-a", "a loop of symbolic links (or more of them in a row than the system follows)"},
      {"big", "larger than 16 bytes"},
  };
  for (const auto& c : cases) {
    fs::path p = *c.name ? dir_ / c.name : dir_;
    EXPECT_FALSE(ns::readRegularFile(p, 16, &error)) << c.name;
    EXPECT_EQ(error, p.string() + ": " + c.why) << c.name;
  }
}

}  // namespace
