#include "platform/console.h"

#include <io.h>
#include <stdio.h>

namespace qv::os {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace qv::os
