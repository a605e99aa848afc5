// A run of --device all (or watch) is handed its device as the listing saw
// it and opens it a moment later, on a thread of its own. Meanwhile the
// device's path or node may come to name another attachment, or none: the
// run must act on the attachment listed, by its plug, or on nothing. One
// device's run, as the command line's fan-out makes it, against the Linux
// backend over a sysfs tree that changes between the listing and the open.
#include "cli/device_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_form.h"
#include "cli/device_runs.h"
#include "cli/options.h"
#include "ops/data_sender.h"
#include "tests/linux/linux_test_support.h"
#include "tests/support/files.h"
#include "usb/discovery.h"

namespace qv::os::testing {
namespace {

const std::string kData = "the bytes of one send";

// Quorvel devices of one tree: QV1 on port 1-2 (lp0) is the one listed.
FakeInterface quorvel(const std::string& lp_name, const std::string& port,
                      const std::string& serial, const std::string& devnum) {
  FakeInterface device;
  device.lp_name = lp_name;
  device.port = port;
  device.serial = serial + "\n";
  device.devnum = devnum + "\n";
  return device;
}

const FakeInterface kListed = quorvel("lp0", "1-2", "QV1", "5");

struct Change {
  const char* name;  // the test's name
  const char* what;
  // Changes the tree after the listing; `kListed` as it is now, or none.
  std::function<void(FakeDeviceRoot&)> make;
  // The node of the attachment listed afterwards, "" when it has gone: the
  // one node that may get the bytes.
  std::string (*listed_node)(const FakeDeviceRoot&);
  // The nodes of every other device: they get nothing.
  std::vector<std::string> (*other_nodes)(const FakeDeviceRoot&);
};

const FakeInterface kTwin = quorvel("lp1", "1-3", "QV1", "6");
const FakeInterface kNamesake = quorvel("lp1", "1-4", "QV1", "7");
// Where the listed device's driver binds again: the same USB device (its
// plug unchanged), its class entry and node now lp1.
const FakeInterface kRebound = [] {
  FakeInterface again = kListed;
  again.lp_name = "lp1";
  return again;
}();
void bind_again_as_lp1(const FakeDeviceRoot& tree) {
  const std::string entry = tree.class_dir() + "/" + kRebound.lp_name;
  ASSERT_EQ(std::rename((tree.class_dir() + "/" + kListed.lp_name).c_str(), entry.c_str()), 0);
  write_text(entry + "/uevent", "MAJOR=180\nMINOR=1\nDEVNAME=usb/lp1\n");
  ASSERT_EQ(std::rename(tree.node(kListed).c_str(), tree.node(kRebound).c_str()), 0);
}
const FakeInterface kOnOldNode = quorvel("lp0", "1-5", "QV9", "8");

const Change kChanges[] = {
    {"ATwinPluggedIn", "a twin plugged in: the listed path now names none",
     [](FakeDeviceRoot& tree) { tree.add_with_file_node(kTwin); },
     [](const FakeDeviceRoot& tree) { return tree.node(kListed); },
     [](const FakeDeviceRoot& tree) { return std::vector<std::string>{tree.node(kTwin)}; }},
    {"UnpluggedAndAnotherWithItsSerialPluggedIn",
     "unplugged, and another device with its serial plugged in: the listed path names that one",
     [](FakeDeviceRoot& tree) {
       remove_tree(tree.device_dir(kListed));
       remove_tree(tree.class_dir() + "/" + kListed.lp_name);
       remove_tree(tree.node(kListed));
       tree.add_with_file_node(kNamesake);
     },
     [](const FakeDeviceRoot&) { return std::string(); },
     [](const FakeDeviceRoot& tree) { return std::vector<std::string>{tree.node(kNamesake)}; }},
    {"BoundAgainOnAnotherNode",
     "its driver bound again on lp1, another device on lp0: the listed node names that one",
     [](FakeDeviceRoot& tree) {
       ASSERT_NO_FATAL_FAILURE(bind_again_as_lp1(tree));
       tree.add_with_file_node(kOnOldNode);
     },
     [](const FakeDeviceRoot& tree) { return tree.node(kRebound); },
     [](const FakeDeviceRoot& tree) { return std::vector<std::string>{tree.node(kOnOldNode)}; }},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class DeviceRun : public ::testing::TestWithParam<Change> {};

TEST_P(DeviceRun, ActsOnTheAttachmentListedOrOnNothing) {
  const Change& change = GetParam();
  SCOPED_TRACE(change.what);
  FakeDeviceRoot tree;
  tree.add_with_file_node(kListed);
  const std::unique_ptr<Backend> backend = tree.make_backend();
  const ScopedBackend installed(*backend);

  const std::string data = tree.root() + "/data.bin";
  qv::test::write_file(data, kData);
  cli::Invocation in;
  ASSERT_FALSE(cli::read_options({"--trace", "--device", "all", "send", data}, &in).has_value());
  cli::CliForm form(false);
  ASSERT_FALSE(cli::read_command(in, &form).has_value());
  const ops::SendFile file(data);
  ASSERT_TRUE(file.loaded());

  const std::vector<usb::ListedDevice> listed = usb::list_devices();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_FALSE(listed[0].plug.empty());
  ASSERT_NO_FATAL_FAILURE(change.make(tree));

  cli::DeviceRunSetup setup{in, form};
  setup.shared_file = &file;
  cli::DeviceResult result;
  std::string trace;
  cli::DeviceRuns runs;
  runs.start([&](cli::DeviceRuns::Control& control) {
    result = cli::run_one(setup, listed[0], control, &trace, -1);
  });
  runs.wait_all();

  SCOPED_TRACE(trace);
  const std::string node = change.listed_node(tree);
  for (const std::string& other : change.other_nodes(tree)) {
    EXPECT_EQ(qv::test::read_file(other), "") << "another device got the send";
  }
  if (node.empty()) {
    EXPECT_FALSE(result.ok()) << "a send to a device no longer there succeeded";
  } else {
    EXPECT_TRUE(result.ok()) << result.failure;
    EXPECT_EQ(qv::test::read_file(node), kData);
  }
}

INSTANTIATE_TEST_SUITE_P(AfterTheListing, DeviceRun, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace qv::os::testing
