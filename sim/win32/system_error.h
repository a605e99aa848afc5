// A failed system call's error in the system's own words, for the simulated
// device's messages on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace qv::sim {

// "TEXT (system error CODE)", or "system error CODE" where Windows has no
// text for it.
std::string system_text(std::uint32_t code);

// "WHAT NAME: TEXT (system error CODE)"; NAME may be empty.
std::string failure(const std::string& what, const std::string& name, std::uint32_t code);

}  // namespace qv::sim
