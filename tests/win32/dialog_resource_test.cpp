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
#include "tests/win32/dialog_template_reader.h"

#ifndef QUORVEL_DIALOG_EXE_RELATIVE
#error "QUORVEL_DIALOG_EXE_RELATIVE: quorvel.exe's path from this test program's folder"
#endif

namespace qv::fw::win32::testing {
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
  const ReadTemplate read = read_dialog_template(bytes_);
  const TemplateHeader& header = read.header;
  EXPECT_EQ(header.version, 1);         // dlgVer
  EXPECT_EQ(header.signature, 0xFFFF);  // the extended form
  EXPECT_EQ(header.help_id, 0u);
  EXPECT_EQ(header.extended_style, dialog_extended_style(table_));
  EXPECT_EQ(header.style, dialog_window_style(table_)) << std::hex << header.style;
  // Shown at once, fixed size.
  EXPECT_NE(header.style & WS_VISIBLE, 0u);
  EXPECT_EQ(header.style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_EQ(header.item_count, table_.control_count);
  EXPECT_EQ(header.x, table_.rect.x);
  EXPECT_EQ(header.y, table_.rect.y);
  EXPECT_EQ(header.cx, table_.rect.cx);
  EXPECT_EQ(header.cy, table_.rect.cy);
  EXPECT_EQ(header.menu, 0);          // no menu
  EXPECT_EQ(header.window_class, 0);  // the dialog manager's own class
  EXPECT_EQ(header.caption, table_.caption);
  EXPECT_EQ(header.font_points, table_.font_points);
  EXPECT_EQ(header.font_weight, FW_NORMAL);
  EXPECT_EQ(header.italic, FALSE);  // not italic
  EXPECT_EQ(header.charset, DEFAULT_CHARSET);
  EXPECT_EQ(header.font_face, table_.font_face);

  expect_items_are_the_controls(read, table_,
                                [](const TemplateItem& item, const ControlTemplate& control) {
                                  EXPECT_EQ(item.style, control_window_style(control));
                                });
  EXPECT_TRUE(read.complete) << "the resource ends inside its own items";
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
}  // namespace qv::fw::win32::testing
