// Screen readers on Windows name an edit after the static text just before
// it in the dialog's window order. The template puts every edit before its
// own label, so that rule would leave the hours field unnamed and call the
// minutes field "Hours". The window order is also the tab order and stays;
// instead each edit is given the label beside it as its accessible name
// (a dynamic annotation, which every reader sees through oleacc).
//
// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <objbase.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include "framework/control_labels.h"

namespace qv::fw::win32 {
namespace {

// The annotation service and the name property, as oleacc registers them.
constexpr CLSID kAccPropServices = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIAccPropServices = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kNameProperty = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

std::wstring wide(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring out(static_cast<std::size_t>(length - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), length);
  return out;
}

// The dialog's controls in creation order, which is the template's order.
std::vector<HWND> controls_of(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    out.push_back(c);
  }
  return out;
}

// Runs `use` with the annotation service; does nothing where there is none.
template <typename Use>
void with_annotations(Use use) {
  // The user-interface thread may have COM already, in either model.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccPropServices* services = nullptr;
  if (SUCCEEDED(CoCreateInstance(kAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIAccPropServices,
                                 reinterpret_cast<void**>(&services))) &&
      services != nullptr) {
    use(*services);
    services->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

int name_edits_after_labels(HWND dialog, const DialogTemplate& t) {
  const std::vector<HWND> controls = controls_of(dialog);
  if (controls.size() != t.control_count) return 0;
  int named = 0;
  with_annotations([&](IAccPropServices& services) {
    for (std::size_t i = 0; i < t.control_count; ++i) {
      const std::size_t label = label_of_edit(t, i);
      if (label >= t.control_count) continue;
      const std::wstring name = wide(t.controls[label].text);
      if (SUCCEEDED(services.SetHwndPropStr(controls[i], static_cast<DWORD>(OBJID_CLIENT),
                                            CHILDID_SELF, kNameProperty, name.c_str()))) {
        ++named;
      }
    }
  });
  return named;
}

void clear_edit_names(HWND dialog, const DialogTemplate& t) {
  const std::vector<HWND> controls = controls_of(dialog);
  if (controls.size() != t.control_count) return;
  with_annotations([&](IAccPropServices& services) {
    for (std::size_t i = 0; i < t.control_count; ++i) {
      if (label_of_edit(t, i) >= t.control_count) continue;
      services.ClearHwndProps(controls[i], static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                              &kNameProperty, 1);
    }
  });
}

}  // namespace qv::fw::win32
