// Which standard streams are the journal's, as systemd says in
// JOURNAL_STREAM: judged in a child process whose streams are set up as a
// service's would be.
#include "platform/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace qv::os::testing {
namespace {

std::string dev_ino(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// In a child: standard output to `out`, standard error to `err`, then
// JOURNAL_STREAM set by `journal_stream(out_fd, err_fd)`. Returns what
// journal_streams() saw, output in bit 0 and error in bit 1.
template <typename MakeVariable>
int streams_seen(const std::string& out, const std::string& err, MakeVariable journal_stream) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
    if (o < 0 || e < 0 || dup2(o, STDOUT_FILENO) < 0 || dup2(e, STDERR_FILENO) < 0) _exit(100);
    const std::string value = journal_stream(STDOUT_FILENO, STDERR_FILENO);
    if (value.empty()) {
      unsetenv("JOURNAL_STREAM");
    } else {
      setenv("JOURNAL_STREAM", value.c_str(), 1);
    }
    const JournalStreams seen = journal_streams();
    _exit((seen.output ? 1 : 0) | (seen.error ? 2 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(JournalStreams, TheStreamTheVariableNames) {
  test::TempDir dir;
  const std::string a = dir.path() + "/a";
  const std::string b = dir.path() + "/b";
  // systemd names the one stream it connected: output, error, or both when
  // both are the same socket.
  EXPECT_EQ(streams_seen(a, b, [](int out, int) { return dev_ino(out); }), 1);
  EXPECT_EQ(streams_seen(a, b, [](int, int err) { return dev_ino(err); }), 2);
  EXPECT_EQ(streams_seen(a, a, [](int out, int) { return dev_ino(out); }), 3);
  // Started from a unit and redirected elsewhere: the variable is inherited
  // but names neither stream.
  const std::string other = dir.path() + "/other";
  const int fd = open(other.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string elsewhere = dev_ino(fd);
  close(fd);
  EXPECT_EQ(streams_seen(a, b, [&](int, int) { return elsewhere; }), 0);
  EXPECT_EQ(streams_seen(a, b, [](int, int) { return std::string(); }), 0);
}

TEST(JournalStreams, MalformedVariableIsNoJournal) {
  test::TempDir dir;
  const std::string a = dir.path() + "/a";
  const int fd = open(a.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string real = dev_ino(fd);
  close(fd);
  ASSERT_EQ(streams_seen(a, a, [&](int, int) { return real; }), 3);
  // The right numbers with more around them, and no numbers at all.
  for (const std::string& bad :
       {real + "x", real + ":1", " " + real, "+" + real, std::string("x"), std::string(":"),
        std::string("1:"), std::string(":2"), std::string("99999999999999999999999:1")}) {
    EXPECT_EQ(streams_seen(a, a, [&](int, int) { return bad; }), 0) << bad;
  }
}

}  // namespace
}  // namespace qv::os::testing
