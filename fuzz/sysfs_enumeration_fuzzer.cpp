// Device discovery over sysfs trees the input makes up: a few lpN entries
// whose links may be broken, loop or lead into files, whose attributes hold
// any bytes, and whose serials may be far too long. The real Linux backend
// enumerates each tree through the discovery code; every path it hands out
// must be well formed and fit the buffer, and nothing may crash.
#include <fuzzer/FuzzedDataProvider.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "trace/debug_trace.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"

namespace {

namespace fs = std::filesystem;

constexpr char kHead[] = "\\\\?\\usb#vid_";

// The abort is what makes the fuzzer keep the input. It also skips the exit handler set up in
// root(), so the tree behind a finding stays on disk.
[[noreturn]] void finding(const char* what, const std::string& path = "") {
  std::fprintf(stderr, "sysfs_enumeration_fuzzer: %s [%s]\n", what, path.c_str());
  std::abort();
}

// Trace lines must stay within their capacity whatever a device reported.
void checking_sink(const char* line) {
  // strlen leaves out the terminator, so the longest line allowed is one character shorter than
  // the capacity.
  if (std::strlen(line) >= static_cast<std::size_t>(qv::kTraceLineCapacity)) {
    finding("trace line over its capacity", line);
  }
}

// A tree per run on a memory file system where there is one: the target
// spends its time making files.
const std::string& root() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* path = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/quorvel-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on pattern names the real directory, and the
    // backend below must be made after it.
    if (mkdtemp(pattern.data()) == nullptr) finding("no temporary directory");
    // Installed once for the whole process. Later runs keep this backend and root, and only what
    // lies beneath the root changes.
    qv::os::install_backend(qv::os::make_native_backend(
        {qv::usb::kPrinterInterfaceClass, qv::usb::kPipeName, pattern, {}}));
    qv::set_trace_sink(&checking_sink);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return new std::string(pattern);
  }();
  return *path;
}

// The parent directory must exist. A file that cannot be opened is skipped without an error, since
// the stream only sets its fail bit.
void put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Mostly the values a real device has, so the walk gets past them; sometimes
// anything.
std::string attribute(FuzzedDataProvider& in, const char* usual) {
  // One draw in four gives up to 16 arbitrary bytes, the other three the usual value. Input that
  // has run out draws 0 and so gives an empty attribute.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeRandomLengthString(16);
    default:
      return usual;
  }
}

