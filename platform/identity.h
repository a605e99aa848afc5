// Who and where a program runs, as a station's records name them by
// default.
#pragma once

#include <string>

namespace qv::os {

// The machine's host name; empty when the system cannot tell.
std::string host_name();
// The name of the user the program runs as: the login name where the
// session has one, else the account's; empty when the system cannot tell.
std::string login_name();

}  // namespace qv::os
