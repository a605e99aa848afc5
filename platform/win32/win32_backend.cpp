// The Win32 backend: each operation is the Windows call of the same shape,
// with the neutral records handed over as they are (their layouts are checked
// below). What the rest of the system asks of a cancel and of a blocking
// write beyond what Windows gives is CancellableBackend's, made over these
// bare calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cancellable_backend.h"
#include "platform/os.h"
#include "platform/win32/keep_last_error.h"
#include "platform/win32/wide_text.h"

namespace qv::os {
namespace {

static_assert(sizeof(Handle) == sizeof(HANDLE));
// INVALID_HANDLE_VALUE is (HANDLE)(LONG_PTR)-1, not a constant expression.
static_assert(kInvalidHandle == static_cast<Handle>(static_cast<LONG_PTR>(-1)));

static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(offsetof(Guid, data2) == offsetof(GUID, Data2));
static_assert(offsetof(Guid, data3) == offsetof(GUID, Data3));
static_assert(offsetof(Guid, data4) == offsetof(GUID, Data4));

static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(alignof(Overlapped) == alignof(OVERLAPPED));
static_assert(offsetof(Overlapped, internal) == offsetof(OVERLAPPED, Internal));
static_assert(offsetof(Overlapped, internal_high) == offsetof(OVERLAPPED, InternalHigh));
static_assert(offsetof(Overlapped, offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(Overlapped, offset_high) == offsetof(OVERLAPPED, OffsetHigh));
static_assert(offsetof(Overlapped, event) == offsetof(OVERLAPPED, hEvent));
static_assert(kStatusPending == STATUS_PENDING);

static_assert(sizeof(DeviceInterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(alignof(DeviceInterfaceData) == alignof(SP_DEVICE_INTERFACE_DATA));
static_assert(offsetof(DeviceInterfaceData, class_guid) ==
              offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid));
static_assert(offsetof(DeviceInterfaceData, flags) == offsetof(SP_DEVICE_INTERFACE_DATA, Flags));
static_assert(offsetof(DeviceInterfaceData, reserved) ==
              offsetof(SP_DEVICE_INTERFACE_DATA, Reserved));

static_assert(sizeof(DeviceInterfaceDetail) == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
static_assert(offsetof(DeviceInterfaceDetail, device_path) ==
              offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));

static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kShareRead == FILE_SHARE_READ && kShareWrite == FILE_SHARE_WRITE);
static_assert(kOpenExisting == OPEN_EXISTING && kFlagOverlapped == FILE_FLAG_OVERLAPPED);
static_assert(kDigcfPresent == DIGCF_PRESENT && kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);
static_assert(kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT &&
              kWaitFailed == WAIT_FAILED && kInfinite == INFINITE);
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS && kErrorIoPending == ERROR_IO_PENDING &&
              kErrorOperationAborted == ERROR_OPERATION_ABORTED &&
              kErrorIoIncomplete == ERROR_IO_INCOMPLETE &&
              kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER &&
              kErrorBrokenPipe == ERROR_BROKEN_PIPE && kErrorWriteFault == ERROR_WRITE_FAULT &&
              kErrorInvalidHandle == ERROR_INVALID_HANDLE && kErrorTimeout == ERROR_TIMEOUT);

// Handles are system pointers carried as integers by the neutral interface.
HANDLE to_native(Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
Handle from_native(HANDLE h) { return reinterpret_cast<Handle>(h); }
OVERLAPPED* to_native(Overlapped* o) { return reinterpret_cast<OVERLAPPED*>(o); }

using win32::KeepLastError;

// The bare calls, one system call each, beneath CancellableBackend.
class Win32Calls final : public Backend {
 public:
  ErrorCode last_error() override { return GetLastError(); }
  void set_last_error(ErrorCode code) override { SetLastError(code); }

  bool system_message(ErrorCode code, std::string& text) override {
    KeepLastError keep;
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer),
        0, nullptr);
    const bool found = length != 0 && buffer != nullptr;
    if (found) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    return found;
  }