// Builds the tree for one run from scratch. Exhausted input draws the lowest value of each range
// and false for each flag, so an empty input yields no entries at all.
void make_tree(FuzzedDataProvider& in) {
  const std::string r = root();
  std::error_code ec;
  // What the previous run left must go first, or a finding would depend on earlier inputs and
  // could not be reproduced from its own.
  fs::remove_all(r + "/sys", ec);
  fs::remove_all(r + "/dev", ec);
  const std::string class_dir = r + "/sys/class/usbmisc";
  fs::create_directories(class_dir);
  fs::create_directories(r + "/dev/usb");

  const int entries = in.ConsumeIntegralInRange<int>(0, 5);
  for (int i = 0; i < entries; ++i) {
    // The port follows the loop index, so device directories never collide: i = 0 gives 1-1 with
    // the interface directory 1-1/1-1:1.0. The lpN name is drawn and can repeat.
    const std::string port = "1-" + std::to_string(i + 1);
    const std::string device_dir = r + "/sys/devices/usb1/" + port;
    const std::string interface_dir = device_dir + "/" + port + ":1.0";
    fs::create_directories(interface_dir);

    std::string name = "lp" + std::to_string(in.ConsumeIntegralInRange<int>(0, 20));
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      // An odd entry name: only characters a file name can hold.
      for (char c : in.ConsumeRandomLengthString(12)) {
        if (c != '/' && c != '\0') name += c;
      }
    }
    const std::string entry_dir = class_dir + "/" + name;
    // A repeated name is skipped so that one entry does not overwrite another. Its device
    // directory stays behind with no class entry pointing to it.
    if (fs::exists(entry_dir, ec) || name.size() > 200) continue;
    fs::create_directories(entry_dir, ec);
    if (ec) continue;

    // Each attribute is present or absent on its own, so discovery meets devices with any subset
    // of them.
    if (in.ConsumeBool()) put(device_dir + "/idVendor", attribute(in, "0525\n"));
    if (in.ConsumeBool()) put(device_dir + "/idProduct", attribute(in, "a701\n"));
    if (in.ConsumeBool()) put(device_dir + "/bNumInterfaces", attribute(in, " 1\n"));
    if (in.ConsumeBool()) put(device_dir + "/busnum", attribute(in, "1\n"));
    const std::string devnum = std::to_string(i + 2) + "\n";
    if (in.ConsumeBool()) put(device_dir + "/devnum", attribute(in, devnum.c_str()));
    if (in.ConsumeBool()) put(interface_dir + "/bInterfaceNumber", attribute(in, "00\n"));
    // The kernel's uevent of the device, which discovery reads first.
    const std::string uevent =
        "DRIVER=usb\nPRODUCT=525/a701/100\nBUSNUM=001\nDEVNUM=" + std::to_string(i + 2) + "\n";
    if (in.ConsumeBool()) put(device_dir + "/uevent", attribute(in, uevent.c_str()));
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        break;  // no serial
      case 1:
        put(device_dir + "/serial", "QV0001\n");
        break;
      case 2:
        put(device_dir + "/serial", in.ConsumeRandomLengthString(40));
        break;
      default:  // long, up to past what a path may hold
        // One byte repeated 150 to 300 times. The byte may be '#', a comma, a backslash or
        // unprintable, which are the cases check_path looks for.
        put(device_dir + "/serial",
            std::string(in.ConsumeIntegralInRange<std::size_t>(150, 300),
                        static_cast<char>(in.ConsumeIntegral<std::uint8_t>())));
        break;
    }
    if (in.ConsumeBool()) {
      put(entry_dir + "/uevent", in.ConsumeBool() ? "MAJOR=180\nDEVNAME=usb/" + name + "\n"
                                                  : in.ConsumeRandomLengthString(48));
    }

    std::string link;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
      case 1:
        // The link is resolved from the entry's own directory: three steps up from
        // sys/class/usbmisc/lpN is sys, and from there it goes down into devices.
        link = "../../../devices/usb1/" + port + "/" + port + ":1.0";
        break;
      case 2:
        link = "../../../devices/usb1/gone/gone:1.0";  // dangling
        break;
      case 3:
        // The target exists only if idVendor was written above; otherwise this link dangles as
        // well.
        link = "../../../devices/usb1/" + port + "/idVendor";  // into a file
        break;
      case 4:
        link = "device";  // a loop
        break;
      default:
        link.clear();  // no link
        break;
    }
    if (!link.empty()) fs::create_symlink(link, entry_dir + "/device", ec);
    // An ordinary empty file stands in for the device node, and it may be missing although the
    // class entry exists.
    if (in.ConsumeBool()) put(r + "/dev/usb/" + name, "");
  }
}

