// The operating-system services the system's own code runs on, behind one
// neutral table of operations. The shapes follow the Windows calls the device
// link was designed around (handles, overlapped records, manual-reset events,
// waits, device-interface enumeration, one code space for system errors), so
// the code above keeps its call order and results on every platform.
//
// Each platform supplies one Backend (platform/linux, platform/win32); tests
// install a fake one with ScopedBackend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::os {

using ErrorCode = std::uint32_t;

// System error codes, in the Windows code space on every platform. The Linux
// backend maps errno onto these in one place (platform/linux/errors.cpp).
enum : ErrorCode {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotReady = 21,
  kErrorWriteFault = 29,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorInsufficientBuffer = 122,
  kErrorBusy = 170,
  kErrorFilenameTooLong = 206,
  kErrorPipeBusy = 231,          // every instance of a pipe is in use
  kErrorNoData = 232,            // a pipe being closed by its other end
  kErrorPipeNotConnected = 233,  // a pipe with no process at its other end
  kErrorNoMoreItems = 259,
  kErrorOperationAborted = 995,
  kErrorIoIncomplete = 996,
  kErrorIoPending = 997,
  kErrorIoDevice = 1117,
  kErrorDeviceNotConnected = 1167,
  kErrorTimeout = 1460,
};

// Wait results.
enum : std::uint32_t {
  kWaitObject0 = 0,
  kWaitTimeout = 0x102,
  kWaitFailed = 0xFFFFFFFF,
};
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// A handle holds an open file, device, event or device information set.
// kNoHandle and kInvalidHandle both mean "none".
using Handle = std::uintptr_t;
inline constexpr Handle kNoHandle = 0;
inline constexpr Handle kInvalidHandle = ~Handle{0};
inline constexpr bool is_valid(Handle h) { return h != kNoHandle && h != kInvalidHandle; }

// create_file access, sharing, disposition and flags.
enum : std::uint32_t {
  kGenericRead = 0x80000000u,
  kGenericWrite = 0x40000000u,
  kShareRead = 0x1,
  kShareWrite = 0x2,
  kOpenExisting = 3,
  kFlagOverlapped = 0x40000000u,
};

// Record of one overlapped read or write; its layout matches the Windows
// OVERLAPPED so the Win32 backend hands it straight to the system.
// `internal` holds the completion status (kStatusPending while under way, else
// the error code of the outcome), `internal_high` the byte count.
struct Overlapped {
  std::uintptr_t internal = 0;
  std::uintptr_t internal_high = 0;
  std::uint32_t offset = 0;
  std::uint32_t offset_high = 0;
  Handle event = kNoHandle;
};
inline constexpr std::uintptr_t kStatusPending = 0x103;

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// Device-interface enumeration (the Windows SetupAPI shapes).
enum : std::uint32_t {
  kDigcfPresent = 0x2,
  kDigcfDeviceInterface = 0x10,
};

struct DeviceInterfaceData {
  std::uint32_t size = sizeof(DeviceInterfaceData);
  Guid class_guid{};
  std::uint32_t flags = 0;
  std::uintptr_t reserved = 0;
};

// Variable-length: `size` is set to sizeof(DeviceInterfaceDetail) (the fixed
// part) by the caller, the path follows as a zero-terminated string.
struct DeviceInterfaceDetail {
  std::uint32_t size;
  char device_path[1];
};

// Who is behind an interface path, where the system can tell more than the
// path says. Empty fields: it cannot tell.
struct InterfaceOrigin {
  // The device's own USB serial number. Devices that share one (or have
  // none) go by a port-based instance id in their paths, so this is the
  // only place their serial shows.
  std::string serial;
  // One attachment of the device, new each time it is plugged in and kept
  // while drivers come and go (Linux: "BUS:ADDRESS:INODE"). Empty where a plug is
  // only known by its arrival (Windows).
  std::string plug;
  // Where the device is plugged in, its port ("1-2.3": the USB device's
  // name in sysfs); empty where the system does not say (Windows).
  std::string port;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Per-thread last error, as GetLastError/SetLastError.
  virtual ErrorCode last_error() = 0;
  virtual void set_last_error(ErrorCode code) = 0;
  // The system's text for `code`, as FormatMessage gives it (line end kept).
  // False when the system has none.
  virtual bool system_message(ErrorCode code, std::string& text) = 0;
  // The debugger output channel: one whole trace line.
  virtual void debug_output(const char* line) = 0;

