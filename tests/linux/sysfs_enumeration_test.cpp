// Device-interface enumeration over a fake sysfs tree.
#include "platform/linux/sysfs_enumeration.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/files.h"
#include "platform/os.h"
#include "tests/linux/linux_test_support.h"

namespace qv::os::testing {
namespace {

// Each test gets a fresh tree and a backend rooted in it. Tests fill the tree after the backend
// exists, which works because the sysfs entries are read when a set is asked for, not when the
// backend is made.
class DeviceEnumeration : public ::testing::Test {
 protected:
  // Declaration order matters: `made` takes its root from `tree`, and `os` refers to what `made`
  // owns. Destruction runs the other way, so the backend goes before its directory does.
  FakeDeviceRoot tree;
  std::unique_ptr<Backend> made = tree.make_backend();
  Backend& os = *made;
};

// The nodes are added as 10, 2, 0, so neither creation order nor text order (lp0, lp10, lp2) gives
// the expected 0, 2, 10.
TEST_F(DeviceEnumeration, ListsNodesInMinorNumberOrderAndSkipsOtherNames) {
  for (const char* name : {"lp10", "lp2", "lp0"}) {
    FakeInterface i;
    i.lp_name = name;
    // `name + 2` steps over "lp": "lp10" gives port "1-10" and serial "S10".
    i.port = std::string("1-") + (name + 2);
    i.serial = std::string("S") + (name + 2) + "\n";
    tree.add(i);
  }
  // Not usblp nodes, though they sit in the same class directory.
  make_dirs(tree.class_dir() + "/lpx");
  make_dirs(tree.class_dir() + "/lp");
  make_dirs(tree.class_dir() + "/hiddev0");

  EXPECT_EQ(enumerate(os), (std::vector<std::string>{
                               expected_path("vid_0525&pid_a701", "S0"),
                               expected_path("vid_0525&pid_a701", "S2"),
                               expected_path("vid_0525&pid_a701", "S10"),
                           }));
}

// Each case changes a few attributes of the default interface and is listed alone in a tree of its
// own, so the cases can reuse lp0 and port 1-2 without becoming twins of one another.
TEST_F(DeviceEnumeration, NamesEachInterfaceLikeTheWindowsDriver) {
  struct Case {
    const char* what;
    FakeInterface interface;
    std::string path;
  };
  std::vector<Case> cases;
  {
    FakeInterface i;
    i.vendor = "04B8\n";  // sysfs writes lower case; upper case is read as well
    // Without the usual trailing newline, which the parser must not depend on.
    i.product = "0005";
    i.serial = "X1\n";
    cases.push_back({"hex ids lower-cased", i, expected_path("vid_04b8&pid_0005", "X1")});
  }
  {
    FakeInterface i;
    // More than one interface on the device is what brings in the "&mi_" part. Its two digits come
    // from bInterfaceNumber, here 01, and the padding blank before the count has to be tolerated.
    i.num_interfaces = " 2\n";
    i.interface_number = "01\n";
    i.serial = "MULTI\n";
    cases.push_back({"composite device", i, expected_path("vid_0525&pid_a701&mi_01", "MULTI")});
  }
  {
    FakeInterface i;
    i.has_serial = false;
    i.port = "1-2.3";
    cases.push_back({"no serial: the port", i, expected_path("vid_0525&pid_a701", "1-2.3")});
  }
  {
    FakeInterface i;
    // Seven bytes become one underscore each: '#', the blank, the backslash, the comma, 0x7f, and
    // both bytes of the UTF-8 letter, hence three in a row after E. '!' and '~' are kept. A '#'
    // left in place would look like the separator between the parts of the path.
    i.serial = "A#B C\\D,E\x7f\xc3\xa9!~\n";
    cases.push_back({"odd characters", i, expected_path("vid_0525&pid_a701", "A_B_C_D_E___!~")});
  }
  {
    FakeInterface i;
    // The device link may be absolute as well as relative, and an entry without a uevent file must
    // still be listed.
    i.absolute_link = true;
    i.write_uevent = false;
    i.serial = "ABS\n";
    cases.push_back({"absolute link", i, expected_path("vid_0525&pid_a701", "ABS")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeviceRoot own;
    own.add(c.interface);
    // The temporary backend lives until the end of the full expression, so it outlasts the
    // enumeration.
    EXPECT_EQ(enumerate(*own.make_backend()), std::vector<std::string>{c.path});
  }
}

// Stock fresh from production may share a serial or have none. Such devices
// go by their ports, so every path listed leads to a device of its own.
TEST_F(DeviceEnumeration, TwinsAndDevicesWithoutSerialGoByTheirPorts) {
  // A device on `port` with `serial` (null: no serial attribute), and the
  // instance id its path must carry.
  struct Device {
    const char* port;
    const char* serial;
    const char* id;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;
  };
  // The last case needs the rule applied repeatedly. The device on 1-3 has no serial and takes the
  // id "1-3", which is the first device's serial, so that one falls back to "1-2". This in turn is
  // the third device's serial, so the third ends up as "1-4". A single pass over the serials would
  // leave two equal paths.
  const Case cases[] = {
      {"two share a serial, a third keeps its own",
       {{"1-2", "QV1", "1-2"}, {"1-3", "QV1", "1-3"}, {"1-4", "QV2", "QV2"}}},
      {"serials differing only in case", {{"1-2", "qv1", "1-2"}, {"1-3", "QV1", "1-3"}}},
      {"serials the same once made an instance id", {{"1-2", "A#B", "1-2"}, {"1-3", "A,B", "1-3"}}},
      {"no serial, or an empty one",
       {{"1-2", nullptr, "1-2"}, {"1-3", "", "1-3"}, {"1-4", "QV1", "QV1"}}},
      {"unique serials untouched",
       {{"1-2", "QV1", "QV1"}, {"1-3", "QV10", "QV10"}, {"2-1.4", "qv2", "qv2"}}},
      {"a port id equal to another device's serial, over and over",
       {{"1-2", "1-3", "1-2"}, {"1-3", nullptr, "1-3"}, {"1-4", "1-2", "1-4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeviceRoot own;
    std::vector<std::string> expected;
    std::vector<std::string> nodes;
    for (std::size_t n = 0; n < c.devices.size(); ++n) {
      const Device& d = c.devices[n];
      FakeInterface i;
      // Nodes are numbered in table order, and the backend lists by that number, so `expected`,
      // `nodes` and `c.devices` share one index with the listed paths.
      i.lp_name = "lp" + std::to_string(n);
      i.port = d.port;
      // Null leaves the attribute out, while "" writes a file holding just a newline. Both must
      // lead to the port.
      i.has_serial = d.serial != nullptr;
      if (i.has_serial) i.serial = std::string(d.serial) + "\n";
      own.add(i);
      expected.push_back(expected_path("vid_0525&pid_a701", d.id));
      nodes.push_back(own.node(i));
    }
    const std::unique_ptr<Backend> b = own.make_backend();
    const std::vector<std::string> paths = enumerate(*b);
    EXPECT_EQ(paths, expected);
    // Checks distinctness apart from the table, so a slip in the expected ids cannot hide two
    // devices under one path.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    // Bounded by both sizes because the EXPECT above does not stop the test when the counts
    // differ.
    for (std::size_t n = 0; n < paths.size() && n < nodes.size(); ++n) {
      EXPECT_EQ(b->interface_location(paths[n].c_str()), nodes[n]) << paths[n];
      const char* serial = c.devices[n].serial;
      // The origin gives the serial as the device has it, even where the path carries the port:
      // "A#B" on port 1-2 is listed under "1-2" but still reports "A#B".
      EXPECT_EQ(b->interface_origin(paths[n].c_str()).serial, serial != nullptr ? serial : "");
    }
  }
}

// The vendor and product ids already keep the two paths apart, so an equal serial alone must not
// push either device to its port.
TEST_F(DeviceEnumeration, AnotherMakersPrinterWithTheSameSerialIsNoTwin) {
  FakeInterface ours;
  ours.port = "1-2";
  ours.serial = "QV1\n";
  tree.add(ours);
  FakeInterface theirs;
  theirs.lp_name = "lp1";
  theirs.port = "1-3";
  theirs.vendor = "04b8\n";
  theirs.product = "0005\n";
  theirs.serial = "QV1\n";
  tree.add(theirs);
  EXPECT_EQ(enumerate(os), (std::vector<std::string>{expected_path("vid_0525&pid_a701", "QV1"),
                                                     expected_path("vid_04b8&pid_0005", "QV1")}));
}

// A serial seen twice counts as a twin only when it comes from two devices. Two interfaces below
// one device folder share its serial by nature and differ by their "mi_" part.
TEST_F(DeviceEnumeration, InterfacesOfOneDeviceAreNoTwins) {
  FakeInterface first;
  first.port = "1-2";
  first.serial = "QV1\n";
  first.num_interfaces = " 2\n";
  tree.add(first);
  FakeInterface second = first;
  second.lp_name = "lp1";
  second.interface_number = "01\n";
  // Makes add() write no device attributes, since the folder on port 1-2 already has them from
  // `first`. Only the interface folder 1-2:1.1 and the lp1 entry are new.
  second.same_device = true;
  tree.add(second);
  EXPECT_EQ(enumerate(os), (std::vector<std::string>{
                               expected_path("vid_0525&pid_a701&mi_00", "QV1"),
                               expected_path("vid_0525&pid_a701&mi_01", "QV1"),
                           }));

  // A twin of the device: then both its interfaces go by its port.
  FakeInterface twin;
  twin.lp_name = "lp2";
  twin.port = "1-3";
  twin.serial = "QV1\n";
  tree.add(twin);
  // The ids are worked out afresh on every enumeration, so the first device's paths change from
  // its serial to its port once the twin appears. The twin has a single interface and therefore no
  // "mi_" part.
  const std::vector<std::string> paths = enumerate(os);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       expected_path("vid_0525&pid_a701&mi_00", "1-2"),
                       expected_path("vid_0525&pid_a701&mi_01", "1-2"),
                       expected_path("vid_0525&pid_a701", "1-3"),
                   }));
  // Stops the test here on a wrong count, because the lines below index into `paths`.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(os.interface_location(paths[1].c_str()), tree.node(second));
  EXPECT_EQ(os.interface_location(paths[2].c_str()), tree.node(twin));
}

TEST_F(DeviceEnumeration, OriginTellsTheSerialAndPlugBehindEachPath) {
  FakeInterface a;
  a.port = "1-2";
  a.serial = "TWIN\n";
  a.busnum = "3\n";
  a.devnum = "7\n";
  tree.add(a);
  FakeInterface b = a;
  b.lp_name = "lp1";
  b.port = "1-3";
  b.devnum = "12\n";
  tree.add(b);
  FakeInterface odd;  // the serial as the device reports it
  odd.lp_name = "lp2";
  odd.port = "1-4";
  odd.serial = "A B#C\n";
  odd.busnum = "4\n";
  odd.devnum = "9\n";
  tree.add(odd);
  FakeInterface half;  // a device whose address cannot be read: half there
  half.lp_name = "lp3";
  half.port = "1-5";
  half.serial = "HALF\n";
  half.devnum = "x\n";
  tree.add(half);

  const std::vector<std::string> paths = enumerate(os);
  ASSERT_EQ(paths, (std::vector<std::string>{
                       expected_path("vid_0525&pid_a701", "1-2"),
                       expected_path("vid_0525&pid_a701", "1-3"),
                       expected_path("vid_0525&pid_a701", "A_B_C"),
                   }));
  struct Expected {
    std::string serial;
    std::string plug;
  };
  const Expected expected[] = {{"TWIN", plug_of("3:7", tree.device_dir(a))},
                               {"TWIN", plug_of("3:12", tree.device_dir(b))},
                               {"A B#C", plug_of("4:9", tree.device_dir(odd))}};
  for (std::size_t n = 0; n < paths.size(); ++n) {
    std::string shouted = paths[n];
    for (char& c : shouted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string& path : {paths[n], shouted}) {
      const InterfaceOrigin origin = os.interface_origin(path.c_str());
      EXPECT_EQ(origin.serial, expected[n].serial) << path;
      EXPECT_EQ(origin.plug, expected[n].plug) << path;
    }
  }

  // Nothing behind a path not listed, or one the last enumeration forgot.
  EXPECT_EQ(os.interface_origin("\\\\?\\usb#vid_dead&pid_beef#none#{x}").plug, "");
  EXPECT_EQ(os.interface_origin(nullptr).serial, "");
  remove_tree(tree.class_dir() + "/lp0");
  enumerate(os);
  EXPECT_EQ(os.interface_origin(paths[0].c_str()).serial, "");
  EXPECT_EQ(os.interface_origin(paths[0].c_str()).plug, "");
}

// Every entry but the last is unusable in its own way. The good one has the highest number, so it
// is reached only if no earlier entry ends the walk.
TEST_F(DeviceEnumeration, SkipsIncompleteEntriesAndGoesOn) {
  FakeInterface broken;
  broken.lp_name = "lp0";
  broken.port = "1-1";
  tree.add(broken);
  remove_tree(tree.interface_dir(broken));  // the link now points nowhere

  FakeInterface no_vendor;
  no_vendor.lp_name = "lp1";
  no_vendor.port = "1-2";
  // An empty string makes add() leave idVendor out, so this is a missing attribute and not a blank
  // one.
  no_vendor.vendor = "";
  tree.add(no_vendor);

  FakeInterface bad_product;
  bad_product.lp_name = "lp2";
  bad_product.port = "1-3";
  // Present but not hexadecimal.
  bad_product.product = "zz\n";
  tree.add(bad_product);

  make_dirs(tree.class_dir() + "/lp3");  // no device link at all

  FakeInterface into_a_file;
  into_a_file.lp_name = "lp5";
  into_a_file.port = "1-5";
  tree.add(into_a_file);
  const std::string link = tree.class_dir() + "/lp5/device";
  // The link made by add() has to go first, because symlink fails on a name that exists. The new
  // one resolves, but to a plain file, so nothing can be read below it.
  unlink(link.c_str());
  symlink((tree.device_dir(into_a_file) + "/idVendor").c_str(), link.c_str());

  FakeInterface good;
  good.lp_name = "lp6";
  good.port = "1-6";
  good.serial = "GOOD\n";
  tree.add(good);

  EXPECT_EQ(enumerate(os), std::vector<std::string>{expected_path("vid_0525&pid_a701", "GOOD")});
}

// Having no printers is not an error. Even with no usbmisc directory at all, the set is a valid
// handle, and the end shows up at the first index, just as it does after the last item of a filled
// set.
TEST_F(DeviceEnumeration, NoDevicesReportsNoMoreItemsAtIndexZero) {
  FakeDeviceRoot without_class_dir;
  remove_tree(without_class_dir.class_dir());
  for (const FakeDeviceRoot* root : {&tree, &without_class_dir}) {
    const std::unique_ptr<Backend> looking_there = root->make_backend();
    Backend& b = *looking_there;
    const Handle set = b.get_class_devs(kPrinterClass, kDigcfPresent | kDigcfDeviceInterface);
    ASSERT_TRUE(is_valid(set));
    DeviceInterfaceData data;
    EXPECT_FALSE(b.enum_device_interfaces(set, kPrinterClass, 0, &data));
    EXPECT_EQ(b.last_error(), kErrorNoMoreItems);
    EXPECT_TRUE(b.destroy_device_info_list(set));
  }
}

TEST_F(DeviceEnumeration, OnlyThePrinterClassListsAnything) {
  tree.add(FakeInterface{});
  Guid other = kPrinterClass;
  // Flips one bit in the last byte, so a comparison that stops short of the full GUID would still
  // match.
  other.data4[7] ^= 1;
  EXPECT_TRUE(enumerate(os, other).empty());

  // An interface asked for with another class than the set's is not there.
  const Handle set = os.get_class_devs(kPrinterClass, kDigcfPresent | kDigcfDeviceInterface);
  DeviceInterfaceData data;
  EXPECT_TRUE(os.enum_device_interfaces(set, kPrinterClass, 0, &data));
  EXPECT_FALSE(os.enum_device_interfaces(set, other, 0, &data));
  EXPECT_EQ(os.last_error(), kErrorNoMoreItems);
  EXPECT_FALSE(os.enum_device_interfaces(set, kPrinterClass, 1, &data));
  EXPECT_EQ(os.last_error(), kErrorNoMoreItems);
  os.destroy_device_info_list(set);
}

// The caller asks twice: first with no buffer to learn the size, then with a buffer whose `size`
// field holds the fixed part of the structure. The steps below break one rule at a time and check
// the error for each.
TEST_F(DeviceEnumeration, DetailFollowsTheSizeProtocol) {
  tree.add(FakeInterface{});
  const std::string path = expected_path("vid_0525&pid_a701", "SIM0001");
  const Handle set = os.get_class_devs(kPrinterClass, kDigcfPresent | kDigcfDeviceInterface);
  DeviceInterfaceData data;
  ASSERT_TRUE(os.enum_device_interfaces(set, kPrinterClass, 0, &data));

  std::uint32_t needed = 0;
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, nullptr, 0, &needed));
  EXPECT_EQ(os.last_error(), kErrorInsufficientBuffer);
  // The size covers everything before the path, the path itself and its terminating zero.
  EXPECT_EQ(needed, offsetof(DeviceInterfaceDetail, device_path) + path.size() + 1);

  // 64-bit words give the structure suitable alignment. Dividing by 8 and adding 2 rounds up with
  // room to spare: 100 bytes would give 14 words, or 112 bytes.
  std::vector<std::uint64_t> storage(needed / 8 + 2);
  auto* detail = reinterpret_cast<DeviceInterfaceDetail*>(storage.data());

  detail->size = needed;  // the whole buffer, not the fixed part: refused as on Windows
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, detail, needed, nullptr));
  EXPECT_EQ(os.last_error(), kErrorInvalidParameter);

