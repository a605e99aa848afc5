#include "cli/results_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qv::test {
namespace {

using cli::DeviceResult;

usb::ListedDevice qv1() {
  usb::ListedDevice d;
  d.interface_path = "\\\\?\\usb#vid_0525&pid_a701#QV0001#{c}";
  d.id = "QV0001";
  d.node = "/dev/usb/lp0";
  return d;
}

DeviceResult sent(int done, int repeat, double seconds) {
  DeviceResult r;
  r.device = qv1();
  r.send = cli::SendCourse{done, repeat, 1048576, seconds, ""};
  return r;
}

TEST(ResultsWriter, ClockTimeAndSendSummary) {
  EXPECT_EQ(cli::clock_time(0), "0:00");
  EXPECT_EQ(cli::clock_time(7.9), "0:07");
  EXPECT_EQ(cli::clock_time(17 * 60 + 32.4), "17:32");
  EXPECT_EQ(cli::clock_time(3723), "1:02:03");
  EXPECT_EQ(cli::send_summary({1000, 1000, 1048576, 1052, ""}),
            "sent 1000 x 1048576 bytes in 17:32, 1.0 MB/s");
  EXPECT_EQ(cli::send_summary({0, 3, 10, 0, ""}), "sent 0 x 10 bytes in 0:00, 0.0 MB/s");
  // The rate the progress and the summary share: 10^6 bytes a second, one
  // decimal, nothing before time has passed, every digit of a large one.
  EXPECT_EQ(cli::rate_text(1048576.0 * 3, 0.25), "12.6 MB/s");
  EXPECT_EQ(cli::rate_text(1e6, 0), "0.0 MB/s");
  EXPECT_EQ(cli::rate_text(1e6, -1), "0.0 MB/s");
  EXPECT_EQ(cli::rate_text(1e9, 1e-3), "1000000.0 MB/s");
}

TEST(ResultsWriter, OneLinePerDeviceForPeopleAndForScripts) {
  DeviceResult read;
  read.device = qv1();
  read.interval = cli::IntervalNumbers{1, 2, 3};
  DeviceResult wrote;
  wrote.device = qv1();
  DeviceResult failed;
  failed.device = qv1();
  failed.exit_code = cli::kDeviceFailed;
  failed.failure = "No answer from the device in time.";
  DeviceResult cut = sent(17, 1000, 3);
  cut.exit_code = cli::kDeviceFailed;
  cut.cut_off = true;  // the writer words it from how far the send got
  DeviceResult cut_read;
  cut_read.device = qv1();
  cut_read.exit_code = cli::kDeviceFailed;
  cut_read.cut_off = true;
  DeviceResult nameless;
  nameless.device = qv1();
  nameless.device->id.clear();

  // Each line as a person and as a script gets it: the JSON written out in
  // full, so every key that must be there, each value, and every key that
  // must not be there show.
  const std::string device =
      R"("time":null,"serial":"QV0001","node":"/dev/usb/lp0","path":"\\\\?\\usb#vid_0525&pid_a701#QV0001#{c}","usb_serial":null,"port":null)";
  const struct {
    DeviceResult result;
    std::string text;
    std::string json;
  } cases[] = {
      {read, "QV0001 1 2 3", "{" + device + R"(,"ok":true,"hours":1,"minutes":2,"seconds":3})"},
      {wrote, "QV0001", "{" + device + R"(,"ok":true})"},
      {sent(1000, 1000, 1052), "QV0001 sent 1000 x 1048576 bytes in 17:32, 1.0 MB/s",
       "{" + device +
           R"(,"ok":true,"sent":1000,"repeat":1000,"bytes":1048576,"elapsed":1052.0,"sha256":null})"},
      {sent(3, 3, 0.25), "QV0001 sent 3 x 1048576 bytes in 0:00, 12.6 MB/s",
       "{" + device +
           R"(,"ok":true,"sent":3,"repeat":3,"bytes":1048576,"elapsed":0.25,"sha256":null})"},
      {failed, "QV0001 No answer from the device in time.",
       "{" + device + R"(,"ok":false,"error":"No answer from the device in time."})"},
      {cut, "QV0001 Cancelled after 17 / 1000.",
       "{" + device +
           R"(,"ok":false,"sent":17,"repeat":1000,"bytes":1048576,"elapsed":3.0,"sha256":null,"cancelled":true,"error":"Cancelled after 17 / 1000."})"},
      {cut_read, "QV0001 Cancelled.",
       "{" + device + R"(,"ok":false,"cancelled":true,"error":"Cancelled."})"},
      {nameless, "-",
       R"({"time":null,"serial":null,"node":"/dev/usb/lp0","path":"\\\\?\\usb#vid_0525&pid_a701#QV0001#{c}","usb_serial":null,"port":null,"ok":true})"},
  };
  const cli::ResultsWriter text(false);
  const cli::ResultsWriter json(true);
  for (const auto& c : cases) {
    EXPECT_EQ(text.device_line(c.result), c.text);
    EXPECT_EQ(json.device_line(c.result), c.json) << c.text;
    // And it is JSON a script can read.
    EXPECT_TRUE(nlohmann::json::accept(json.device_line(c.result))) << c.text;
  }
}

}  // namespace
}  // namespace qv::test
