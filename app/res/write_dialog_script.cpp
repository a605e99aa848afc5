// Writes the main dialog's template table (app/main_dialog_template.cpp) as a
// resource script: a DIALOGEX statement for dialog resource 102 that the
// Windows build compiles into quorvel.exe, so resource editors and
// translators find the dialog where they look for it while the table stays
// the one description of the window. Built and run on the build machine.
//
// usage: write_dialog_script OUTPUT.rc
//
// Styles are written by their <windows.h> names, mapped from the table's
// styles the way the Win32 backend maps them when it builds the same
// template in memory; a test compares the compiled resource with that
// in-memory template.
#include <cstdio>
#include <string>

#include "app/main_dialog_template.h"
#include "framework/dialog_template.h"

namespace {

using qv::fw::ControlKind;
using qv::fw::ControlTemplate;
using qv::fw::DialogTemplate;

// A string literal of a resource script: quotes doubled; everything else as
// is, the script being read as UTF-8 (#pragma code_page(65001)).
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + '"';
}

void add(std::string* styles, bool wanted, const char* name) {
  if (!wanted) return;
  if (!styles->empty()) *styles += " | ";
  *styles += name;
}

std::string dialog_styles(const DialogTemplate& dialog) {
  std::string s;
  add(&s, dialog.font_face != nullptr, "DS_SETFONT");
  add(&s, dialog.style & qv::fw::kDialogModalFrame, "DS_MODALFRAME");
  add(&s, dialog.style & qv::fw::kDialogPopup, "WS_POPUP");
  add(&s, dialog.style & qv::fw::kDialogVisible, "WS_VISIBLE");
  add(&s, dialog.style & qv::fw::kDialogCaption, "WS_CAPTION");
  add(&s, dialog.style & qv::fw::kDialogSystemMenu, "WS_SYSMENU");
  add(&s, dialog.style & qv::fw::kDialogMinimizeBox, "WS_MINIMIZEBOX");
  add(&s, dialog.style & qv::fw::kDialogMaximizeBox, "WS_MAXIMIZEBOX");
  add(&s, dialog.style & qv::fw::kDialogSizingBorder, "WS_THICKFRAME");
  return s.empty() ? "0" : s;
}

std::string control_styles(const ControlTemplate& control) {
  std::string s = "WS_CHILD | WS_VISIBLE";
  add(&s, control.style & qv::fw::kStyleTabStop, "WS_TABSTOP");
  add(&s, control.style & qv::fw::kStyleDisabled, "WS_DISABLED");
  add(&s, control.style & qv::fw::kStyleGroup, "WS_GROUP");
  switch (control.kind) {
    case ControlKind::Edit:
      add(&s, true, "ES_LEFT");
      add(&s, control.style & qv::fw::kStyleBorder, "WS_BORDER");
      add(&s, control.style & qv::fw::kStyleAutoHScroll, "ES_AUTOHSCROLL");
      break;
    case ControlKind::Label:
      add(&s, true, (control.style & qv::fw::kStyleAlignCenter) ? "SS_CENTER" : "SS_LEFT");
      break;
    case ControlKind::GroupBox:
      add(&s, true, "BS_GROUPBOX");
      break;
    case ControlKind::PushButton:
      // Never BS_DEFPUSHBUTTON: no button is the default one.
      add(&s, true, "BS_PUSHBUTTON");
      break;
  }
  return s;
}

// The predefined window classes by atom, as the dialog manager and the
// in-memory template name them; windres would store a class written as text
// as that text.
const char* window_class(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit:
      return "0x0081 /* Edit */";
    case ControlKind::Label:
      return "0x0082 /* Static */";
    case ControlKind::GroupBox:
    case ControlKind::PushButton:
      return "0x0080 /* Button */";
  }
  return "0x0082 /* Static */";
}

std::string script(const DialogTemplate& dialog) {
  std::string out =
      "// Generated at build time from app/main_dialog_template.cpp by\n"
      "// app/res/write_dialog_script.cpp: edit the table, not this file.\n"
      "#pragma code_page(65001)\n\n";
  char line[512];
  std::snprintf(line, sizeof line, "%d DIALOGEX %d, %d, %d, %d\n", dialog.id, dialog.rect.x,
                dialog.rect.y, dialog.rect.cx, dialog.rect.cy);
  out += line;
  out += "STYLE " + dialog_styles(dialog) + "\n";
  if (dialog.style & qv::fw::kDialogAppWindow) out += "EXSTYLE WS_EX_APPWINDOW\n";
  out += "CAPTION " + quoted(dialog.caption) + "\n";
  if (dialog.font_face != nullptr) {
    // Weight FW_NORMAL, not italic, DEFAULT_CHARSET.
    std::snprintf(line, sizeof line, "FONT %d, %s, 400, 0, 0x1\n", dialog.font_points,
                  quoted(dialog.font_face).c_str());
    out += line;
  }
  out += "BEGIN\n";
  for (std::size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& c = dialog.controls[i];
    std::snprintf(line, sizeof line, "  CONTROL %s, %d, %s, %s, %d, %d, %d, %d\n",
                  quoted(c.text).c_str(), c.id, window_class(c.kind), control_styles(c).c_str(),
                  c.rect.x, c.rect.y, c.rect.cx, c.rect.cy);
    out += line;
  }
  out += "END\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_dialog_script OUTPUT.rc\n");
    return 2;
  }
  const std::string text = script(qv::app::main_dialog_template());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
