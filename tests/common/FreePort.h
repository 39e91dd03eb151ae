// A free TCP port on this machine, asked of the system, for a program a test starts to
// listen on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/Socket.h"

namespace orbtest {

// 0 when the system gives none; `error` then says why.
inline uint16_t FreeLocalPort(std::string* error) {
  orb::net::TcpListener probe;
  if (!probe.Listen("127.0.0.1", 0, error)) return 0;
  return probe.Port();
}

}  // namespace orbtest
