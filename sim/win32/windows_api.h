// The Windows headers for the simulated device's Windows parts, lean and
// without the min and max macros that would break the standard library's;
// SetupAPI's too, for the backend that stands in for it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include "platform/os.h"

namespace qv::sim {

// Handles are kept as the platform layer's neutral type in headers, so that
// those stay free of windows.h for their users.
inline HANDLE native(os::Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
inline os::Handle neutral(HANDLE h) { return reinterpret_cast<os::Handle>(h); }

inline void close_native(os::Handle* h) {
  if (os::is_valid(*h)) CloseHandle(native(*h));
  *h = os::kInvalidHandle;
}

}  // namespace qv::sim
