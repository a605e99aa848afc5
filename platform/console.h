// The few facts about the process's console the command line needs.
#pragma once

namespace qv::os {

// Standard output is an interactive terminal (progress lines make sense).
bool stdout_is_terminal();

}  // namespace qv::os
