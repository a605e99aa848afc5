// A dialog template as data: the window and its controls with ids, kinds,
// texts, positions in dialog units and styles, in creation and tab order.
// Every backend builds its window from the same table, and the conversion of
// dialog units to pixels is plain arithmetic so it can be checked anywhere.
#pragma once

#include <cstddef>

namespace qv::fw {

enum class ControlKind { Edit, Label, GroupBox, PushButton };

// Control styles the backends honour. Named after what they do, not after
// any platform's constants, so a backend maps them as it needs.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kStyleBorder = 1u << 0,            // edit: framed
  kStyleTabStop = 1u << 1,           // reached with Tab
  kStyleAutoHScroll = 1u << 2,       // edit: text scrolls past the right edge
  kStyleDisabled = 1u << 3,          // starts greyed
  kStyleGroup = 1u << 4,             // starts a group of controls
  kStyleAlignLeft = 1u << 5,         // label text
  kStyleAlignCenter = 1u << 6,       // label text
  kStyleNotDefaultButton = 1u << 7,  // push button never acts as the default
};

// Window styles of the dialog itself.
enum DialogStyle : unsigned {
  kDialogNone = 0,
  kDialogPopup = 1u << 0,
  kDialogCaption = 1u << 1,  // title bar
  kDialogSystemMenu = 1u << 2,
  kDialogMinimizeBox = 1u << 3,
  kDialogMaximizeBox = 1u << 4,
  kDialogSizingBorder = 1u << 5,
  kDialogModalFrame = 1u << 6,
  kDialogVisible = 1u << 7,
  kDialogAppWindow = 1u << 8,  // its own taskbar button
};

// Left, top, width, height in dialog units.
struct UnitRect {
  int x;
  int y;
  int cx;
  int cy;
};

struct PixelRect {
  int x;
  int y;
  int width;
  int height;
};

inline bool operator==(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Id for a control nobody refers to (labels, group boxes).
inline constexpr int kStaticId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;  // nullptr: no initial text
  UnitRect rect;
  unsigned style;
};

struct DialogTemplate {
  int id;
  const char* caption;
  UnitRect rect;
  const char* font_face;
  int font_points;
  unsigned style;
  const ControlTemplate* controls;
  std::size_t control_count;
};

// Pixels per four horizontal and per eight vertical dialog units.
struct BaseUnits {
  int x;
  int y;
};

// a * b / c rounded to the nearest integer, halves away from zero, as the
// dialog manager rounds; c == 0 gives -1.
constexpr int mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const long long num = product < 0 ? -product : product;
  const long long den = c < 0 ? -static_cast<long long>(c) : c;
  const long long q = (num + den / 2) / den;
  return static_cast<int>(negative ? -q : q);
}

// Base units from the dialog font: the pixel width of the 52 letters
// "A".."Z" "a".."z" laid out in one run, and the font's height (ascent plus
// descent).
constexpr BaseUnits base_units_from_font(int alphabet_width, int font_height) {
  return BaseUnits{(alphabet_width / 26 + 1) / 2, font_height};
}

constexpr PixelRect to_pixels(const UnitRect& r, BaseUnits base) {
  return PixelRect{mul_div(r.x, base.x, 4), mul_div(r.y, base.y, 8), mul_div(r.cx, base.x, 4),
                   mul_div(r.cy, base.y, 8)};
}

// The control with `id` in the template, or nullptr.
const ControlTemplate* find_control(const DialogTemplate& dialog, int id);

}  // namespace qv::fw
