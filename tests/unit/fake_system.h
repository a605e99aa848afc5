// Fixture: the fake operating system installed for one test, the trace going
// to it, and the process-wide channel closed and ready.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_backend.h"
#include "trace/debug_trace.h"
#include "usb/usb_channel.h"

namespace qv::test {

inline constexpr char kDevicePath[] =
    "\\\\?\\usb#vid_0525&pid_a701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
inline constexpr char kOtherPath[] =
    "\\\\?\\usb#vid_1234&pid_5678#OTHER0#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

class FakeSystemTest : public ::testing::Test {
 protected:
  FakeSystemTest() : installed_(os) {
    set_trace_sink(nullptr);
    usb::usb_channel().resume();
  }
  ~FakeSystemTest() override {
    usb::usb_channel().close_usb();
    usb::usb_channel().resume();
  }

  // The trace messages, without the "@~@ : " prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : os.trace) {
      EXPECT_EQ(line.rfind(kTracePrefix, 0), 0u) << line;
      out.push_back(line.substr(sizeof kTracePrefix - 1));
    }
    return out;
  }
  void clear_trace() { os.trace.clear(); }

  FakeBackend os;

 private:
  os::ScopedBackend installed_;
};

}  // namespace qv::test
