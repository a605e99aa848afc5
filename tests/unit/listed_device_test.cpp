// How a name given by a person or a script (--device, QUORVEL_DEVICE) picks
// devices out of a listing: what names a device, the plug selector a run
// uses for the one attachment it was given, and the refusal of a name that
// several devices answer to.
#include "usb/listed_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

using usb::ListedDevice;

ListedDevice device(const std::string& id, const std::string& usb_serial, const std::string& node,
                    const std::string& plug) {
  ListedDevice d;
  d.interface_path = "\\\\?\\usb#vid_0525&pid_a701#" + id + "#{28d78fad}";
  d.id = id;
  d.usb_serial = usb_serial;
  d.node = node;
  d.plug = plug;
  return d;
}

// Twins: one serial, told apart by their ports.
const ListedDevice kTwinA = device("1-2", "QV1", "/dev/usb/lp0", "1:5");
const ListedDevice kTwinB = device("1-3", "QV1", "/dev/usb/lp1", "1:6");
const ListedDevice kLone = device("QV2", "QV2", "/dev/usb/lp2", "2:3");

TEST(ListedDevice, WhatNamesADevice) {
  const struct {
    std::string selector;
    bool names;
    const char* why;
  } cases[] = {
      {"", true, "no name: every device"},
      {kTwinA.interface_path, true, "its interface path"},
      {"\\\\?\\USB#VID_0525&PID_A701#1-2#{28D78FAD}", true, "its path in another case"},
      {"1-2", true, "the id it goes by"},
      {"QV1", true, "its own USB serial"},
      {"qv1", true, "its serial in another case"},
      {"/dev/usb/lp0", true, "its node"},
      {"/DEV/USB/LP0", false, "a node in another case: a file name's case is its own"},
      {"/dev/usb/lp1", false, "another device's node"},
      {usb::plug_selector("1:5"), true, "the selector of its plug"},
      {usb::plug_selector("1:6"), false, "the selector of another plug"},
      {"1:5", false, "its plug as such is no name"},
      {"1-", false, "part of its id"},
      {"QV", false, "part of its serial"},
      {"1-2 ", false, "its id with a space"},
      {"QV2", false, "another device's serial"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usb::names_device(c.selector, kTwinA), c.names) << c.why << ": " << c.selector;
  }
  // What a device does not have names nothing: an empty field never
  // matches a name.
  ListedDevice bare;
  bare.interface_path = "\\\\?\\usb#vid_0525&pid_a701#x#{c}";
  for (const std::string& selector :
       std::vector<std::string>{"QV1", "/dev/usb/lp0", usb::plug_selector("1:5")}) {
    EXPECT_FALSE(usb::names_device(selector, bare)) << selector;
  }
  EXPECT_TRUE(usb::names_device("", bare));
}

TEST(ListedDevice, APlugSelectorNamesThatAttachmentWhateverItsPathBecomes) {
  EXPECT_EQ(usb::plug_selector(""), "");
  const std::string selector = usb::plug_selector("1:5");
  EXPECT_TRUE(usb::is_plug_selector(selector));
  for (const std::string& name :
       std::vector<std::string>{"1:5", "QV1", "1-2", "/dev/usb/lp0", kTwinA.interface_path}) {
    EXPECT_FALSE(usb::is_plug_selector(name)) << name;
  }
  EXPECT_NE(usb::plug_selector("1:5"), usb::plug_selector("1:50"));
  // Its twin unplugged, the device goes by its serial now, on another node
  // (its driver bound again): the run's selector still names it, and only it.
  ListedDevice alone = kTwinA;
  alone.id = "QV1";
  alone.interface_path = "\\\\?\\usb#vid_0525&pid_a701#QV1#{28d78fad}";
  alone.node = "/dev/usb/lp3";
  EXPECT_TRUE(usb::names_device(selector, alone));
  const std::vector<ListedDevice> named = usb::devices_named(selector, {kTwinB, alone, kLone});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].node, "/dev/usb/lp3");
  // A new plug of the same device is another attachment.
  alone.plug = "1:7";
  EXPECT_FALSE(usb::names_device(selector, alone));
}

TEST(ListedDevice, ANameSeveralDevicesAnswerToIsRefusedNamingThem) {
  const std::vector<ListedDevice> attached = {kTwinA, kTwinB, kLone};
  EXPECT_EQ(usb::ambiguity("qv1", attached),
            "\"qv1\" names 2 devices (/dev/usb/lp0, /dev/usb/lp1); choose one by its node or "
            "interface path");
  // One device named, or none: nothing wrong.
  for (const std::string& selector :
       {std::string("1-2"), std::string("/dev/usb/lp1"), std::string("QV2"),
        usb::plug_selector("1:6"), std::string("QV9")}) {
    EXPECT_EQ(usb::ambiguity(selector, attached), "") << selector;
  }
  // A device without a node is named by its path.
  ListedDevice no_node = kTwinB;
  no_node.node.clear();
  EXPECT_EQ(usb::ambiguity("QV1", {kTwinA, no_node}),
            "\"QV1\" names 2 devices (/dev/usb/lp0, " + no_node.interface_path +
                "); choose one by its node or interface path");
  // Every device at once (no name) is no ambiguity for --device all.
  EXPECT_EQ(usb::devices_named("", attached).size(), 3u);
}

}  // namespace
}  // namespace qv::test
