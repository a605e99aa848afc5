// The one case-fold of the program: ASCII letters only. Names the system
// compares without regard to case (device paths, pipe names, the user's
// choice of a device) are ASCII, and a fold that followed the locale would
// make the same name match on one machine and not on another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::os {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool starts_ignoring_case(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && equal_ignoring_case(text.substr(0, head.size()), head);
}

}  // namespace qv::os
