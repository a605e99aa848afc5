// The ids devices go by, as scripts meet them: a twin found by its port id
// stays found by it once its twin is unplugged, list refuses a serial two
// devices share as every command does, and --json carries the port and the
// device's own serial beside the id.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/linux/pty_device.h"
#include "sim/linux/sysfs_tree.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qv::test {
namespace {

class DeviceIds : public ::testing::Test {
 protected:
  Outcome cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, {"QUORVEL_DEVICE_ROOT=" + root.path()});
  }
  // A second device on port 1-2 with the first one's serial, its node the
  // one a second simulator serves under `other`; gone again with unplug().
  void plug_twin(const std::string& other) {
    sim::SysfsInterface twin = sim::simulated_printer("1-2", 1, std::string("QV1"));
    twin.node_target = std::filesystem::read_symlink(other + "/dev/usb/lp0").string();
    std::string error;
    ASSERT_TRUE(sim::add_sysfs_interface(root.path(), twin, &twin_entries, &error)) << error;
  }
  void unplug_twin() { sim::remove_sysfs_entries(twin_entries); }

  TempDir root;
  sim::SysfsEntries twin_entries;
};

TEST_F(DeviceIds, ATwinKeepsItsPortIdAndASharedSerialIsRefusedByListToo) {
  TempDir other;
  SimProcess a(root.path(), {"--serial", "QV1", "--interval", "1:1:1"});
  SimProcess b(other.path(), {"--serial", "QV1", "--interval", "2:2:2"});
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_NO_FATAL_FAILURE(plug_twin(other.path()));

  // --json: the id under its old name, the port and the shared serial.
  const Outcome json = cli({"--json", "list"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json first = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
  EXPECT_EQ(first.at("serial"), "1-1");
  EXPECT_EQ(first.at("port"), "1-1");
  EXPECT_EQ(first.at("usb_serial"), "QV1");

  // list marks no device for a serial two share, and says why, as the
  // commands refuse it.
  const Outcome shared = cli({"--device", "QV1", "list"});
  EXPECT_EQ(shared.exit_code, 2);
  EXPECT_EQ(shared.out.find('*'), std::string::npos) << shared.out;
  EXPECT_NE(shared.err.find("\"QV1\" names 2 devices"), std::string::npos) << shared.err;
  EXPECT_EQ(cli({"--device", "QV1", "read"}).exit_code, 2);

  EXPECT_EQ(cli({"--device", "1-1", "read"}).out, "1 1 1\n");
  unplug_twin();
  // Alone again, it goes by its serial, and its port id still names it.
  const Outcome l = cli({"list"});
  EXPECT_EQ(l.out.rfind("* QV1  ", 0), 0u) << l.out;
  const Outcome r = cli({"--device", "1-1", "read"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 1 1\n");
  EXPECT_EQ(cli({"--device", "1-1", "list"}).out.rfind("* QV1  ", 0), 0u);
}

}  // namespace
}  // namespace qv::test
