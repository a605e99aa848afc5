// The shared dialog table turned into the dialog manager's in-memory template
// (DLGTEMPLATEEX followed by one DLGITEMTEMPLATEEX per control), so the
// Windows window comes from the same single description as every other one
// and no resource script has to be kept in step with it.
// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::fw::win32 {
namespace {

// Predefined window classes of dialog items, by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

class TemplateWriter {
 public:
  void word(WORD value) { raw(&value, sizeof value); }
  void dword(DWORD value) { raw(&value, sizeof value); }
  void coordinate(int value) {
    const auto v = static_cast<short>(value);
    raw(&v, sizeof v);
  }
  void byte(BYTE value) { bytes_.push_back(value); }
  // Template strings are UTF-16 whatever the window's character set; the
  // table holds UTF-8.
  void text(const char* utf8) {
    if (utf8 != nullptr && *utf8 != '\0') {
      const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
      if (length > 0) {
        std::vector<wchar_t> wide(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
        for (int i = 0; i + 1 < length; ++i) word(static_cast<WORD>(wide[i]));
      }
    }
    word(0);
  }
  void align_dword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  std::vector<unsigned char> take() { return std::move(bytes_); }

 private:
  void raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<unsigned char> bytes_;
};

}  // namespace

DWORD dialog_window_style(const DialogTemplate& dialog) {
  DWORD style = 0;
  if (dialog.style & kDialogPopup) style |= WS_POPUP;
  if (dialog.style & kDialogCaption) style |= WS_CAPTION;
  if (dialog.style & kDialogSystemMenu) style |= WS_SYSMENU;
  if (dialog.style & kDialogMinimizeBox) style |= WS_MINIMIZEBOX;
  if (dialog.style & kDialogMaximizeBox) style |= WS_MAXIMIZEBOX;
  if (dialog.style & kDialogSizingBorder) style |= WS_THICKFRAME;
  if (dialog.style & kDialogModalFrame) style |= DS_MODALFRAME;
  if (dialog.style & kDialogVisible) style |= WS_VISIBLE;
  if (dialog.font_face != nullptr) style |= DS_SETFONT;
  return style;
}

DWORD dialog_extended_style(const DialogTemplate& dialog) {
  return (dialog.style & kDialogAppWindow) ? WS_EX_APPWINDOW : 0;
}

DWORD control_window_style(const ControlTemplate& control) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (control.style & kStyleTabStop) style |= WS_TABSTOP;
  if (control.style & kStyleDisabled) style |= WS_DISABLED;
  if (control.style & kStyleGroup) style |= WS_GROUP;
  switch (control.kind) {
    case ControlKind::Edit:
      style |= ES_LEFT;
      if (control.style & kStyleBorder) style |= WS_BORDER;
      if (control.style & kStyleAutoHScroll) style |= ES_AUTOHSCROLL;
      break;
    case ControlKind::Label:
      style |= (control.style & kStyleAlignCenter) ? SS_CENTER : SS_LEFT;
      break;
    case ControlKind::GroupBox:
      style |= BS_GROUPBOX;
      break;
    case ControlKind::PushButton:
      // Never BS_DEFPUSHBUTTON: no button is the default one.
      style |= BS_PUSHBUTTON;
      break;
  }
  return style;
}

std::vector<unsigned char> build_dialog_template(const DialogTemplate& dialog) {
  TemplateWriter out;
  out.word(1);       // dlgVer
  out.word(0xFFFF);  // signature: the extended form
  out.dword(0);      // helpID
  out.dword(dialog_extended_style(dialog));
  out.dword(dialog_window_style(dialog) & ~static_cast<DWORD>(WS_VISIBLE));
  out.word(static_cast<WORD>(dialog.control_count));
  out.coordinate(dialog.rect.x);
  out.coordinate(dialog.rect.y);
  out.coordinate(dialog.rect.cx);
  out.coordinate(dialog.rect.cy);
  out.word(0);  // no menu
  out.word(0);  // the dialog manager's own window class
  out.text(dialog.caption);
  if (dialog.font_face != nullptr) {
    out.word(static_cast<WORD>(dialog.font_points));
    out.word(FW_NORMAL);
    out.byte(FALSE);  // not italic
    out.byte(DEFAULT_CHARSET);
    out.text(dialog.font_face);
  }
  for (std::size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& control = dialog.controls[i];
    out.align_dword();
    out.dword(0);  // helpID
    out.dword(0);  // extended style
    out.dword(control_window_style(control));
    out.coordinate(control.rect.x);
    out.coordinate(control.rect.y);
    out.coordinate(control.rect.cx);
    out.coordinate(control.rect.cy);
    out.dword(static_cast<DWORD>(control.id));  // kStaticId becomes 0xFFFFFFFF, as IDC_STATIC
    out.word(0xFFFF);
    switch (control.kind) {
      case ControlKind::Edit:
        out.word(kEditAtom);
        break;
      case ControlKind::Label:
        out.word(kStaticAtom);
        break;
      case ControlKind::GroupBox:
      case ControlKind::PushButton:
        out.word(kButtonAtom);
        break;
    }
    out.text(control.text);
    out.word(0);  // no creation data
  }
  return out.take();
}

}  // namespace qv::fw::win32
