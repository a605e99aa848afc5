// The devices the enumeration lists after the printer driver's nodes: those on
// the bus whose printer interface no kernel driver holds, over a fake sysfs
// tree laid out as the kernel lays out /sys/bus/usb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/linux/linux_test_support.h"

namespace qv::os::testing {
namespace {

// One USB device on bus 1 as /sys/bus/usb/devices shows it.
struct BusDevice {
  std::string port = "1-1";
  std::string vendor = "0525\n";
  std::string product = "a701\n";
  std::string serial = "QV0001\n";
  std::string busnum = "1\n";
  std::string devnum = "2\n";
  std::string interface_class = "07\n";
  std::string device_driver = "usb";  // empty: none
  std::string interface_driver;       // empty: none
};

class RawUsbEnumeration : public ::testing::Test {
 protected:
  FakeDeviceRoot tree;

  std::unique_ptr<Backend> backend(const RawUsbDevice& raw = usb::kRawUsbDevice) const {
    return make_native_backend({kPrinterClass, usb::kPipeName, tree.root(), raw});
  }

  std::string bus_dir() const { return tree.root() + "/sys/devices/platform/dummy_hcd.0/usb1"; }

  static void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
  }

  void bind(const std::string& dir, const std::string& driver) const {
    if (driver.empty()) return;
    const std::string target = tree.root() + "/sys/bus/usb/drivers/" + driver;
    make_dirs(target);
    link(target, dir + "/driver");
  }

  void add(const BusDevice& d) const {
    const std::string device = bus_dir() + "/" + d.port;
    const std::string interface = device + "/" + d.port + ":1.0";
    make_dirs(interface);
    write_text(device + "/idVendor", d.vendor);
    write_text(device + "/idProduct", d.product);
    write_text(device + "/serial", d.serial);
    write_text(device + "/busnum", d.busnum);
    write_text(device + "/devnum", d.devnum);
    write_text(device + "/bNumInterfaces", " 1\n");
    write_text(interface + "/bInterfaceClass", d.interface_class);
    write_text(interface + "/bInterfaceNumber", "00\n");
    bind(device, d.device_driver);
    bind(interface, d.interface_driver);
    // The bus lists devices and interfaces alike, as links.
    const std::string devices = tree.root() + "/sys/bus/usb/devices";
    make_dirs(devices);
    link(device, devices + "/" + d.port);
    link(interface, devices + "/" + d.port + ":1.0");
  }

  void add_root_hub() const {
    make_dirs(bus_dir());
    write_text(bus_dir() + "/idVendor", "1d6b\n");
    write_text(bus_dir() + "/idProduct", "0002\n");
    write_text(bus_dir() + "/busnum", "1\n");
    write_text(bus_dir() + "/devnum", "1\n");
    make_dirs(tree.root() + "/sys/bus/usb/devices");
    link(bus_dir(), tree.root() + "/sys/bus/usb/devices/usb1");
  }
};

TEST_F(RawUsbEnumeration, ListsDevicesNoDriverHoldsAfterThePrinterNodes) {
  add_root_hub();
  BusDevice later;
  later.port = "1-2";
  later.serial = "QV0003\n";
  later.devnum = "12\n";
  add(later);
  BusDevice first;
  first.serial = "QV0002\n";
  add(first);
  FakeInterface printer;  // held by the printer driver: its node
  printer.serial = "QV0001\n";
  printer.port = "1-3";  // a port of its own, as on a real bus
  tree.add(printer);

  const auto os = backend();
  const std::vector<std::string> paths = enumerate(*os);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       expected_path("vid_0525&pid_a701", "QV0001"),
                       expected_path("vid_0525&pid_a701", "QV0002"),
                       expected_path("vid_0525&pid_a701", "QV0003"),
                   }));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(os->interface_location(paths[0].c_str()), tree.node(printer));
  EXPECT_EQ(os->interface_location(paths[1].c_str()), tree.root() + "/dev/bus/usb/001/002");
  EXPECT_EQ(os->interface_location(paths[2].c_str()), tree.root() + "/dev/bus/usb/001/012");
}

