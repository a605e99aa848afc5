#include "tests/support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace qv::test {
namespace {

// The state letter of /proc/self/task/TID/stat: the field after the name,
// which is in parentheses and may itself hold blanks and parentheses.
char state_of(const std::string& task) {
  const std::string stat = read_file(task + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

// The number of the system call the thread is in: the first field of
// /proc/self/task/TID/syscall; -1 when it runs ("running") or is outside
// any call.
long call_of(const std::string& task) {
  const std::string text = read_file(task + "/syscall");
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  return std::stol(text);
}

}  // namespace

int this_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

bool wait_until_blocked_in(int tid, std::initializer_list<long> calls) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  return eventually([&] {
    // The two files are no one snapshot: the call is read on both sides of
    // the state, so a thread that left the call in between is not taken.
    const long call = call_of(task);
    if (std::find(calls.begin(), calls.end(), call) == calls.end()) return false;
    const char state = state_of(task);
    return (state == 'S' || state == 'D') && call_of(task) == call;
  });
}

}  // namespace qv::test