  detail->size = sizeof(DeviceInterfaceDetail);
  std::uint32_t again = 0;
  // One byte short is refused too, and the full size is reported again so that the caller can
  // retry.
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, detail, needed - 1, &again));
  EXPECT_EQ(os.last_error(), kErrorInsufficientBuffer);
  EXPECT_EQ(again, needed);

  ASSERT_TRUE(os.get_device_interface_detail(set, &data, detail, needed, nullptr));
  EXPECT_EQ(std::string(detail->device_path), path);
  EXPECT_EQ(path.compare(0, 4, "\\\\?\\"), 0);  // two backslashes, '?', one backslash

  DeviceInterfaceData foreign;  // never filled by enumeration
  EXPECT_FALSE(os.get_device_interface_detail(set, &foreign, detail, needed, nullptr));
  EXPECT_EQ(os.last_error(), kErrorInvalidParameter);

  EXPECT_TRUE(os.destroy_device_info_list(set));
  // The first call ended the handle's life, so a second one reports an invalid handle.
  EXPECT_FALSE(os.destroy_device_info_list(set));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
}

// A set keeps what was there when it was taken. Later additions show up only in a new set, and
// what one backend has found stays unknown to another.
TEST_F(DeviceEnumeration, SetIsASnapshotAndEachBackendLooksInItsOwnTree) {
  tree.add(FakeInterface{});
  const Handle set = os.get_class_devs(kPrinterClass, kDigcfPresent | kDigcfDeviceInterface);

  FakeDeviceRoot elsewhere;
  FakeInterface two;
  two.serial = "OTHER\n";
  elsewhere.add(two);
  FakeInterface three = two;
  three.lp_name = "lp1";
  three.port = "1-3";
  three.serial = "THIRD\n";
  elsewhere.add(three);
  tree.add(three);  // after the set was taken

  DeviceInterfaceData data;
  EXPECT_TRUE(os.enum_device_interfaces(set, kPrinterClass, 0, &data));
  // lp1 is in the tree by now, yet the older set still ends after one item.
  EXPECT_FALSE(os.enum_device_interfaces(set, kPrinterClass, 1, &data));
  os.destroy_device_info_list(set);

  EXPECT_EQ(enumerate(os), (std::vector<std::string>{
                               expected_path("vid_0525&pid_a701", "SIM0001"),
                               expected_path("vid_0525&pid_a701", "THIRD"),
                           }));
  const std::unique_ptr<Backend> other = elsewhere.make_backend();
  EXPECT_EQ(enumerate(*other), (std::vector<std::string>{
                                   expected_path("vid_0525&pid_a701", "OTHER"),
                                   expected_path("vid_0525&pid_a701", "THIRD"),
                               }));
  // Neither backend opens what only the other one found.
  const std::string only_elsewhere = expected_path("vid_0525&pid_a701", "OTHER");
  EXPECT_EQ(os.interface_location(only_elsewhere.c_str()), "");
  // Both trees have an lp0, so the answer must carry the root of the backend that was asked.
  EXPECT_EQ(other->interface_location(only_elsewhere.c_str()), elsewhere.node(two));
}

