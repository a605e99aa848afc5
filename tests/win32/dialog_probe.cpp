// dialog-probe: looks into a running "Quorvel (USB)" dialog from another
// process, for tests/win32/dialog-under-wine.sh, which clicks and types with
// xdotool but cannot read a Win32 control's text.
//
//   dialog-probe exists                   exit 0 when the dialog is there
//   dialog-probe texts                    hours|minutes|seconds|path|repeat|status
//   dialog-probe enabled                  1 or 0 per control 1000..1009
//   dialog-probe wait-idle MS             waits until Read, Write, "..." and Send
//                                         Data are enabled again and no message box
//                                         or file dialog blocks the window (exit 1
//                                         on time-out)
//   dialog-probe focus                    the id of the control holding the focus
//                                         ("dialog" for the dialog window itself)
//   dialog-probe center ID                a control's centre on the screen: X Y
//   dialog-probe frame                    the window's left top width height
//   dialog-probe message-box MS           waits for a message box owned by the
//                                         dialog; prints caption|text|icon|owner
//                                         state, then presses OK
//   dialog-probe startup-box MS           waits for a message box with no owner
//                                         captioned "quorvel" (what the program
//                                         says before its window opens); prints
//                                         caption|text|icon, then presses OK
//   dialog-probe file-dialog MS           waits for an open-file dialog owned by
//                                         the dialog; prints caption|file type|
//                                         read-only box|owner state (leaves it open)
//
// Texts travel by WM_GETTEXT, which the system carries across processes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kCaption[] = "Quorvel (USB)";
constexpr UINT kSendTimeoutMs = 5000;
constexpr int kCommandIds[] = {1003, 1004, 1006, 1008};

HWND find_dialog() { return FindWindowA(nullptr, kCaption); }

std::string text_of(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &length)) {
    return "<no answer>";
  }
  std::vector<char> text(length + 1, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, kSendTimeoutMs, &got);
  return std::string(text.data(), got < text.size() ? got : 0);
}

// No worker holds the command buttons and no message box or file dialog
// holds the window.
bool idle(HWND dialog) {
  if (!IsWindowEnabled(dialog)) return false;
  for (int id : kCommandIds) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr || !IsWindowEnabled(control)) return false;
  }
  return true;
}

// The open-file dialog's file type list and read-only check box (the
// common dialogs' cmb1 and chx1).
constexpr int kFileTypeList = 0x470;
constexpr int kReadOnlyBox = 0x410;

struct BoxSearch {
  HWND owner;
  bool file_dialog;
  HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);  // NOLINT(performance-no-int-to-ptr)
  char class_name[32] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::strcmp(class_name, "#32770") == 0 && window != search->owner &&
      GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) &&
      (GetDlgItem(window, kFileTypeList) != nullptr) == search->file_dialog) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND wait_for_box(HWND owner, bool file_dialog, ULONGLONG end) {
  BoxSearch search{owner, file_dialog, nullptr};
  for (;;) {
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr || GetTickCount64() > end) return search.found;
    Sleep(50);
  }
}

