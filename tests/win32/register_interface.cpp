// register-interface.exe: makes Wine's SetupAPI list a present USB printer
// interface of the device (vendor 0525, product a701) and makes its path open
// named pipes, so the programs find and drive a device served on a named pipe
// through the real SetupAPI and CreateFileA calls, with no test hook.
//
//   register-interface.exe SERIAL [--reference NAME]
//                                          register, print "path <interface
//                                          path>" and "ready", hold the
//                                          registration until Ctrl+C, then
//                                          remove it and print "removed"
//   register-interface.exe --remove SERIAL only remove what an earlier run
//                                          left behind
//
// What it does:
//   - SetupDiCreateDeviceInfoList / SetupDiCreateDeviceInfoA (instance id
//     USB\VID_0525&PID_A701\SERIAL) / SetupDiRegisterDeviceInfo /
//     SetupDiCreateDeviceInterfaceA with the printer interface class;
//   - the DWORD value Linked = 1 under the interface's DeviceClasses key
//     ...\##?#<name>\#<reference>\Control, which makes DIGCF_PRESENT list it;
//   - a symbolic link \??\<name> to \Device\NamedPipe. The link lives as long
//     as this process holds it.
//
// Without a reference string the path is the one Windows gives such a
// device, \\?\usb#vid_0525&pid_a701#SERIAL#{class}: it opens the named-pipe
// device itself and <path>\PIPE01 the pipe \\.\pipe\PIPE01, which every such
// registration shares. Wine resolves a link fully before the rest of the path
// is looked at, so a link to \Device\NamedPipe\X cannot give each device a
// pipe of its own (\\?\<name> and \\?\<name>\PIPE01 then fail with error 3).
// A reference string NAME can: the path becomes \\?\<name>\NAME, which opens
// the pipe \\.\pipe\NAME (served here, always free, as the interface's own
// node would be for the programs' presence test), and <path>\PIPE01 opens
// \\.\pipe\NAME\PIPE01, the device's pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these build on its types.
#include <setupapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "usb/device_contract.h"

namespace {

GUID native_guid(const qv::os::Guid& guid) {
  static_assert(sizeof(qv::os::Guid) == sizeof(GUID));
  GUID native;
  std::memcpy(&native, &guid, sizeof native);
  return native;
}

// The USB printer interface class, and its key among the interface classes.
const GUID kPrinterClass = native_guid(qv::usb::kPrinterInterfaceClass);
const std::string kClassKey = std::string("System\\CurrentControlSet\\Control\\DeviceClasses\\") +
                              qv::usb::kPrinterInterfaceClassText;
constexpr char kEnumKey[] = "System\\CurrentControlSet\\Enum\\USB\\VID_0525&PID_A701";
constexpr ACCESS_MASK kSymbolicLinkAllAccess = 0xF0001;

using CreateLinkFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PUNICODE_STRING);

HANDLE stop_requested = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_requested);
  return TRUE;
}

int failed(const char* what) {
  std::fprintf(stderr, "register-interface: %s failed (system error %lu)\n", what, GetLastError());
  return 1;
}

std::string instance_id(const std::string& serial) { return "USB\\VID_0525&PID_A701\\" + serial; }

// An interface path is \\?\<name>, or \\?\<name>\<reference> with a
// reference string.
constexpr std::size_t kPathPrefixLength = sizeof "\\\\?\\" - 1;

std::string name_of(const std::string& path) {
  const std::size_t end = path.find('\\', kPathPrefixLength);
  return path.substr(kPathPrefixLength,
                     end == std::string::npos ? std::string::npos : end - kPathPrefixLength);
}

std::string reference_of(const std::string& path) {
  const std::size_t end = path.find('\\', kPathPrefixLength);
  return end == std::string::npos ? std::string() : path.substr(end + 1);
}

// The interface's key under the class key: the path's \\?\ spelt ##?#, and
// in it one key for each reference string, #<reference>.
std::string interface_key(const std::string& path) {
  return "##?#" + name_of(path) + "\\#" + reference_of(path);
}