// Each thread opens what its own last enumeration found: one device's
// thread is never led by what another thread's enumeration saw meanwhile
// (a tree of another moment, another device chosen).
TEST_F(DeviceEnumeration, EachThreadLooksPathsUpInItsOwnEnumeration) {
  FakeInterface first;
  first.serial = "FIRST\n";
  tree.add(first);
  const std::string first_path = expected_path("vid_0525&pid_a701", "FIRST");
  FakeInterface second;
  second.lp_name = "lp1";
  second.port = "1-3";
  second.serial = "SECOND\n";
  const std::string second_path = expected_path("vid_0525&pid_a701", "SECOND");

  // One thread enumerates and then waits while the tree changes and a
  // second thread enumerates the tree as it is then.
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  const auto wait_for = [&](int wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step >= wanted; });
  };
  const auto go_to = [&](int next) {
    std::lock_guard<std::mutex> lock(mutex);
    step = next;
    changed.notify_all();
  };
  std::vector<std::string> seen_first;
  std::string first_node_later;
  std::string second_node_in_first;
  std::thread one([&] {
    seen_first = enumerate(os);
    go_to(1);
    wait_for(2);
    first_node_later = os.interface_location(first_path.c_str());
    second_node_in_first = os.interface_location(second_path.c_str());
  });
  wait_for(1);
  remove_tree(tree.class_dir() + "/lp0");
  tree.add(second);
  std::vector<std::string> seen_second;
  std::string first_node_in_second;
  std::string second_node;
  std::thread two([&] {
    seen_second = enumerate(os);
    first_node_in_second = os.interface_location(first_path.c_str());
    second_node = os.interface_location(second_path.c_str());
  });
  two.join();
  go_to(2);
  one.join();

  EXPECT_EQ(seen_first, std::vector<std::string>{first_path});
  EXPECT_EQ(seen_second, std::vector<std::string>{second_path});
  EXPECT_EQ(first_node_later, tree.node(first));
  EXPECT_EQ(second_node_in_first, "");
  EXPECT_EQ(first_node_in_second, "");
  EXPECT_EQ(second_node, tree.node(second));
  // A thread that enumerated nothing finds nothing, whatever others found.
  EXPECT_EQ(os.interface_location(second_path.c_str()), "");
}

