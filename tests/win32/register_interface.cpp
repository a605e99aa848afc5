// register-interface.exe: makes Wine's SetupAPI list a present USB printer
// interface of the device (vendor 0525, product a701) and makes its path open
// named pipes, so the programs find and drive a device served on
// \\.\pipe\PIPE01 through the real SetupAPI and CreateFileA calls, with no
// test hook.
//
//   register-interface.exe SERIAL          register, print "path <interface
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
//     ...\##?#<name>\#\Control, which makes DIGCF_PRESENT list it;
//   - a symbolic link \??\<name> to \Device\NamedPipe, so that
//     <interface path> opens the named-pipe device and
//     <interface path>\PIPE01 the pipe \\.\pipe\PIPE01. The link lives as long
//     as this process holds it.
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

// The interface's key name under the class key: the path with \ as #.
std::string class_key_name(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '\\') c = '#';
  }
  return name;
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

// Registers the interface; `path` gets its path.
bool register_interface(const std::string& serial, std::string& path) {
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
  } else if (!SetupDiCreateDeviceInterfaceA(set, &device, &kPrinterClass, nullptr, 0, &iface)) {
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
  const std::string key = kClassKey + "\\" + class_key_name(path) + "\\#\\Control";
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

// \??\<name> -> \Device\NamedPipe; the handle keeps the link alive.
HANDLE link_to_named_pipes(const std::string& path) {
  // Through void (*)(), the generic function pointer type, as GetProcAddress
  // results are meant to be cast.
  const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateSymbolicLinkObject");
  auto create_link = reinterpret_cast<CreateLinkFn>(reinterpret_cast<void (*)()>(found));
  if (create_link == nullptr) {
    failed("finding NtCreateSymbolicLinkObject");
    return nullptr;
  }
  // \\?\name -> \??\name
  std::wstring name = L"\\??\\";
  for (std::size_t i = 4; i < path.size(); ++i) {
    name += static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
  }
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--remove") {
    remove_registration(args[1]);
    std::printf("removed\n");
    return 0;
  }
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: register-interface SERIAL | --remove SERIAL\n");
    return 2;
  }
  const std::string& serial = args[0];
  stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_requested == nullptr || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
    return failed("watching for Ctrl+C");
  }
  remove_registration(serial);  // a leftover of a run that was killed
  std::string path;
  HANDLE link = nullptr;
  if (!register_interface(serial, path) || !mark_linked(path) ||
      (link = link_to_named_pipes(path)) == nullptr) {
    remove_registration(serial);
    return 1;
  }
  std::printf("path %s\nready\n", path.c_str());
  std::fflush(stdout);

  WaitForSingleObject(stop_requested, INFINITE);
  CloseHandle(link);
  remove_registration(serial);
  std::printf("removed\n");
  std::fflush(stdout);
  return 0;
}