  void debug_output(const char* line) override {
    KeepLastError keep;
    OutputDebugStringA(line);
  }

  Handle get_class_devs(const Guid& interface_class, std::uint32_t flags) override {
    GUID guid;
    std::memcpy(&guid, &interface_class, sizeof guid);
    return from_native(SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags));
  }

  bool enum_device_interfaces(Handle set, const Guid& interface_class, std::uint32_t index,
                              DeviceInterfaceData* data) override {
    GUID guid;
    std::memcpy(&guid, &interface_class, sizeof guid);
    return SetupDiEnumDeviceInterfaces(to_native(set), nullptr, &guid, index,
                                       reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data)) != FALSE;
  }

  bool get_device_interface_detail(Handle set, const DeviceInterfaceData* data,
                                   DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                   std::uint32_t* required_size) override {
    // SetupAPI takes the interface record as non-const but only reads it.
    auto* native_data =
        reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(const_cast<DeviceInterfaceData*>(data));
    DWORD required = 0;
    const BOOL ok = SetupDiGetDeviceInterfaceDetailA(
        to_native(set), native_data, reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail),
        detail_size, required_size != nullptr ? &required : nullptr, nullptr);
    if (required_size != nullptr) *required_size = required;
    return ok != FALSE;
  }

  bool destroy_device_info_list(Handle set) override {
    return SetupDiDestroyDeviceInfoList(to_native(set)) != FALSE;
  }

  // The interface path is itself what the system opens.
  std::string interface_location(const char* interface_path) override {
    if (interface_path == nullptr) return {};
    return interface_path;
  }

  Handle create_file(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override {
    std::wstring wide;
    if (!win32::to_wide(path, wide)) return kInvalidHandle;
    return from_native(
        CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr));
  }

  bool close_handle(Handle h) override { return CloseHandle(to_native(h)) != FALSE; }

  bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                 Overlapped* overlapped) override {
    DWORD got = 0;
    const BOOL ok = ReadFile(to_native(h), buffer, count, &got, to_native(overlapped));
    if (done != nullptr) *done = got;
    return ok != FALSE;
  }

  // One WriteFile: a blocking one may take less than the whole block.
  bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                  Overlapped* overlapped) override {
    DWORD written = 0;
    const BOOL ok = WriteFile(to_native(h), buffer, count, &written, to_native(overlapped));
    if (done != nullptr) *done = written;
    return ok != FALSE;
  }

  bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done,
                             bool wait) override {
    DWORD got = 0;
    const BOOL ok = GetOverlappedResult(to_native(h), to_native(overlapped), &got, wait);
    if (done != nullptr) *done = got;
    return ok != FALSE;
  }

  // One round of CancelIoEx. Nothing under way is not a failure: every
  // operation on `h` has ended, which is all a caller asks for.
  bool cancel_io(Handle h) override {
    const DWORD before = GetLastError();
    if (CancelIoEx(to_native(h), nullptr)) return true;
    if (GetLastError() != ERROR_NOT_FOUND) return false;
    SetLastError(before);
    return true;
  }

  Handle create_event(bool manual_reset, bool initially_set) override {
    return from_native(CreateEventA(nullptr, manual_reset, initially_set, nullptr));
  }
  bool set_event(Handle event) override { return SetEvent(to_native(event)) != FALSE; }
  bool reset_event(Handle event) override { return ResetEvent(to_native(event)) != FALSE; }
  std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds) override {
    return WaitForSingleObject(to_native(h), milliseconds);
  }
  void sleep(std::uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

// The interface class and pipe pass through to the system's calls, which
// find the device themselves.
std::unique_ptr<Backend> make_native_backend(const BackendSettings& /*settings*/) {
  return std::make_unique<CancellableBackend>(std::make_unique<Win32Calls>());
}

}  // namespace qv::os
