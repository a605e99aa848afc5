// The sysfs tree writer shared by the simulator and the tests: the entries
// it writes, the broken shapes it can be asked for, and what it takes away.
#include "sim/linux/sysfs_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sim/sim_test_util.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

// readlink adds no end mark, so the length comes from its count, and a target is cut at 1023
// bytes. A missing path or one that is no link gives "".
std::string link_of(const std::string& path) {
  char target[1024] = {};
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

// Works on a copy. Folder listings come in no set order, so they need this before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// One call fills three places that must agree: the device folder, the class entry and the node.
// Port 1-3 names the first, and number 2 comes back as lp2, as MINOR=2 and as usb/lp2.
TEST(SysfsTree, WritesAPrinterAsTheKernelShowsIt) {
  TempDir dir;
  const std::string& root = dir.path();
  SysfsInterface printer = usb_printer("1-3", 2, "SN7");
  // With a target set the node is a link to it; without one only the node's folder is made, as the
  // next test shows.
  printer.node_target = "/dev/null";
  std::string error;
  ASSERT_TRUE(add_sysfs_interface(root, printer, nullptr, &error)) << error;

  const std::string device = root + "/sys/devices/usb1/1-3";
  EXPECT_EQ(sorted(list_dir(device)),
            (std::vector<std::string>{"1-3:1.0", "bNumInterfaces", "busnum", "devnum", "idProduct",
                                      "idVendor", "serial"}));
  EXPECT_EQ(read_file(device + "/idVendor"), "0525\n");
  EXPECT_EQ(read_file(device + "/idProduct"), "a701\n");
  EXPECT_EQ(read_file(device + "/serial"), "SN7\n");
  EXPECT_EQ(read_file(device + "/bNumInterfaces"), " 1\n");
  EXPECT_EQ(sorted(list_dir(device + "/1-3:1.0")),
            (std::vector<std::string>{"bInterfaceClass", "bInterfaceNumber"}));
  EXPECT_EQ(read_file(device + "/1-3:1.0/bInterfaceNumber"), "00\n");
  EXPECT_EQ(read_file(device + "/1-3:1.0/bInterfaceClass"), "07\n");
  const std::string entry = root + "/sys/class/usbmisc/lp2";
  EXPECT_EQ(sorted(list_dir(entry)), (std::vector<std::string>{"device", "uevent"}));
  // The link counts from inside lp2: three steps up pass usbmisc and class and end in sys, from
  // where the rest leads down to the interface folder.
  EXPECT_EQ(link_of(entry + "/device"), "../../../devices/usb1/1-3/1-3:1.0");
  // The system follows the link before it takes "..", so this lands in 1-3, the interface folder's
  // parent, and not in usbmisc.
  EXPECT_EQ(read_file(entry + "/device/../idVendor"), "0525\n");
  EXPECT_EQ(read_file(entry + "/uevent"), "MAJOR=180\nMINOR=2\nDEVNAME=usb/lp2\n");
  EXPECT_EQ(link_of(root + "/dev/usb/lp2"), "/dev/null");
  EXPECT_EQ(sysfs_node(root, printer), root + "/dev/usb/lp2");
}

// Each case changes one thing in the same printer, so the columns that keep their usual values
// show that the change reaches nothing else checked here.
TEST(SysfsTree, EachPartCanBeMadeOddOrLeftOut) {
  struct Case {
    const char* what;
    void (*change)(SysfsInterface&);
    std::string link;        // of lp0/device; "ROOT" stands for the root
    bool uevent;             // lp0/uevent there
    std::string id_vendor;   // "" for none
    std::string bus_folder;  // below sys/devices
  };
  const Case cases[] = {
      {"absolute link", [](SysfsInterface& i) { i.absolute_link = true; },
       "ROOT/sys/devices/usb1/1-1/1-1:1.0", true, "0525\n", "usb1"},
      {"link given as text", [](SysfsInterface& i) { i.device_link = "../gone"; }, "../gone", true,
       "0525\n", "usb1"},
      {"no uevent", [](SysfsInterface& i) { i.uevent.reset(); },
       "../../../devices/usb1/1-1/1-1:1.0", false, "0525\n", "usb1"},
      {"attribute left out", [](SysfsInterface& i) { i.device_attributes.remove("idVendor"); },
       "../../../devices/usb1/1-1/1-1:1.0", true, "", "usb1"},
      {"odd value", [](SysfsInterface& i) { i.device_attributes.set("idVendor", "05z5"); },
       "../../../devices/usb1/1-1/1-1:1.0", true, "05z5", "usb1"},
      {"bus from the PCI controller",
       [](SysfsInterface& i) { i.bus = "pci0000:00/0000:00:14.0/usb1"; },
       "../../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", true, "0525\n",
       "pci0000:00/0000:00:14.0/usb1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SysfsInterface printer = usb_printer("1-1", 0);
    c.change(printer);
    std::string error;
    ASSERT_TRUE(add_sysfs_interface(dir.path(), printer, nullptr, &error)) << error;
    std::string link = c.link;
    // The root differs per case and is known only here, so the table holds a mark: with /tmp/x as
    // root, ROOT/sys/devices becomes /tmp/x/sys/devices.
    if (link.rfind("ROOT", 0) == 0) link.replace(0, 4, dir.path());
    const std::string entry = dir.path() + "/sys/class/usbmisc/lp0";
    EXPECT_EQ(link_of(entry + "/device"), link);
    EXPECT_EQ(exists(entry + "/uevent"), c.uevent);
    const std::string device = dir.path() + "/sys/devices/" + c.bus_folder + "/1-1";
    EXPECT_EQ(exists(device + "/idVendor"), !c.id_vendor.empty());
    EXPECT_EQ(read_file(device + "/idVendor"), c.id_vendor);
    // The order of the attributes is kept whatever is changed.
    EXPECT_EQ(read_file(device + "/serial"), "QV0001\n");
    EXPECT_TRUE(exists(dir.path() + "/dev/usb")) << "the node folder is there, the node is not";
    EXPECT_FALSE(exists(dir.path() + "/dev/usb/lp0"));
  }
}

// Two records share one root: the root, the skeleton and the first printer go into shared, the
// second printer alone into own. That lets the test remove one printer and check that the other
// still stands.
TEST(SysfsTree, WhatWasMadeIsTakenAwayAndNothingElse) {
  TempDir dir;
  const std::string root = dir.path() + "/a/root";
  SysfsEntries shared;
  SysfsEntries own;
  std::string error;
  ASSERT_TRUE(make_folders(root, &shared, &error)) << error;
  ASSERT_TRUE(make_sysfs_skeleton(root, &shared, &error)) << error;
  ASSERT_TRUE(add_sysfs_interface(root, usb_printer("1-2", 0), &shared, &error)) << error;
  ASSERT_TRUE(add_sysfs_interface(root, usb_printer("1-1", 1), &own, &error)) << error;

  // Its own folders must be new; with reuse allowed an existing folder is
  // used and the first file that is already there stops it.
  EXPECT_FALSE(add_sysfs_interface(root, usb_printer("1-1", 1), &own, &error));
  EXPECT_EQ(error, "cannot make directory " + root + "/sys/devices/usb1/1-1: File exists");
  // With reuse the existing 1-1 folder passes, and idVendor, the first file found there already,
  // is what stops the call.
  EXPECT_FALSE(add_sysfs_interface(root, usb_printer("1-1", 1), &own, &error, true));
  EXPECT_EQ(error, "cannot create " + root + "/sys/devices/usb1/1-1/idVendor: File exists");

  // The two failed calls were handed own too, yet one removal takes printer 1-1 away and leaves
  // lp0, which is recorded in shared.
  remove_sysfs_entries(own);
  EXPECT_TRUE(own.empty());
  EXPECT_FALSE(exists(root + "/sys/devices/usb1/1-1"));
  EXPECT_FALSE(exists(root + "/sys/class/usbmisc/lp1"));
  EXPECT_TRUE(exists(root + "/sys/class/usbmisc/lp0/uevent"));

  // A file someone else put in a folder keeps that folder; the folder the
  // root was made in stays, as it was there before.
  write_file(root + "/dev/usb/other", "");
  remove_sysfs_entries(shared);
  // sys is gone whole; dev stays only because usb in it still holds the other file.
  EXPECT_EQ(list_dir(root), std::vector<std::string>{"dev"});
  EXPECT_EQ(list_dir(root + "/dev"), std::vector<std::string>{"usb"});
  unlink((root + "/dev/usb/other").c_str());
  EXPECT_TRUE(exists(dir.path()));
}

TEST(SysfsTree, FoldersOnTheWayThatAreNotFoldersAreReported) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  write_file(file, "");
  std::string error;
  SysfsEntries made;
  EXPECT_FALSE(make_folders(file, &made, &error));
  EXPECT_EQ(error, "not a directory: " + file);
  // The plain file is now a step on the way to the path, so the system's own error text is
  // expected in place of the first message.
  EXPECT_FALSE(make_folders(file + "/below", &made, &error));
  EXPECT_EQ(error, "cannot reach " + file + "/below: Not a directory");
  EXPECT_FALSE(add_sysfs_interface(file, usb_printer("1-1", 0), &made, &error));
  // One record went through three failed calls; a call that makes nothing must add nothing to it.
  EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace qv::sim
