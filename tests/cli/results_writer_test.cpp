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
  cut.cut_off = true;
  cut.failure = "Cancelled after 17 / 1000.";
  DeviceResult nameless;
  nameless.device = qv1();
  nameless.device->id.clear();

  const struct {
    DeviceResult result;
    std::string text;
  } cases[] = {
      {read, "QV0001 1 2 3"},
      {wrote, "QV0001"},
      {sent(1000, 1000, 1052), "QV0001 sent 1000 x 1048576 bytes in 17:32, 1.0 MB/s"},
      {failed, "QV0001 No answer from the device in time."},
      {cut, "QV0001 Cancelled after 17 / 1000."},
      {nameless, "-"},
  };
  const cli::ResultsWriter text(false);
  const cli::ResultsWriter json(true);
  for (const auto& c : cases) {
    EXPECT_EQ(text.device_line(c.result), c.text);
    const auto object = nlohmann::json::parse(json.device_line(c.result));
    EXPECT_EQ(object.at("ok"), c.result.ok()) << c.text;
    EXPECT_EQ(object.at("node"), "/dev/usb/lp0") << c.text;
    EXPECT_EQ(object.contains("error"), !c.result.ok()) << c.text;
    EXPECT_EQ(object.contains("cancelled"), c.result.cut_off) << c.text;
    EXPECT_EQ(object.contains("sent"), c.result.send.has_value()) << c.text;
  }
  const auto cut_object = nlohmann::json::parse(json.device_line(cut));
  EXPECT_EQ(cut_object.at("sent"), 17);
  EXPECT_EQ(cut_object.at("repeat"), 1000);
  EXPECT_EQ(cut_object.at("bytes"), 1048576);
  EXPECT_EQ(cut_object.at("error"), "Cancelled after 17 / 1000.");
  // A read's numbers keep their names; a send's time is not its "seconds".
  EXPECT_EQ(
      json.device_line(read),
      R"({"time":null,"serial":"QV0001","node":"/dev/usb/lp0","path":"\\\\?\\usb#vid_0525&pid_a701#QV0001#{c}","usb_serial":null,"port":null,"ok":true,"hours":1,"minutes":2,"seconds":3})");
}

}  // namespace
}  // namespace qv::test
