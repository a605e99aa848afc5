// The devices the enumeration lists after the printer driver's nodes: those on
// the bus whose printer interface no kernel driver holds, over a fake sysfs
// tree laid out as the kernel lays out /sys/bus/usb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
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
