// The in-memory dialog template the Win32 backend hands the dialog manager,
// read back field by field: it must say what the shared table says, in the
// layout the dialog manager reads (a misplaced byte shifts every control).
#include "framework/win32/win32_access.h"
// After the Windows headers (see win32_access.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_dialog_template.h"
#include "app/resource.h"

namespace qv::fw::win32 {
namespace {

// Walks a DLGTEMPLATEEX and its items the way the dialog manager does.
class TemplateReader {
 public:
  explicit TemplateReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  WORD word() { return take<WORD>(); }
  DWORD dword() { return take<DWORD>(); }
  short coordinate() { return take<short>(); }
  BYTE byte() { return take<BYTE>(); }
  std::string text() {
    std::string out;
    for (WORD c = word(); c != 0 && ok_; c = word()) {
      out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
  }
  void align_dword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  template <typename T>
  T take() {
    T value{};
    if (at_ + sizeof value > bytes_.size()) {
      ok_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Item {
  DWORD style;
  short x, y, cx, cy;
  DWORD id;
  WORD class_atom;
  std::string text;
};

TEST(DialogTemplate, HeaderCarriesTheWindowAsTheTableDescribesIt) {
  const DialogTemplate& table = app::main_dialog_template();
  const std::vector<unsigned char> bytes = build_dialog_template(table);
  TemplateReader in(bytes);
  EXPECT_EQ(in.word(), 1);  // dlgVer
  EXPECT_EQ(in.word(), 0xFFFF);
  EXPECT_EQ(in.dword(), 0u);  // helpID
  EXPECT_EQ(in.dword(), static_cast<DWORD>(WS_EX_APPWINDOW));
  const DWORD style = in.dword();
  EXPECT_EQ(style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                      DS_MODALFRAME | DS_SETFONT))
      << std::hex << style;
  // Fixed size: neither a maximize box nor a sizing border.
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_EQ(in.word(), table.control_count);
  EXPECT_EQ(in.coordinate(), 0);
  EXPECT_EQ(in.coordinate(), 0);
  EXPECT_EQ(in.coordinate(), 249);
  EXPECT_EQ(in.coordinate(), 126);
  EXPECT_EQ(in.word(), 0);  // no menu
  EXPECT_EQ(in.word(), 0);  // the dialog class
  EXPECT_EQ(in.text(), "Quorvel (USB)");
  EXPECT_EQ(in.word(), 9);
  EXPECT_EQ(in.word(), FW_NORMAL);
  EXPECT_EQ(in.byte(), FALSE);
  EXPECT_EQ(in.byte(), DEFAULT_CHARSET);
  EXPECT_EQ(in.text(), "MS Shell Dlg");
  EXPECT_TRUE(in.ok());
}

TEST(DialogTemplate, EveryControlOfTheTableComesOutInOrderWithItsClassAndStyles) {
  const DialogTemplate& table = app::main_dialog_template();
  const std::vector<unsigned char> bytes = build_dialog_template(table);
  TemplateReader in(bytes);
  // Skip the header: its fields are checked above.
  for (int i = 0; i < 3; ++i) in.word();
  for (int i = 0; i < 3; ++i) in.dword();
  for (int i = 0; i < 4; ++i) in.coordinate();
  in.word();
  in.word();
  in.text();
  in.word();
  in.word();
  in.byte();
  in.byte();
  in.text();

  std::vector<Item> items;
  for (std::size_t i = 0; i < table.control_count; ++i) {
    in.align_dword();
    Item item{};
    EXPECT_EQ(in.dword(), 0u);  // helpID
    EXPECT_EQ(in.dword(), 0u);  // extended style
    item.style = in.dword();
    item.x = in.coordinate();
    item.y = in.coordinate();
    item.cx = in.coordinate();
    item.cy = in.coordinate();
    item.id = in.dword();
    EXPECT_EQ(in.word(), 0xFFFF);
    item.class_atom = in.word();
    item.text = in.text();
    EXPECT_EQ(in.word(), 0);  // no creation data
    items.push_back(item);
  }
  ASSERT_TRUE(in.ok());
  EXPECT_TRUE(in.at_end());

  for (std::size_t i = 0; i < items.size(); ++i) {
    const ControlTemplate& c = table.controls[i];
    const Item& item = items[i];
    SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id));
    EXPECT_EQ(item.id, static_cast<DWORD>(c.id));
    EXPECT_EQ(item.x, c.rect.x);
    EXPECT_EQ(item.y, c.rect.y);
    EXPECT_EQ(item.cx, c.rect.cx);
    EXPECT_EQ(item.cy, c.rect.cy);
    EXPECT_EQ(item.text, c.text != nullptr ? c.text : "");
    EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    switch (c.kind) {
      case ControlKind::Edit:
        EXPECT_EQ(item.class_atom, 0x0081);
        EXPECT_EQ(item.style & (WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL),
                  static_cast<DWORD>(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL));
        // Any text: no digits-only style.
        EXPECT_EQ(item.style & ES_NUMBER, 0u);
        EXPECT_EQ((item.style & WS_DISABLED) != 0, c.id == app::IDC_SECONDS);
        break;
      case ControlKind::Label:
        EXPECT_EQ(item.class_atom, 0x0082);
        EXPECT_EQ(item.style & SS_TYPEMASK,
                  static_cast<DWORD>(c.id == app::IDC_STATUS ? SS_CENTER : SS_LEFT));
        EXPECT_NE(item.style & WS_GROUP, 0u);
        break;
      case ControlKind::GroupBox:
        EXPECT_EQ(item.class_atom, 0x0080);
        EXPECT_EQ(item.style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
        EXPECT_EQ(item.style & WS_TABSTOP, 0u);
        break;
      case ControlKind::PushButton:
        EXPECT_EQ(item.class_atom, 0x0080);
        // No default button, so Enter presses nothing.
        EXPECT_EQ(item.style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
        EXPECT_NE(item.style & WS_TABSTOP, 0u);
        break;
    }
  }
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
}  // namespace qv::fw::win32
