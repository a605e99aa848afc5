// quorvel-cli as a system service: on Windows "QuorvelWatch", started by the
// service manager (the counterpart of quorvel-watch.service on Linux, where
// systemd runs the program as it is and this is not needed).
#pragma once

namespace qv::os {

// The service's name with the service manager and its Event Log source.
inline constexpr char kServiceName[] = "QuorvelWatch";
inline constexpr char kEventSource[] = "Quorvel";

// Runs as the service under the service manager: the configured command
// (the registry's Parameters\Arguments, else quorvel-watch.txt beside the
// program) runs as a child of this program with its standard output and
// error sent to the Event Log line by line, and a stop or shut-down from
// the service manager reaches it as Ctrl-C would. Returns the exit status;
// on Linux (and when the service manager did not start the program) an
// error, said on standard error.
int run_as_service();

}  // namespace qv::os