// Threads enumerating at once, each its own backend's tree, each only ever
// sees its own device behind its paths.
TEST_F(DeviceEnumeration, ThreadsEnumeratingAtOnceKeepTheirOwnViews) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  FakeInterface shared;
  shared.serial = "SHARED\n";
  tree.add(shared);
  FakeDeviceRoot elsewhere;
  FakeInterface other = shared;
  other.port = "2-7";
  elsewhere.add(other);
  const std::unique_ptr<Backend> other_backend = elsewhere.make_backend();
  const std::string path = expected_path("vid_0525&pid_a701", "SHARED");
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Backend& mine = t % 2 == 0 ? os : *other_backend;
      const std::string node = t % 2 == 0 ? tree.node(shared) : elsewhere.node(other);
      for (int round = 0; round < kRounds; ++round) {
        enumerate(mine);
        if (mine.interface_location(path.c_str()) != node) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(DeviceEnumeration, InterfaceAndPipePathsLeadToTheNodeWhileItIsThere) {
  FakeInterface i;
  i.lp_name = "lp3";
  // A real file is needed here because the test goes on to open the node, not just to look up its
  // name.
  tree.add_with_file_node(i);
  const std::vector<std::string> paths = enumerate(os);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(os.interface_location(paths[0].c_str()), tree.node(i));
  EXPECT_EQ(os.interface_location((paths[0] + "\\PIPE01").c_str()), tree.node(i));
  std::string shouted = paths[0];
  for (char& c : shouted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(os.interface_location(shouted.c_str()), tree.node(i));
  EXPECT_EQ(os.interface_location("\\\\?\\usb#vid_dead&pid_beef#none#{x}"), "");

  for (const std::string& name : {paths[0], paths[0] + "\\PIPE01"}) {
    const Handle h = os.create_file(name.c_str(), kGenericRead | kGenericWrite,
                                    kShareRead | kShareWrite, kOpenExisting, 0);
    EXPECT_TRUE(is_valid(h)) << name;
    EXPECT_TRUE(os.close_handle(h));
  }

  // Unplugged: the next enumeration forgets the path, so neither it nor its
  // pipe path leads to the node any more, and nothing stays behind from it.
  remove_tree(tree.class_dir() + "/lp3");
  // The plain file in dev/usb is still there, since only the class entry was removed. The failures
  // below therefore come from the path being forgotten, not from a missing node.
  EXPECT_TRUE(enumerate(os).empty());
  for (const std::string& name : {paths[0], paths[0] + "\\PIPE01"}) {
    EXPECT_EQ(os.interface_location(name.c_str()), "") << name;
    const Handle h = os.create_file(name.c_str(), kGenericRead | kGenericWrite,
                                    kShareRead | kShareWrite, kOpenExisting, 0);
    EXPECT_FALSE(is_valid(h)) << name;
    EXPECT_EQ(os.last_error(), kErrorFileNotFound) << name;
  }
}

// Opening a printer node's pipe reads stale input away until the node has
// been quiet for ten of the device's bus frames, and at least 2.5 ms: the
// frame comes from the device's `speed` attribute, and a full-speed frame
// stands in for a speed that is missing or not a USB speed.
TEST(StaleInputQuietPeriod, TenBusFramesOfTheDevicesSpeedAtLeastAFloor) {
  struct Case {
    const char* speed;  // null: no attribute
    std::uint32_t quiet_us;
  };
  // Full and low speed have 1 ms frames, so ten make 10000 us. At 480 Mb/s a microframe is 125 us
  // and ten make 1250 us, which the floor raises to 2500. "100" and "480.5" are numbers but no USB
  // speeds, so they count as full speed.
  const Case cases[] = {
      {"12\n", 10000},  {"1.5\n", 10000}, {"480\n", 2500},   {"5000\n", 2500}, {"10000\n", 2500},
      {nullptr, 10000}, {"\n", 10000},    {"fast\n", 10000}, {"100\n", 10000}, {"480.5\n", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed != nullptr ? c.speed : "(no speed)");
    FakeDeviceRoot tree;
    FakeInterface i;
    // Null keeps `speed` empty, and add() then writes no file. "\n" does write one, with a blank
    // value.
    if (c.speed != nullptr) i.speed = c.speed;
    tree.add_with_file_node(i);
    linux_impl::SysfsInterfaces interfaces(kPrinterClass, usb::kPipeName, tree.root(), {});
    const Handle set =
        interfaces.get_class_devs(kPrinterClass, kDigcfPresent | kDigcfDeviceInterface);
    ASSERT_NE(set, kInvalidHandle);
    // The set can go before the lookup: the paths found are remembered by `interfaces`, not by the
    // set.
    linux_impl::destroy_device_info_list(set);

    const std::string pipe =
        expected_path("vid_0525&pid_a701", "SIM0001") + "\\" + std::string(usb::kPipeName);
    const linux_impl::InterfaceNode node = interfaces.device_node_for(pipe.c_str());
    EXPECT_EQ(node.node, tree.node(i));
    EXPECT_EQ(linux_impl::stale_input_quiet_us(node.bus_frame_us), c.quiet_us);
  }
}

TEST_F(DeviceEnumeration, AThousandInterfacesAllListedInOrder) {
  constexpr int kCount = 1000;
  for (int n = 0; n < kCount; ++n) {
    FakeInterface i;
    i.lp_name = "lp" + std::to_string(n);
    i.port = "1-" + std::to_string(n);
    i.serial = "N" + std::to_string(n) + "\n";
    // With no uevent to name the node, the locations checked below have to come from the lp name.
    i.write_uevent = false;
    tree.add(i);
  }
  const std::vector<std::string> paths = enumerate(os);
  ASSERT_EQ(paths.size(), static_cast<std::size_t>(kCount));
  // Steps of 111 sample ten entries from 0 to 999, both ends included. Text order would fail here,
  // as it puts lp10 before lp2.
  for (int n = 0; n < kCount; n += 111) {
    EXPECT_EQ(paths[n], expected_path("vid_0525&pid_a701", "N" + std::to_string(n)));
    EXPECT_EQ(os.interface_location(paths[n].c_str()),
              tree.root() + "/dev/usb/lp" + std::to_string(n));
  }
}

}  // namespace
}  // namespace qv::os::testing
