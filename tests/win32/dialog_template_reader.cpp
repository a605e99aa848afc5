/*
 * Decodes the bytes of an extended dialog template into plain structs and compares its items with
 * the shared control table. A cursor moves through the buffer, so the order of the read calls is
 * itself the layout, and a call moved or dropped shifts every later field. Running out of bytes
 * throws nothing: the cursor remembers the failure, and the result reports it as incomplete.
 */
#include "tests/win32/dialog_template_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::fw::win32::testing {
namespace {

// Keeps a reference to the bytes, so the vector must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  WORD word() { return take<WORD>(); }
  DWORD dword() { return take<DWORD>(); }
  short coordinate() { return take<short>(); }
  BYTE byte() { return take<BYTE>(); }
  std::string text() {
    std::string out;
    // A failed read yields 0, so a text with no terminator also ends the loop.
    for (WORD c = word(); c != 0 && ok_; c = word()) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  // Rounds up from the start of the buffer: offset 61 becomes 64, and 64 stays. The result may lie
  // past the end, which left() allows for.
  void align_dword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool ok() const { return ok_; }
  std::size_t left() const { return at_ < bytes_.size() ? bytes_.size() - at_ : 0; }

 private:
  template <typename T>
  T take() {
    T value{};
    // A failed read does not advance, and ok_ never turns true again, even if a smaller read then
    // fits.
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

// The class atoms of the system's predefined control classes.
WORD class_atom_of(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit:
      return 0x0081;
    case ControlKind::Label:
      return 0x0082;
    case ControlKind::GroupBox:
    case ControlKind::PushButton:
      return 0x0080;  // button
  }
  return 0;
}

}  // namespace

ReadTemplate read_dialog_template(const std::vector<unsigned char>& bytes) {
  ReadTemplate read;
  Reader in(bytes);
  TemplateHeader& h = read.header;
  h.version = in.word();
  h.signature = in.word();
  h.help_id = in.dword();
  h.extended_style = in.dword();
  h.style = in.dword();
  h.item_count = in.word();
  h.x = in.coordinate();
  h.y = in.coordinate();
  h.cx = in.coordinate();
  h.cy = in.coordinate();
  h.menu = in.word();
  h.window_class = in.word();
  h.caption = in.text();
  // Without DS_SETFONT these fields are absent, and reading them would eat into the first item.
  if ((h.style & DS_SETFONT) != 0) {
    h.font_points = in.word();
    h.font_weight = in.word();
    h.italic = in.byte();
    h.charset = in.byte();
    h.font_face = in.text();
  }
  for (WORD i = 0; i < h.item_count && in.ok(); ++i) {
    // Padding comes before an item, so any after the last one counts in bytes_after.
    in.align_dword();
    TemplateItem item;
    item.help_id = in.dword();
    item.extended_style = in.dword();
    item.style = in.dword();
    item.x = in.coordinate();
    item.y = in.coordinate();
    item.cx = in.coordinate();
    item.cy = in.coordinate();
    item.id = in.dword();
    item.class_marker = in.word();
    item.class_atom = in.word();
    item.text = in.text();
    item.creation_data_size = in.word();
    // An item cut short is dropped.
    if (in.ok()) read.items.push_back(item);
  }
  read.complete = in.ok();
  read.bytes_after = in.left();
  return read;
}

void expect_items_are_the_controls(
    const ReadTemplate& read, const DialogTemplate& table,
    const std::function<void(const TemplateItem&, const ControlTemplate&)>& more) {
  // Guards the indexing below; a failure returns from this function only, not from the calling
  // test.
  ASSERT_EQ(read.items.size(), table.control_count);
  for (std::size_t i = 0; i < table.control_count; ++i) {
    const ControlTemplate& control = table.controls[i];
    const TemplateItem& item = read.items[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(control.id) + ")");
    EXPECT_EQ(item.help_id, 0u);
    EXPECT_EQ(item.extended_style, 0u);
    EXPECT_EQ(static_cast<int>(item.id), control.id);
    EXPECT_EQ(item.x, control.rect.x);
    EXPECT_EQ(item.y, control.rect.y);
    EXPECT_EQ(item.cx, control.rect.cx);
    EXPECT_EQ(item.cy, control.rect.cy);
    EXPECT_EQ(item.class_marker, 0xFFFF);
    EXPECT_EQ(item.class_atom, class_atom_of(control.kind));
    EXPECT_EQ(item.text, control.text != nullptr ? control.text : "");
    EXPECT_EQ(item.creation_data_size, 0);
    // Calling an empty std::function would throw.
    if (more) more(item, control);
  }
}

}  // namespace qv::fw::win32::testing