// Twins are told apart across both kinds of listing: the printer driver's
// nodes and the devices reached raw are attached devices alike.
TEST_F(RawUsbEnumeration, TwinsAcrossPrinterNodesAndRawDevicesGoByTheirPorts) {
  // The printer driver's devices take ports 1-3 on; the raw ones 1-1, 1-2.
  struct Case {
    const char* what;
    std::vector<const char*> printer_serials;  // null: no serial
    std::vector<const char*> raw_serials;
    std::vector<std::string> ids;  // printer nodes first, then raw by address
  };
  const Case cases[] = {
      {"a printer node and a raw device share a serial",
       {"QV1"},
       {"qv1", "QV2"},
       {"1-3", "1-1", "QV2"}},
      {"two raw devices share a serial", {"QV9"}, {"QV1", "QV1"}, {"QV9", "1-1", "1-2"}},
      {"a raw device's serial is a printer node's port", {nullptr}, {"1-3"}, {"1-3", "1-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(tree.root() + "/sys");
    make_dirs(tree.class_dir());
    std::vector<std::string> nodes;
    for (std::size_t n = 0; n < c.printer_serials.size(); ++n) {
      FakeInterface printer;
      printer.lp_name = "lp" + std::to_string(n);
      printer.port = "1-" + std::to_string(3 + n);
      printer.has_serial = c.printer_serials[n] != nullptr;
      if (printer.has_serial) printer.serial = std::string(c.printer_serials[n]) + "\n";
      tree.add(printer);
      nodes.push_back(tree.node(printer));
    }
    for (std::size_t n = 0; n < c.raw_serials.size(); ++n) {
      BusDevice raw;
      raw.port = "1-" + std::to_string(1 + n);
      raw.serial = std::string(c.raw_serials[n]) + "\n";
      raw.devnum = std::to_string(2 + n) + "\n";
      add(raw);
      nodes.push_back(tree.root() + "/dev/bus/usb/001/00" + std::to_string(2 + n));
    }
    std::vector<std::string> expected;
    for (const std::string& id : c.ids) expected.push_back(expected_path("vid_0525&pid_a701", id));

    const auto os = backend();
    const std::vector<std::string> paths = enumerate(*os);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    for (std::size_t n = 0; n < paths.size() && n < nodes.size(); ++n) {
      EXPECT_EQ(os->interface_location(paths[n].c_str()), nodes[n]) << paths[n];
    }
  }
}

// The plug names one attachment: the printer driver letting go of a device
// (its node moves from lpN to usbfs) keeps it, plugging it in again does not.
TEST_F(RawUsbEnumeration, ThePlugOutlivesADriverChangeButNotAReplug) {
  BusDevice d;
  d.serial = "QV0007\n";
  d.busnum = "3\n";
  d.devnum = "17\n";
  d.interface_driver = "usblp";
  add(d);
  // The printer driver's node for it, as usblp makes it.
  const std::string interface = bus_dir() + "/1-1/1-1:1.0";
  const std::string entry = tree.class_dir() + "/lp0";
  make_dirs(entry);
  link(interface, entry + "/device");
  write_text(entry + "/uevent", "MAJOR=180\nMINOR=0\nDEVNAME=usb/lp0\n");

  const auto os = backend();
  const std::string path = expected_path("vid_0525&pid_a701", "QV0007");
  ASSERT_EQ(enumerate(*os), std::vector<std::string>{path});
  EXPECT_EQ(os->interface_location(path.c_str()), tree.root() + "/dev/usb/lp0");
  const std::string first_plug = plug_of("3:17", bus_dir() + "/1-1");
  InterfaceOrigin origin = os->interface_origin(path.c_str());
  EXPECT_EQ(origin.serial, "QV0007");
  EXPECT_EQ(origin.plug, first_plug);

  // Unbound: the node goes, the device is reached raw, the same plug.
  remove_tree(entry);
  ASSERT_EQ(unlink((interface + "/driver").c_str()), 0);
  ASSERT_EQ(enumerate(*os), std::vector<std::string>{path});
  EXPECT_EQ(os->interface_location(path.c_str()), tree.root() + "/dev/bus/usb/003/017");
  origin = os->interface_origin(path.c_str());
  EXPECT_EQ(origin.serial, "QV0007");
  EXPECT_EQ(origin.plug, first_plug);

  // Plugged in again on the same port: the kernel gives it a new address
  // and a directory of its own.
  remove_tree(tree.root() + "/sys/bus/usb/devices");
  remove_tree(bus_dir() + "/1-1");
  d.devnum = "18\n";
  d.interface_driver.clear();
  add(d);
  ASSERT_EQ(enumerate(*os), std::vector<std::string>{path});
  const std::string second_plug = os->interface_origin(path.c_str()).plug;
  EXPECT_EQ(second_plug, plug_of("3:18", bus_dir() + "/1-1"));

  // Again, and this time the numbering started over (a controller that
  // registered again): the same bus and address as the first plug, and
  // still another plug, as a watch must see it.
  remove_tree(tree.root() + "/sys/bus/usb/devices");
  remove_tree(bus_dir() + "/1-1");
  d.devnum = "17\n";
  add(d);
  ASSERT_EQ(enumerate(*os), std::vector<std::string>{path});
  const std::string third_plug = os->interface_origin(path.c_str()).plug;
  EXPECT_EQ(third_plug, plug_of("3:17", bus_dir() + "/1-1"));
  EXPECT_NE(third_plug, first_plug);
  EXPECT_NE(third_plug, second_plug);
}

// The kernel's own `uevent` of a USB device names vendor, product, bus,
// address and driver in one read; what it holds is what counts, and the
// separate attributes stand in for what a tree's uevent lacks.
TEST_F(RawUsbEnumeration, ADevicesUeventTellsItsIdsPlugAndDriver) {
  struct Case {
    const char* what;
    const char* uevent;
    bool listed;
    const char* node;  // below dev/bus/usb
    const char* plug;  // bus:address
  };
  const Case cases[] = {
      {"what the kernel writes",
       "MAJOR=189\nMINOR=4\nDEVNAME=bus/usb/003/021\nDEVTYPE=usb_device\nDRIVER=usb\n"
       "PRODUCT=525/a701/499\nTYPE=0/0/0\nBUSNUM=003\nDEVNUM=021\n",
       true, "003/021", "3:21"},
      {"another product, whatever the attributes say",
       "DRIVER=usb\nPRODUCT=525/a4a8/499\nBUSNUM=003\nDEVNUM=021\n", false, "", ""},
      {"held as a whole by another driver",
       "DRIVER=usbip-host\nPRODUCT=525/a701/499\nBUSNUM=003\nDEVNUM=021\n", false, "", ""},
      {"no numbers in it: the attributes", "DRIVER=usb\nPRODUCT=525/a701/499\n", true, "001/002",
       "1:2"},
      {"no product in it: the attributes", "DRIVER=usb\nBUSNUM=003\nDEVNUM=021\n", true, "003/021",
       "3:21"},
      {"a garbled product: the attributes", "PRODUCT=52x/a701\nBUSNUM=3\nDEVNUM=21\n", true,
       "003/021", "3:21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(tree.root() + "/sys/bus/usb/devices");
    remove_tree(bus_dir() + "/1-1");
    BusDevice d;
    d.device_driver.clear();  // the uevent says
    add(d);
    write_text(bus_dir() + "/1-1/uevent", c.uevent);
    const auto os = backend();
    const std::vector<std::string> paths = enumerate(*os);
    ASSERT_EQ(paths.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(os->interface_location(paths[0].c_str()), tree.root() + "/dev/bus/usb/" + c.node);
    EXPECT_EQ(os->interface_origin(paths[0].c_str()).plug, plug_of(c.plug, bus_dir() + "/1-1"));
  }
}

TEST_F(RawUsbEnumeration, ListsOnlyTheWantedDeviceWhereNoKernelDriverHoldsIt) {
  struct Case {
    const char* what;
    BusDevice device;
    bool listed;
  };
  std::vector<Case> cases;
  cases.push_back({"no driver on the interface", BusDevice{}, true});
  {
    BusDevice d;
    d.interface_driver = "usbfs";
    cases.push_back({"another program's claim through usbfs: listed, busy when opened", d, true});
  }
  {
    BusDevice d;
    d.device_driver.clear();
    cases.push_back({"no driver on the device either", d, true});
  }
  {
    BusDevice d;
    d.interface_driver = "usblp";
    cases.push_back({"the printer driver holds it", d, false});
  }
  {
    BusDevice d;
    d.device_driver = "usbip-host";
    cases.push_back({"exported over USB/IP", d, false});
  }
  {
    BusDevice d;
    d.vendor = "04b8\n";
    cases.push_back({"another vendor", d, false});
  }
  {
    BusDevice d;
    d.product = "a702\n";
    cases.push_back({"another product", d, false});
  }
  {
    BusDevice d;
    d.interface_class = "ff\n";
    cases.push_back({"no printer interface", d, false});
  }
  {
    BusDevice d;
    d.devnum = "";
    cases.push_back({"no device number (going away)", d, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(tree.root() + "/sys/bus");
    remove_tree(tree.root() + "/sys/devices");
    add(c.device);
    EXPECT_EQ(enumerate(*backend()).size(), c.listed ? 1u : 0u);
  }
}

TEST_F(RawUsbEnumeration, OnlyABackendToldOfTheDeviceLooksOnTheBus) {
  add(BusDevice{});
  EXPECT_EQ(enumerate(*backend()).size(), 1u);
  EXPECT_TRUE(enumerate(*backend(RawUsbDevice{})).empty());
}

TEST_F(RawUsbEnumeration, ANodeThatIsNoUsbDeviceFailsToOpenAndNothingElse) {
  BusDevice d;
  add(d);
  const auto os = backend();
  const std::vector<std::string> paths = enumerate(*os);
  ASSERT_EQ(paths.size(), 1u);
  const std::string pipe = paths[0] + "\\" + usb::kPipeName;

  // No node at all: gone, as after an unplug.
  os->set_last_error(kErrorSuccess);
  EXPECT_EQ(os->create_file(pipe.c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting,
                            kFlagOverlapped),
            kInvalidHandle);
  EXPECT_EQ(os->last_error(), kErrorFileNotFound);

  // A plain file where the node should be: libusb cannot take it for a
  // device, and the open says so without leaving anything behind.
  make_dirs(tree.root() + "/dev/bus/usb/001");
  write_text(tree.root() + "/dev/bus/usb/001/002", "");
  os->set_last_error(kErrorSuccess);
  EXPECT_EQ(os->create_file(paths[0].c_str(), kGenericRead | kGenericWrite,
                            kShareRead | kShareWrite, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_NE(os->last_error(), kErrorSuccess);
}

}  // namespace
}  // namespace qv::os::testing
