#include "platform/service.h"

#include <cstdio>

namespace qv::os {

// systemd runs quorvel-cli as it is (quorvel-watch.service).
int run_as_service() {
  std::fprintf(stderr,
               "quorvel-cli: --service is for Windows; systemd runs quorvel-watch.service\n");
  return 2;
}

}  // namespace qv::os
