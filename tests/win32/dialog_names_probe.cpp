// dialog-names-probe: what a screen reader is told about the running
// "Quorvel (USB)" dialog, read the way one reads it: through the system's
// accessibility objects (AccessibleObjectFromWindow on each control's client
// area), not through window texts.
//
//   dialog-names-probe        one line per control: ID|HWND|ROLE|NAME
//
// ID is the control's id (-1 for labels and group boxes), HWND its window
// handle in 16 hex digits, ROLE the number of its accessible role, NAME its
// accessible name ("<none>" when it has none, "<no object: HRESULT>" when
// the system gives no accessible object).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr char kCaption[] = "Quorvel (USB)";

std::string narrow(const wchar_t* wide) {
  if (wide == nullptr) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string out(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), length, nullptr, nullptr);
  return out;
}

void describe(HWND control) {
  const int id = static_cast<int>(static_cast<short>(GetDlgCtrlID(control)));
  std::printf("%d|%016llx|", id,
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(control)));
  IAccessible* object = nullptr;
  const HRESULT made =
      AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&object));
  if (FAILED(made) || object == nullptr) {
    std::printf("?|<no object: 0x%08lx>\n", static_cast<unsigned long>(made));
    return;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role;
  VariantInit(&role);
  long role_number = -1;
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) role_number = role.lVal;
  BSTR name = nullptr;
  const HRESULT got = object->get_accName(self, &name);
  const std::string text = got == S_OK && name != nullptr ? narrow(name) : "<none>";
  std::printf("%ld|%s\n", role_number, text.c_str());
  if (name != nullptr) SysFreeString(name);
  object->Release();
}

}  // namespace

int main() {
  HWND dialog = FindWindowA(nullptr, kCaption);
  if (dialog == nullptr) {
    std::fprintf(stderr, "dialog-names-probe: no window \"%s\"\n", kCaption);
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 2;
  // Creation order, which is the order a reader walks.
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    describe(c);
  }
  CoUninitialize();
  return 0;
}
