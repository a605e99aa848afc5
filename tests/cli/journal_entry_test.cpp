#include "cli/journal_entry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::test {
namespace {

using cli::DeviceResult;

std::map<std::string, std::string> fields_of(const cli::JournalEntry& entry) {
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : entry.fields) {
    EXPECT_TRUE(fields.emplace(name, value).second) << name << " twice";
  }
  return fields;
}

usb::ListedDevice twin() {
  usb::ListedDevice d;
  d.id = "1-2.1";  // a port-based id: its serial is shared
  d.usb_serial = "QV0001";
  d.port = "1-2.1";
  d.node = "/dev/usb/lp1";
  return d;
}

// Each kind of result has a message id and a priority of its own, and the
// fields say which device and what was done, whatever the line's wording.
TEST(JournalEntry, EachKindOfResult) {
  DeviceResult done;
  done.device = twin();
  done.send = cli::SendCourse{3, 3, 1048576, 2.5, std::string(64, 'a')};
  DeviceResult failed = done;
  failed.exit_code = cli::kDeviceFailed;
  failed.failure = "No answer from the device in time.";
  DeviceResult cut_off = failed;
  cut_off.cut_off = true;
  struct Case {
    const DeviceResult& result;
    const char* outcome;
    const char* message_id;
    int priority;
  };
  const Case cases[] = {{done, "ok", cli::kMessageIdDone, 6},
                        {failed, "failed", cli::kMessageIdFailed, 3},
                        {cut_off, "cancelled", cli::kMessageIdCutOff, 4}};
  for (const Case& c : cases) {
    const cli::JournalEntry entry = cli::journal_entry(c.result, "send", "the line");
    auto fields = fields_of(entry);
    EXPECT_EQ(entry.message, "the line");
    EXPECT_EQ(entry.priority, c.priority) << c.outcome;
    EXPECT_EQ(fields["QUORVEL_RESULT"], c.outcome);
    EXPECT_EQ(fields["MESSAGE_ID"], c.message_id);
    EXPECT_EQ(fields["QUORVEL_ACTION"], "send");
    EXPECT_EQ(fields["QUORVEL_DEVICE"], "1-2.1");
    EXPECT_EQ(fields["QUORVEL_USB_SERIAL"], "QV0001");
    EXPECT_EQ(fields["QUORVEL_PORT"], "1-2.1");
    EXPECT_EQ(fields["QUORVEL_SHA256"], std::string(64, 'a'));
  }
  EXPECT_NE(std::string(cli::kMessageIdDone), cli::kMessageIdFailed);
  EXPECT_NE(std::string(cli::kMessageIdFailed), cli::kMessageIdCutOff);
  EXPECT_NE(std::string(cli::kMessageIdDone), cli::kMessageIdCutOff);
}

// What the system cannot tell is left out, not sent empty: an empty field
// would match `QUORVEL_USB_SERIAL=` and say nothing.
TEST(JournalEntry, UnknownsLeftOut) {
  DeviceResult no_serial;
  no_serial.device = usb::ListedDevice{};
  auto fields = fields_of(cli::journal_entry(no_serial, "read", "- 1 2 3"));
  EXPECT_EQ(fields["QUORVEL_DEVICE"], "-");
  EXPECT_EQ(fields.count("QUORVEL_USB_SERIAL"), 0u);
  EXPECT_EQ(fields.count("QUORVEL_PORT"), 0u);
  EXPECT_EQ(fields.count("QUORVEL_SHA256"), 0u);

  DeviceResult nothing_found;
  nothing_found.exit_code = cli::kDeviceFailed;
  fields = fields_of(cli::journal_entry(nothing_found, "read", "x"));
  EXPECT_EQ(fields.count("QUORVEL_DEVICE"), 0u);
  EXPECT_EQ(fields["QUORVEL_RESULT"], "failed");
  for (const auto& [name, value] : fields) EXPECT_FALSE(value.empty()) << name;
}

}  // namespace
}  // namespace qv::test
