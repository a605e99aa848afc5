#include "platform/advice.h"

namespace qv::os {

// The package's udev rule gives the user at the seat both nodes; the printer
// node's group is the way where no seat applies (a remote login).
std::string permission_advice() {
  return "install the quorvel package's udev rule (70-quorvel.rules) and plug the device in "
         "again, or add yourself to group lp";
}

}  // namespace qv::os
