// The in-memory dialog template the Win32 backend hands the dialog manager,
// read back field by field: it must say what the shared table says, in the
// layout the dialog manager reads (a misplaced byte shifts every control).
#include "framework/win32/win32_access.h"
// After the Windows headers (see win32_access.h).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/main_dialog_template.h"
#include "app/resource.h"
#include "tests/win32/dialog_template_reader.h"

namespace qv::fw::win32::testing {
namespace {

TEST(DialogTemplate, HeaderCarriesTheWindowAsTheTableDescribesIt) {
  const DialogTemplate& table = app::main_dialog_template();
  const ReadTemplate read = read_dialog_template(build_dialog_template(table));
  const TemplateHeader& header = read.header;
  EXPECT_EQ(header.version, 1);  // dlgVer
  EXPECT_EQ(header.signature, 0xFFFF);
  EXPECT_EQ(header.help_id, 0u);
  EXPECT_EQ(header.extended_style, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(header.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                             DS_MODALFRAME | DS_SETFONT))
      << std::hex << header.style;
  // Fixed size: neither a maximize box nor a sizing border.
  EXPECT_EQ(header.style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_EQ(header.item_count, table.control_count);
  EXPECT_EQ(header.x, 0);
  EXPECT_EQ(header.y, 0);
  EXPECT_EQ(header.cx, 249);
  EXPECT_EQ(header.cy, 126);
  EXPECT_EQ(header.menu, 0);          // no menu
  EXPECT_EQ(header.window_class, 0);  // the dialog class
  EXPECT_EQ(header.caption, "Quorvel (USB)");
  EXPECT_EQ(header.font_points, 9);
  EXPECT_EQ(header.font_weight, FW_NORMAL);
  EXPECT_EQ(header.italic, FALSE);
  EXPECT_EQ(header.charset, DEFAULT_CHARSET);
  EXPECT_EQ(header.font_face, "MS Shell Dlg");
  EXPECT_TRUE(read.complete);
}

// The window styles an item must carry for its control's kind.
void expect_styles_of_its_kind(const TemplateItem& item, const ControlTemplate& c) {
  EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
  switch (c.kind) {
    case ControlKind::Edit:
      EXPECT_EQ(item.style & (WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL),
                static_cast<DWORD>(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL));
      // Any text: no digits-only style.
      EXPECT_EQ(item.style & ES_NUMBER, 0u);
      EXPECT_EQ((item.style & WS_DISABLED) != 0, c.id == app::IDC_SECONDS);
      break;
    case ControlKind::Label:
      EXPECT_EQ(item.style & SS_TYPEMASK,
                static_cast<DWORD>(c.id == app::IDC_STATUS ? SS_CENTER : SS_LEFT));
      EXPECT_NE(item.style & WS_GROUP, 0u);
      break;
    case ControlKind::GroupBox:
      EXPECT_EQ(item.style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
      EXPECT_EQ(item.style & WS_TABSTOP, 0u);
      break;
    case ControlKind::PushButton:
      // No default button, so Enter presses nothing.
      EXPECT_EQ(item.style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
      EXPECT_NE(item.style & WS_TABSTOP, 0u);
      break;
  }
}

TEST(DialogTemplate, EveryControlOfTheTableComesOutInOrderWithItsClassAndStyles) {
  const DialogTemplate& table = app::main_dialog_template();
  const ReadTemplate read = read_dialog_template(build_dialog_template(table));
  ASSERT_TRUE(read.complete);
  EXPECT_EQ(read.bytes_after, 0u);
  expect_items_are_the_controls(read, table, expect_styles_of_its_kind);
}

TEST(DialogTemplate, TextsBeyondAsciiTravelAsUtf16) {
  const ControlTemplate controls[] = {
      {7, ControlKind::Label, "\xEC\x8B\x9C\xEA\xB0\x84", {1, 2, 3, 4}, kStyleNone}};
  const DialogTemplate dialog{
      1, "\xEA\xB0\x84\xEA\xB2\xA9", {0, 0, 10, 10}, nullptr, 0, kDialogPopup, controls, 1};
  const std::vector<unsigned char> bytes = build_dialog_template(dialog);
  // No font: no DS_SETFONT and no font block.
  DWORD style = 0;
  std::memcpy(&style, bytes.data() + 12, sizeof style);
  EXPECT_EQ(style & DS_SETFONT, 0u);
  // The caption follows the 26-byte fixed header and the menu and class words.
  WORD caption[3] = {};
  std::memcpy(caption, bytes.data() + 30, sizeof caption);
  EXPECT_EQ(caption[0], 0xAC04);  // the two Hangul syllables, then the end
  EXPECT_EQ(caption[1], 0xACA9);
  EXPECT_EQ(caption[2], 0);
}

}  // namespace
}  // namespace qv::fw::win32::testing
