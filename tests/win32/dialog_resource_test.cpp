// Dialog resource 102 as the built quorvel.exe holds it, read back through
// the resource loader: it must say what the shared template table says, and
// be the template the Win32 backend builds in memory from that table, bit
// for bit but for WS_VISIBLE, which the backend drops so it can centre the
// window before showing it.
#include "framework/win32/win32_access.h"
// After the Windows headers (see win32_access.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main_dialog_template.h"
#include "app/resource.h"

#ifndef QUORVEL_DIALOG_EXE_RELATIVE
#error "QUORVEL_DIALOG_EXE_RELATIVE: quorvel.exe's path from this test program's folder"
#endif

namespace qv::fw::win32 {
namespace {

// The resource's bytes, or an empty vector and a reason.
std::vector<unsigned char> load_dialog_resource(std::string* why) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    *why = "GetModuleFileNameW failed";
    return {};
  }
  std::wstring path(self, length);
  path.erase(path.find_last_of(L"\\/") + 1);
  for (const char* p = QUORVEL_DIALOG_EXE_RELATIVE; *p != '\0'; ++p) {
    path += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
  }
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    *why = "cannot load quorvel.exe (" QUORVEL_DIALOG_EXE_RELATIVE ") as data, error " +
           std::to_string(GetLastError());
    return {};
  }
  std::vector<unsigned char> bytes;
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */,
                                MAKEINTRESOURCEW(app::IDD_MAIN_DIALOG),
                                MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT));
  if (found == nullptr) {
    *why = "no Korean dialog resource 102, error " + std::to_string(GetLastError());
  } else {
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) {
      *why = "dialog resource 102 does not load";
    } else {
      const auto* begin = static_cast<const unsigned char*>(data);
      bytes.assign(begin, begin + size);
    }
  }
  FreeLibrary(module);
  return bytes;
}

class Reader {
 public:
  explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  WORD word() { return take<WORD>(); }
  DWORD dword() { return take<DWORD>(); }
  short coordinate() { return take<short>(); }
  BYTE byte() { return take<BYTE>(); }
  // A UTF-16 string, read as UTF-8 for the ASCII the table holds.
  std::string text() {
    std::string out;
    for (WORD c = word(); c != 0 && ok_; c = word()) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  void align_dword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool ok() const { return ok_; }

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

class DialogResource : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bytes_ = load_dialog_resource(&why);
    ASSERT_FALSE(bytes_.empty()) << why;
  }
  const DialogTemplate& table_ = app::main_dialog_template();
  std::vector<unsigned char> bytes_;
};

TEST_F(DialogResource, SaysWhatTheTableSays) {
  Reader in(bytes_);
  EXPECT_EQ(in.word(), 1);       // dlgVer
  EXPECT_EQ(in.word(), 0xFFFF);  // the extended form
  EXPECT_EQ(in.dword(), 0u);     // helpID
  EXPECT_EQ(in.dword(), dialog_extended_style(table_));
  const DWORD style = in.dword();
  EXPECT_EQ(style, dialog_window_style(table_)) << std::hex << style;
  // Shown at once, fixed size.
  EXPECT_NE(style & WS_VISIBLE, 0u);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_EQ(in.word(), table_.control_count);
  EXPECT_EQ(in.coordinate(), table_.rect.x);
  EXPECT_EQ(in.coordinate(), table_.rect.y);
  EXPECT_EQ(in.coordinate(), table_.rect.cx);
  EXPECT_EQ(in.coordinate(), table_.rect.cy);
  EXPECT_EQ(in.word(), 0);  // no menu
  EXPECT_EQ(in.word(), 0);  // the dialog manager's own class
  EXPECT_EQ(in.text(), table_.caption);
  EXPECT_EQ(in.word(), table_.font_points);
  EXPECT_EQ(in.word(), FW_NORMAL);
  EXPECT_EQ(in.byte(), FALSE);  // not italic
  EXPECT_EQ(in.byte(), DEFAULT_CHARSET);
  EXPECT_EQ(in.text(), table_.font_face);

  for (std::size_t i = 0; i < table_.control_count; ++i) {
    const ControlTemplate& control = table_.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(control.id) + ")");
    in.align_dword();
    EXPECT_EQ(in.dword(), 0u);  // helpID
    EXPECT_EQ(in.dword(), 0u);  // extended style
    EXPECT_EQ(in.dword(), control_window_style(control));
    EXPECT_EQ(in.coordinate(), control.rect.x);
    EXPECT_EQ(in.coordinate(), control.rect.y);
    EXPECT_EQ(in.coordinate(), control.rect.cx);
    EXPECT_EQ(in.coordinate(), control.rect.cy);
    EXPECT_EQ(static_cast<int>(in.dword()), control.id);
    EXPECT_EQ(in.word(), 0xFFFF);  // a predefined class, by atom
    const WORD atom = in.word();
    switch (control.kind) {
      case ControlKind::Edit:
        EXPECT_EQ(atom, 0x0081);
        break;
      case ControlKind::Label:
        EXPECT_EQ(atom, 0x0082);
        break;
      case ControlKind::GroupBox:
      case ControlKind::PushButton:
        EXPECT_EQ(atom, 0x0080);
        break;
    }
    EXPECT_EQ(in.text(), control.text != nullptr ? control.text : "");
    EXPECT_EQ(in.word(), 0);  // no creation data
  }
  EXPECT_TRUE(in.ok()) << "the resource ends inside its own items";
}

TEST_F(DialogResource, IsTheBackendsInMemoryTemplateButShownAtOnce) {
  std::vector<unsigned char> built = build_dialog_template(table_);
  // The window style (offset 12) is the one field told apart: the backend
  // leaves the window hidden until it has centred it.
  constexpr std::size_t kStyleOffset = 12;
  ASSERT_GE(built.size(), kStyleOffset + sizeof(DWORD));
  DWORD style = 0;
  std::memcpy(&style, built.data() + kStyleOffset, sizeof style);
  style |= WS_VISIBLE;
  std::memcpy(built.data() + kStyleOffset, &style, sizeof style);
  // The resource compiler may pad the resource to a whole DWORD.
  ASSERT_GE(bytes_.size(), built.size());
  ASSERT_LT(bytes_.size() - built.size(), 4u);
  for (std::size_t i = built.size(); i < bytes_.size(); ++i) EXPECT_EQ(bytes_[i], 0) << i;
  bytes_.resize(built.size());
  EXPECT_TRUE(bytes_ == built) << "the resource and the in-memory template differ";
}

}  // namespace
}  // namespace qv::fw::win32
