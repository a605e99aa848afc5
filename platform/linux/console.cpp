#include "platform/console.h"

#include <unistd.h>

namespace qv::os {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace qv::os