// The message box's text is its static control with an id of 0xFFFF; the
// icon is a static control showing an icon.
void describe_box(HWND box, std::string& text, bool& has_icon) {
  has_icon = false;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char class_name[32] = {};
    GetClassNameA(child, class_name, sizeof class_name);
    if (_stricmp(class_name, "Static") != 0) continue;
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      has_icon = true;
    } else {
      const std::string piece = text_of(child);
      if (!piece.empty()) text = piece;
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: dialog-probe exists | texts | enabled | focus | frame | center ID | "
               "wait-idle MS | message-box MS | startup-box MS | file-dialog MS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  HWND dialog = find_dialog();
  if (command == "exists") return dialog != nullptr ? 0 : 1;
  if (command == "startup-box" && argc >= 3) {
    const ULONGLONG end = GetTickCount64() + std::strtoul(argv[2], nullptr, 10);
    HWND box = nullptr;
    while ((box = wait_for_box(nullptr, false, end)) != nullptr && text_of(box) != "quorvel") {
      if (GetTickCount64() > end) {
        box = nullptr;
        break;
      }
      Sleep(50);
    }
    if (box == nullptr) {
      std::fprintf(stderr, "dialog-probe: no message box captioned quorvel\n");
      return 1;
    }
    std::string text;
    bool has_icon = false;
    describe_box(box, text, has_icon);
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = '/';  // one line
    }
    std::printf("%s|%s|%s\n", text_of(box).c_str(), text.c_str(), has_icon ? "icon" : "no icon");
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    return 0;
  }
  if (dialog == nullptr) {
    std::fprintf(stderr, "dialog-probe: no \"%s\" window\n", kCaption);
    return 1;
  }
  if (command == "texts") {
    const int ids[] = {1000, 1001, 1002, 1005, 1007, 1009};
    std::string line;
    for (int id : ids) {
      if (!line.empty()) line += '|';
      line += text_of(GetDlgItem(dialog, id));
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "enabled") {
    std::string line;
    for (int id = 1000; id <= 1009; ++id) {
      HWND control = GetDlgItem(dialog, id);
      line += control != nullptr && IsWindowEnabled(control) ? '1' : '0';
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "focus") {
    // The focus is per thread: attach to the dialog's input state to see it.
    const DWORD dialog_thread = GetWindowThreadProcessId(dialog, nullptr);
    AttachThreadInput(GetCurrentThreadId(), dialog_thread, TRUE);
    HWND focus = GetFocus();
    AttachThreadInput(GetCurrentThreadId(), dialog_thread, FALSE);
    if (focus != nullptr && focus == dialog) {
      std::printf("dialog\n");  // the dialog window itself
    } else {
      std::printf("%d\n", focus != nullptr ? GetDlgCtrlID(focus) : 0);
    }
    return 0;
  }
  if (command == "frame") {
    RECT r;
    if (!GetWindowRect(dialog, &r)) return 1;
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (argc < 3) return usage();
  if (command == "center") {
    HWND control = GetDlgItem(dialog, std::atoi(argv[2]));
    RECT r;
    if (control == nullptr || !GetWindowRect(control, &r)) return 1;
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return 0;
  }
  const DWORD limit = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const ULONGLONG end = GetTickCount64() + limit;
  if (command == "wait-idle") {
    while (!idle(dialog)) {
      if (GetTickCount64() > end) return 1;
      Sleep(50);
    }
    return 0;
  }
  if (command == "message-box") {
    HWND box = wait_for_box(dialog, false, end);
    if (box == nullptr) {
      std::fprintf(stderr, "dialog-probe: no message box owned by the dialog\n");
      return 1;
    }
    std::string text;
    bool has_icon = false;
    describe_box(box, text, has_icon);
    std::printf("%s|%s|%s|%s\n", text_of(box).c_str(), text.c_str(), has_icon ? "icon" : "no icon",
                IsWindowEnabled(dialog) ? "owner enabled" : "owner disabled");
    // Pressed as the user would; the worker that showed it then goes on.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    return 0;
  }
  if (command == "file-dialog") {
    HWND box = wait_for_box(dialog, true, end);
    if (box == nullptr) {
      std::fprintf(stderr, "dialog-probe: no open-file dialog owned by the dialog\n");
      return 1;
    }
    HWND read_only = GetDlgItem(box, kReadOnlyBox);
    std::printf(
        "%s|%s|%s|%s\n", text_of(box).c_str(), text_of(GetDlgItem(box, kFileTypeList)).c_str(),
        read_only != nullptr && IsWindowVisible(read_only) ? "read-only shown" : "read-only hidden",
        IsWindowEnabled(dialog) ? "owner enabled" : "owner disabled");
    return 0;
  }
  return usage();
}
