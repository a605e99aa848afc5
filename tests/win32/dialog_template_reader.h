// A DLGTEMPLATEEX read back field by field the way the dialog manager walks
// it, and its control items checked against the shared template table: for
// the tests of the in-memory template and of the dialog resource.
#pragma once

#include "framework/win32/win32_access.h"
// After the Windows headers (see win32_access.h).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialog_template.h"

namespace qv::fw::win32::testing {

struct TemplateHeader {
  WORD version = 0;
  WORD signature = 0;
  DWORD help_id = 0;
  DWORD extended_style = 0;
  DWORD style = 0;
  WORD item_count = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD menu = 0;
  WORD window_class = 0;
  std::string caption;
  // The font block, read when the style holds DS_SETFONT.
  WORD font_points = 0;
  WORD font_weight = 0;
  BYTE italic = 0;
  BYTE charset = 0;
  std::string font_face;
};

struct TemplateItem {
  DWORD help_id = 0;
  DWORD extended_style = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  WORD class_marker = 0;  // 0xFFFF: a predefined class, by atom
  WORD class_atom = 0;
  std::string text;
  WORD creation_data_size = 0;
};

struct ReadTemplate {
  TemplateHeader header;
  // As many items as the header counts, or those read before the bytes ran out.
  std::vector<TemplateItem> items;
  bool complete = false;        // every field lay inside the bytes
  std::size_t bytes_after = 0;  // left over after the last item
};

// Texts are UTF-16 in the template; read as UTF-8 for the ASCII the table
// holds, any other character as '?'.
ReadTemplate read_dialog_template(const std::vector<unsigned char>& bytes);

// Walks the table's controls beside the items read, in order, and checks
// what every item must say of its control: no help id or extended style, the
// control's id, rectangle and text, the predefined class of its kind by
// atom, no creation data. `more` then checks what the caller adds.
void expect_items_are_the_controls(
    const ReadTemplate& read, const DialogTemplate& table,
    const std::function<void(const TemplateItem&, const ControlTemplate&)>& more = {});

}  // namespace qv::fw::win32::testing