// Removes the device instance (and with it its interfaces) if it exists, and
// the registry keys the registration made. Quiet when there is nothing.
void remove_registration(const std::string& serial) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kPrinterClass, nullptr);
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiOpenDeviceInfoA(set, instance_id(serial).c_str(), nullptr, 0, &device)) {
      SP_DEVICE_INTERFACE_DATA iface{};
      iface.cbSize = sizeof iface;
      for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, &device, &kPrinterClass, i, &iface); ++i) {
        SetupDiRemoveDeviceInterface(set, &iface);
      }
      SetupDiRemoveDevice(set, &device);
    }
    SetupDiDestroyDeviceInfoList(set);
  }
  // Whatever SetupAPI left: the interface keys of this serial, the instance.
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey.c_str(), 0, KEY_ALL_ACCESS, &classes) ==
      ERROR_SUCCESS) {
    std::vector<std::string> doomed;
    char name[512];
    // Key names hold the path as SetupAPI made it; compare without case.
    std::string wanted = "vid_0525&pid_a701#" + serial + "#";
    CharLowerBuffA(wanted.data(), static_cast<DWORD>(wanted.size()));
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      std::string key(name, length);
      std::string lower = key;
      CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
      if (lower.find(wanted) != std::string::npos) doomed.push_back(key);
    }
    for (const std::string& key : doomed) RegDeleteTreeA(classes, key.c_str());
    RegCloseKey(classes);
  }
  HKEY instances = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumKey, 0, KEY_ALL_ACCESS, &instances) == ERROR_SUCCESS) {
    RegDeleteTreeA(instances, serial.c_str());
    RegCloseKey(instances);
  }
}

// Registers the interface, with `reference` as its reference string unless
// empty; `path` gets its path.
bool register_interface(const std::string& serial, const std::string& reference,
                        std::string& path) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kPrinterClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDeviceInfoList") == 0;
  bool ok = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  DWORD required = 0;
  std::vector<char> detail_bytes;
  if (!SetupDiCreateDeviceInfoA(set, instance_id(serial).c_str(), &kPrinterClass, nullptr, nullptr,
                                0, &device)) {
    failed("SetupDiCreateDeviceInfoA");
  } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    failed("SetupDiRegisterDeviceInfo");
  } else if (!SetupDiCreateDeviceInterfaceA(set, &device, &kPrinterClass,
                                            reference.empty() ? nullptr : reference.c_str(), 0,
                                            &iface)) {
    failed("SetupDiCreateDeviceInterfaceA");
  } else {
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
    detail_bytes.resize(required + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail_bytes.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(
            set, &iface, detail, static_cast<DWORD>(detail_bytes.size()), nullptr, nullptr)) {
      failed("SetupDiGetDeviceInterfaceDetailA");
    } else {
      path = detail->DevicePath;
      ok = true;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

bool mark_linked(const std::string& path) {
  const std::string key = kClassKey + "\\" + interface_key(path) + "\\Control";
  HKEY control = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &control, nullptr);
  if (status == ERROR_SUCCESS) {
    const DWORD linked = 1;
    status = RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                            sizeof linked);
    RegCloseKey(control);
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return failed("setting Linked") == 0;
  }
  return true;
}

