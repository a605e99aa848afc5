// What the programs tell their user to do about a failure whose cure lies
// with the system they run on, not with the device.
#pragma once

#include <string>

namespace qv::os {

// How to gain the right to open the device; empty where the system offers
// the user nothing to do about it.
std::string permission_advice();

}  // namespace qv::os
