#include "platform/advice.h"

namespace qv::os {

// Windows grants access to a printer interface through the device's own
// security, which a user cannot change for himself.
std::string permission_advice() { return std::string(); }

}  // namespace qv::os
