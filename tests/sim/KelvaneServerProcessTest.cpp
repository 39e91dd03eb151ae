// The simulated network scanner program as a whole process: a client that connects and stays
// silent keeps nobody else waiting, and the program still ends at once when asked to.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/net/EscapeWire.h"
#include "platform/net/Socket.h"
#include "tests/common/FreePort.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace {

using orb::net::IoResult;
using orb::net::TcpConnection;

// One request on `c` and its answer's header: true when the scanner answered at all.
bool Answered(TcpConnection& c, int32_t code) {
  const auto req = orb::net::EncodeRequest({code, 0, 16});
  if (c.SendAll(req.data(), req.size(), 2000) != IoResult::Ok) return false;
  std::array<uint8_t, orb::net::kReplyHeaderSize> reply{};
  if (c.ReceiveAll(reply.data(), reply.size(), 5000) != IoResult::Ok) return false;
  const orb::net::ReplyHeader h = orb::net::DecodeReply(reply.data());
  std::vector<uint8_t> body(h.actual);
  return h.actual <= 16 && (h.actual == 0 || c.ReceiveAll(body.data(), body.size(), 5000) == IoResult::Ok);
}

TEST(KelvaneServerProcess, ASilentClientKeepsNobodyWaiting) {
  // A free port, asked of the system, for the program to listen on.
  std::string err;
  const uint16_t port = orbtest::FreeLocalPort(&err);
  ASSERT_NE(port, 0) << err;
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orb-kelvane-sim", env,
                                   {"--port", std::to_string(port), "--seconds", "120"});
  ASSERT_GT(pid, 0);
  // The first connection, once the program listens, is the silent one.
  TcpConnection silent;
  ASSERT_TRUE(orbtest::WaitFor(
      [&] { return TcpConnection::Connect("127.0.0.1", port, 1000, silent) == IoResult::Ok; },
      std::chrono::seconds(20), std::chrono::milliseconds(50)));
  // Two more clients, one after the other and both at once, are answered meanwhile.
  const int32_t status = 120;  // any escape gets an answer, known or not
  TcpConnection a, b;
  ASSERT_EQ(TcpConnection::Connect("127.0.0.1", port, 2000, a), IoResult::Ok);
  ASSERT_EQ(TcpConnection::Connect("127.0.0.1", port, 2000, b), IoResult::Ok);
  EXPECT_TRUE(Answered(a, status));
  EXPECT_TRUE(Answered(b, status));
  EXPECT_TRUE(Answered(a, status));
  // The silent client is still served when it speaks at last.
  EXPECT_TRUE(Answered(silent, status));
  // Asked to end with its clients still connected, it ends at once.
  ::kill(pid, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(10)), 0);
}

}  // namespace
