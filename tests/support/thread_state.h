// Whether another thread of this process has got as far as blocking inside a
// system call, read from /proc: a test that must act while a call is under
// way (cancel it, close its file, send what it waits for) waits for this
// state instead of sleeping and hoping the call has started.
#pragma once

#include <initializer_list>

namespace qv::test {

// The calling thread's id, as /proc/self/task names it.
int this_thread_id();

// True once thread `tid` of this process sleeps inside one of `calls`
// (system call numbers, SYS_poll and the like); false if it does not within
// kPatienceMs. Sleeping means the kernel has put it to wait (state S or D),
// not merely that it has entered the call.
bool wait_until_blocked_in(int tid, std::initializer_list<long> calls);

}  // namespace qv::test