  // Present interfaces of a device-interface class. kInvalidHandle on failure.
  virtual Handle get_class_devs(const Guid& interface_class, std::uint32_t flags) = 0;
  // The interface at `index`; false with kErrorNoMoreItems after the last one.
  virtual bool enum_device_interfaces(Handle set, const Guid& interface_class, std::uint32_t index,
                                      DeviceInterfaceData* data) = 0;
  // Its path. With no buffer (detail null, size 0) it fails with
  // kErrorInsufficientBuffer and reports the size needed.
  virtual bool get_device_interface_detail(Handle set, const DeviceInterfaceData* data,
                                           DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                           std::uint32_t* required_size) = 0;
  virtual bool destroy_device_info_list(Handle set) = 0;
  // Where an interface path leads, for people: the device node on Linux.
  virtual std::string interface_location(const char* interface_path) = 0;
  // The serial and plug behind an interface path the last enumeration found.
  virtual InterfaceOrigin interface_origin(const char* /*interface_path*/) { return {}; }

  virtual Handle create_file(const char* path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags) = 0;
  virtual bool close_handle(Handle h) = 0;
  // Blocking when `overlapped` is null: a blocking write writes the whole
  // block or fails. Overlapped: true when done at once, else false with
  // kErrorIoPending (under way) or another error.
  virtual bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                         Overlapped* overlapped) = 0;
  virtual bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                          Overlapped* overlapped) = 0;
  // Outcome of an overlapped operation; with wait false and the operation
  // still under way: false with kErrorIoIncomplete.
  virtual bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done,
                                     bool wait) = 0;
  // Ends every operation under way on `h`, from any thread: they complete
  // with kErrorOperationAborted. Blocking reads and writes on it end too.
  // The cancel sticks to the handle: every read or write started on `h`
  // afterwards fails the same way at once, until `h` is closed, so a cancel
  // that lands just before a transfer starts is not lost. False, with
  // kErrorTimeout, when a call on `h` is still inside the system after the
  // cancel's time limit (a driver that does not let go): it is not ended,
  // but a blocking write it holds is given up on, so its caller returns
  // (aborted) while the system keeps what it needs until it lets go.
  virtual bool cancel_io(Handle h) = 0;

  virtual Handle create_event(bool manual_reset, bool initially_set) = 0;
  virtual bool set_event(Handle event) = 0;
  virtual bool reset_event(Handle event) = 0;
  virtual std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds) = 0;
  virtual void sleep(std::uint32_t milliseconds) = 0;
};

// A USB device the backend may reach itself, over raw USB, where no driver
// of the system holds its interface of class `interface_class` (Linux: the
// printer driver not loaded, or unbound). Such a device is listed after the
// driver's own interfaces, under a path of the same form, and its pipe is the
// interface's bulk OUT and bulk IN endpoints. A zero vendor: none.
struct RawUsbDevice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint8_t interface_class = 0;
};

// What a backend is told when it is made: how the device the system looks
// for is published, and where to look for it. The backends know nothing of
// the device themselves.
struct BackendSettings {
  // The interface class the device is enumerated under, and the pipe below
  // each of its interface paths ("<interface path>\<pipe_name>").
  Guid interface_class{};
  std::string pipe_name;
  // Linux: the folder that holds the sys/ and dev/ trees to look in; empty
  // for the system's own. The Windows backend asks the system and has no
  // use for it.
  std::string device_root;
  // Linux: the device to reach over raw USB too. The Windows backend reaches
  // the device through its driver only.
  RawUsbDevice raw_usb;
};

// The platform's own backend, made for `settings`.
std::unique_ptr<Backend> make_native_backend(const BackendSettings& settings);

// The platform's own backend with no device to look for: the system's
// services (errors, files, events, waits) and enumerations that find nothing.
Backend& native_backend();

// The backend in force: a test's (ScopedBackend), else the process's
// (install_backend), else native_backend().
Backend& backend();

// Makes `replacement` the process's backend. Programs call it once at start,
// before any thread runs; it lives until the process ends, since a worker
// may still be inside it when the program exits.
void install_backend(std::unique_ptr<Backend> replacement);

// Installs `replacement` for the lifetime of this object (tests).
class ScopedBackend {
 public:
  explicit ScopedBackend(Backend& replacement);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  Backend* previous_;
};

}  // namespace qv::os