// \??\<name> -> \Device\NamedPipe; the handle keeps the link alive. The
// reference string, if any, stays part of what is opened through the link.
HANDLE link_to_named_pipes(const std::string& path) {
  // Through void (*)(), the generic function pointer type, as GetProcAddress
  // results are meant to be cast.
  const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateSymbolicLinkObject");
  auto create_link = reinterpret_cast<CreateLinkFn>(reinterpret_cast<void (*)()>(found));
  if (create_link == nullptr) {
    failed("finding NtCreateSymbolicLinkObject");
    return nullptr;
  }
  std::wstring name = L"\\??\\";
  for (const char c : name_of(path)) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
  std::wstring target = L"\\Device\\NamedPipe";
  UNICODE_STRING link_name{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
  UNICODE_STRING target_name{static_cast<USHORT>(target.size() * sizeof(wchar_t)),
                             static_cast<USHORT>(target.size() * sizeof(wchar_t)), target.data()};
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &link_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  HANDLE link = nullptr;
  const LONG status = create_link(&link, kSymbolicLinkAllAccess, &attributes, &target_name);
  if (status < 0) {
    std::fprintf(stderr, "register-interface: NtCreateSymbolicLinkObject failed (status %#lx)\n",
                 static_cast<unsigned long>(status));
    return nullptr;
  }
  return link;
}

// The interface's own node, \\.\pipe\<reference>, for the programs'
// presence test, which opens the interface path and closes it at once.
// Several instances, each taken back as soon as its opener came, so that an
// opener never finds the pipe busy.
class PresencePipe {
 public:
  PresencePipe() = default;
  ~PresencePipe() { stop(); }
  PresencePipe(const PresencePipe&) = delete;
  PresencePipe& operator=(const PresencePipe&) = delete;

  bool start(const std::string& reference) {
    const std::string name = "\\\\.\\pipe\\" + reference;
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr) return failed("making an event") == 0;
    for (Instance& instance : instances_) {
      // The first instance claims the name: another holder is an error.
      const DWORD first = &instance == &instances_[0] ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
      instance.pipe =
          CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                           PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
      instance.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (instance.pipe == INVALID_HANDLE_VALUE || instance.overlapped.hEvent == nullptr) {
        return failed(("serving " + name).c_str()) == 0;
      }
      if (!listen(instance)) return failed(("listening on " + name).c_str()) == 0;
    }
    thread_ = std::thread(&PresencePipe::serve, this);
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    for (Instance& instance : instances_) {
      if (instance.pipe != INVALID_HANDLE_VALUE) {
        // The OVERLAPPED must outlive a pending connect.
        DWORD ignored = 0;
        if (CancelIoEx(instance.pipe, &instance.overlapped)) {
          GetOverlappedResult(instance.pipe, &instance.overlapped, &ignored, TRUE);
        }
        CloseHandle(instance.pipe);
        instance.pipe = INVALID_HANDLE_VALUE;
      }
      if (instance.overlapped.hEvent != nullptr) CloseHandle(instance.overlapped.hEvent);
      instance.overlapped.hEvent = nullptr;
    }
    if (stop_ != nullptr) CloseHandle(stop_);
    stop_ = nullptr;
  }

 private:
  struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
  };
  static constexpr std::size_t kInstances = 4;

  // Leaves the instance waiting for its next opener; one that came and went
  // already is let go at once.
  static bool listen(Instance& instance) {
    for (;;) {
      ResetEvent(instance.overlapped.hEvent);
      if (!ConnectNamedPipe(instance.pipe, &instance.overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return true;
        if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) return false;
      }
      DisconnectNamedPipe(instance.pipe);
    }
  }

  void serve() {
    HANDLE events[kInstances + 1] = {stop_};
    for (std::size_t i = 0; i < kInstances; ++i) events[i + 1] = instances_[i].overlapped.hEvent;
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(kInstances + 1, events, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + kInstances + 1) return;
      Instance& instance = instances_[woke - WAIT_OBJECT_0 - 1];
      DisconnectNamedPipe(instance.pipe);
      if (!listen(instance)) {
        failed("listening again");
        return;
      }
    }
  }

  HANDLE stop_ = nullptr;
  Instance instances_[kInstances];
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--remove") {
    remove_registration(args[1]);
    std::printf("removed\n");
    return 0;
  }
  const bool with_reference = args.size() == 3 && args[1] == "--reference" && !args[2].empty();
  if ((args.size() != 1 && !with_reference) || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: register-interface SERIAL [--reference NAME] | --remove SERIAL\n");
    return 2;
  }
  const std::string& serial = args[0];
  const std::string reference = with_reference ? args[2] : std::string();
  stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_requested == nullptr || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
    return failed("watching for Ctrl+C");
  }
  remove_registration(serial);  // a leftover of a run that was killed
  std::string path;
  HANDLE link = nullptr;
  PresencePipe presence;
  // Listed (Linked) last: whoever finds the interface can open it.
  if (!register_interface(serial, reference, path) ||
      (link = link_to_named_pipes(path)) == nullptr ||
      (with_reference && !presence.start(reference)) || !mark_linked(path)) {
    if (link != nullptr) CloseHandle(link);
    remove_registration(serial);
    return 1;
  }
  std::printf("path %s\nready\n", path.c_str());
  std::fflush(stdout);

  WaitForSingleObject(stop_requested, INFINITE);
  // Unlisted first, as it was listed last.
  remove_registration(serial);
  presence.stop();
  CloseHandle(link);
  std::printf("removed\n");
  std::fflush(stdout);
  return 0;
}
