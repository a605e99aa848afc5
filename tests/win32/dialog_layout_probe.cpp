// dialog-layout-probe: checks the running "Quorvel (USB)" dialog's layout at
// the display's scale, for tests/win32/dialog-dpi-under-wine.sh.
//
//   dialog-layout-probe DPI
//
// The dialog must draw itself at DPI (not be stretched from 96): it is per
// monitor aware, its client area and every control are the template's dialog
// units converted with the dialog font made at DPI, and every text fits its
// control. Prints one "ok"/"FAIL" line per check; exits 1 when any failed.
// The expected rectangles come from the shared table, not from the window.
// The DPI queries came with Windows 10; the programs themselves target 7.
#undef _WIN32_WINNT
#undef WINVER
#define _WIN32_WINNT 0x0A00
#define WINVER 0x0A00
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_dialog_template.h"
#include "framework/dialog_template.h"

namespace {

using qv::fw::BaseUnits;
using qv::fw::ControlKind;
using qv::fw::ControlTemplate;
using qv::fw::PixelRect;

int failures = 0;

void check(bool good, const std::string& what) {
  std::printf("%s %s\n", good ? "ok  " : "FAIL", what.c_str());
  if (!good) ++failures;
}

std::string describe(const PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// The dialog font as the dialog manager makes it from the template: its face
// and point size at the display's DPI.
HFONT make_dialog_font(const qv::fw::DialogTemplate& t, int dpi) {
  LOGFONTA font{};
  font.lfHeight = -MulDiv(t.font_points, dpi, 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(font.lfFaceName, t.font_face, LF_FACESIZE);
  return CreateFontIndirectA(&font);
}

struct Measure {
  HDC dc;
  int width(const char* text) const {
    SIZE size{};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    return size.cx;
  }
  // Where the text's ink ends: its advance less the blank the last letter
  // leaves after itself. A control clips ink, not advance.
  int ink_width(const char* text) const {
    const int length = lstrlenA(text);
    if (length == 0) return 0;
    int ink = width(text);
    ABC last{};
    const auto code = static_cast<unsigned char>(text[length - 1]);
    if (GetCharABCWidthsA(dc, code, code, &last) && last.abcC > 0) ink -= last.abcC;
    return ink;
  }
};

// The control windows in creation order, which is their z-order.
std::vector<HWND> children_of(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    out.push_back(c);
  }
  return out;
}

PixelRect client_rect_of(HWND control, HWND dialog) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Room a control leaves for its text: a push button's frame and a group
// box's title indent take a few pixels of it.
int text_room(const ControlTemplate& c, const PixelRect& r) {
  if (c.kind == ControlKind::PushButton) return r.width - 4;
  if (c.kind == ControlKind::GroupBox) return r.width - 8;
  return r.width;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog-layout-probe DPI\n");
    return 2;
  }
  const int dpi = std::atoi(argv[1]);
  if (dpi < 48 || dpi > 960) {
    std::fprintf(stderr, "dialog-layout-probe: DPI %s out of range\n", argv[1]);
    return 2;
  }
  // Seen from an unaware program, another window's pixels would be scaled
  // back to 96 DPI.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  const qv::fw::DialogTemplate& t = qv::app::main_dialog_template();
  HWND dialog = FindWindowA(nullptr, t.caption);
  if (dialog == nullptr) {
    std::fprintf(stderr, "dialog-layout-probe: no window \"%s\"\n", t.caption);
    return 2;
  }

  check(GetDpiForWindow(dialog) == static_cast<UINT>(dpi),
        "the dialog runs at " + std::to_string(dpi) + " DPI (got " +
            std::to_string(GetDpiForWindow(dialog)) + ")");
  const DPI_AWARENESS awareness =
      GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(dialog));
  check(awareness == DPI_AWARENESS_PER_MONITOR_AWARE,
        "the dialog is per-monitor DPI aware (awareness " + std::to_string(awareness) + ")");

  HDC dc = GetDC(nullptr);
  HFONT font = make_dialog_font(t, dpi);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  const Measure measure{dc};
  const BaseUnits base = qv::fw::base_units_from_font(
      measure.width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), metrics.tmHeight);
  std::printf("base units at %d DPI: %d x %d\n", dpi, base.x, base.y);

  RECT client{};
  GetClientRect(dialog, &client);
  const PixelRect want_client = qv::fw::to_pixels({0, 0, t.rect.cx, t.rect.cy}, base);
  const PixelRect got_client{0, 0, client.right, client.bottom};
  check(got_client == want_client,
        "client area " + describe(got_client) + ", wanted " + describe(want_client));

  const std::vector<HWND> controls = children_of(dialog);
  check(controls.size() == t.control_count,
        std::to_string(controls.size()) + " controls, wanted " + std::to_string(t.control_count));
  for (std::size_t i = 0; i < t.control_count && i < controls.size(); ++i) {
    const ControlTemplate& c = t.controls[i];
    const std::string name =
        c.text != nullptr ? "\"" + std::string(c.text) + "\"" : "edit " + std::to_string(c.id);
    const PixelRect want = qv::fw::to_pixels(c.rect, base);
    const PixelRect got = client_rect_of(controls[i], dialog);
    check(got == want, name + " at " + describe(got) + ", wanted " + describe(want));
    if (c.text == nullptr || *c.text == '\0') continue;
    const int needed = measure.ink_width(c.text);
    check(needed <= text_room(c, got) && metrics.tmHeight <= got.height,
          name + " fits: " + std::to_string(needed) + " x " + std::to_string(metrics.tmHeight) +
              " px of ink (" + std::to_string(measure.width(c.text)) + " advance) in " +
              std::to_string(text_room(c, got)) + " x " + std::to_string(got.height));
  }

  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return failures == 0 ? 0 : 1;
}