void check_path(const std::string& path) {
  if (path.rfind(kHead, 0) != 0) finding("path does not start with \\\\?\\usb#vid_", path);
  const std::string ending = std::string("#") + qv::usb::kPrinterInterfaceClassText;
  // The size test comes first because the subtraction would wrap around on a path shorter than the
  // ending.
  if (path.size() < ending.size() ||
      path.compare(path.size() - ending.size(), ending.size(), ending) != 0) {
    finding("path does not end with the interface class", path);
  }
  int hashes = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x21 || c > 0x7e) finding("unprintable byte in the path", path);
    // The first four characters, \\?\, hold the backslashes that belong there, so the check starts
    // after them.
    if (i >= 4 && (c == '\\' || c == ',')) finding("separator inside the path", path);
    if (c == '#') ++hashes;
  }
  // \\?\usb # vid_xxxx&pid_xxxx[&mi_xx] # instance # {class}
  if (hashes != 3) finding("a '#' inside the serial leaked into the path", path);
  // Index 8 is just past the first '#', and the count of three ensures that a second one follows.
  // vid_0525&pid_a701 has 17 characters; a part such as &mi_00 adds 6 and makes 23.
  const std::string ids = path.substr(8, path.find('#', 8) - 8);
  if (ids.size() != 17 && ids.size() != 23) finding("vendor and product part malformed", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  make_tree(in);

  // The backend is the one root() installed, so make_tree has to run before this line.
  qv::os::Backend& sys = qv::os::backend();
  const qv::os::Handle set = sys.get_class_devs(
      qv::usb::kPrinterInterfaceClass, qv::os::kDigcfPresent | qv::os::kDigcfDeviceInterface);
  if (!qv::os::is_valid(set)) finding("no device information set");
  std::vector<unsigned char> storage;
  for (std::uint32_t index = 0;; ++index) {
    qv::os::DeviceInterfaceData item;
    if (!sys.enum_device_interfaces(set, qv::usb::kPrinterInterfaceClass, index, &item)) {
      if (sys.last_error() != qv::os::kErrorNoMoreItems) finding("enumeration failed otherwise");
      break;
    }
    // A tree has at most five entries, so this bound only stops an enumeration that would never
    // end.
    if (index > 64) finding("more interfaces than entries");
    std::uint32_t required = 0;
    // The first call passes no buffer. It must fail with the insufficient-buffer error and leave
    // the needed size in required.
    if (sys.get_device_interface_detail(set, &item, nullptr, 0, &required) ||
        sys.last_error() != qv::os::kErrorInsufficientBuffer) {
      finding("size request did not ask for a buffer");
    }
    // Filled with a nonzero byte so that a missing terminator is not hidden by zeros already
    // there.
    storage.assign(required, 0xAA);
    auto* detail = reinterpret_cast<qv::os::DeviceInterfaceDetail*>(storage.data());
    // As in the Windows call, this is the size of the fixed structure, not of the buffer, and it
    // is set before the call.
    detail->size = sizeof(qv::os::DeviceInterfaceDetail);
    if (!sys.get_device_interface_detail(set, &item, detail, required, nullptr)) {
      finding("detail refused with the size it asked for");
    }
    // The room left for the text and its terminator. A path of 60 characters must therefore come
    // with a capacity of exactly 61; an unterminated one gives length equal to capacity and fails
    // too.
    const std::size_t capacity = required - offsetof(qv::os::DeviceInterfaceDetail, device_path);
    const std::size_t length = strnlen(detail->device_path, capacity);
    if (length + 1 != capacity) finding("detail size and path length disagree");
    check_path(std::string(detail->device_path, length));
  }
  sys.destroy_device_info_list(set);

  // The 16 extra bytes act as a guard: they keep the fill value unless discovery writes beyond
  // kPathBufferSize.
  char name[qv::usb::kPathBufferSize + 16];
  std::memset(name, 0x5A, sizeof name);
  const bool found = qv::usb::GetUsbDeviceFileName(name);
  for (std::size_t i = qv::usb::kPathBufferSize; i < sizeof name; ++i) {
    if (name[i] != 0x5A) finding("discovery wrote past its buffer");
  }
  const std::size_t length = strnlen(name, qv::usb::kPathBufferSize);
  // A full-length result means no terminator was found. That is accepted only while the first byte
  // still holds the fill value, as in a buffer left untouched.
  if (length == qv::usb::kPathBufferSize && name[0] != 0x5A) finding("path not terminated");
  if (found) {
    if (length > qv::usb::kMaxInterfacePathLength)
      finding("path taken leaves no room for the pipe");
    check_path(name);
    // The comparison ignores case, unlike the one in check_path, and covers only the prefix.
    if (strncasecmp(name, qv::usb::kWantedPathPrefix, qv::usb::kWantedPathPrefixLength) != 0) {
      finding("a device of another vendor or product was taken", name);
    }
  }
  return 0;
}
