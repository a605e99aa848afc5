// The Windows headers for the framework's Win32 backend, included before any
// framework header. The framework names some of its own things as the
// original framework did (LoadIcon, GetWindowText, IDOK, WM_KEYDOWN, ...),
// and the Windows headers define those very names as macros; the macros go,
// and where both name a number it is the same number.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the common controls and dialogs build on it.
#include <commctrl.h>
#include <commdlg.h>

#undef LoadIcon
#undef GetWindowText
#undef SetWindowText
#undef IDOK
#undef IDCANCEL
#undef OFN_HIDEREADONLY
#undef WM_KEYDOWN
#undef VK_TAB
#undef VK_RETURN
#undef VK_ESCAPE
#undef VK_SPACE
