#include "platform/InstanceChannel.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/common/ProcessUtil.h"
#include "tests/platform/TempFolder.h"

namespace {

TEST(InstanceChannel, RequestReachesTheRunningInstanceAndIsAcknowledged) {
  orb::testing::TempFolder d;
  std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  EXPECT_TRUE(orb::SendInstanceRequest(path, "raise", 5000));
  EXPECT_TRUE(orb::SendInstanceRequest(path, "raise", 5000));
  server.Stop();
  EXPECT_EQ(got, (std::vector<std::string>{"raise", "raise"}));
  // Nobody listens any more: the request fails at once.
  EXPECT_FALSE(orb::SendInstanceRequest(path, "raise", 5000));
}

TEST(InstanceChannel, DeliveryNamesTheListenerBeforeTheRequestArrives) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /x.bch", 500, nullptr), orb::RequestResult::NoListener);

  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  pid_t listener = 0;
  size_t seenBefore = 99;
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /jobs/night run.bch", 5000,
                                        [&](pid_t p) {
                                          listener = p;
                                          std::lock_guard l(m);
                                          seenBefore = got.size();
                                        }),
            orb::RequestResult::Acknowledged);
  server.Stop();
  EXPECT_EQ(listener, ::getpid());  // the server runs in this process
  EXPECT_EQ(seenBefore, 0u);
  EXPECT_EQ(got, (std::vector<std::string>{"batch /jobs/night run.bch"}));
}

TEST(InstanceChannel, AListenerThatNeverAnswersIsNotTakenForAcknowledgement) {
  orb::testing::TempFolder d;
  const std::string path = d / "mute.sock";
  // A socket that listens but never accepts: the connection stands, no answer comes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /x.bch", 200, nullptr), orb::RequestResult::NotAcknowledged);
  ::close(fd);
}

TEST(InstanceChannel, AStaleSocketIsReplacedAndBadPathsRefused) {
  orb::testing::TempFolder d;
  std::string path = d / "stale.sock";
  std::ofstream(path) << "left behind by a crash";
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, nullptr, &err)) << err;
  EXPECT_TRUE(orb::SendInstanceRequest(path, "raise", 5000));
  server.Stop();

  orb::InstanceServer tooLong;
  EXPECT_FALSE(tooLong.Start("/tmp/" + std::string(200, 'x'), nullptr, &err));
  EXPECT_FALSE(orb::SendInstanceRequest("", "raise", 100));
}

TEST(InstanceChannel, SocketPathIsInThePrivateRuntimeFolder) {
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = was ? was : "";
  orb::testing::TempFolder runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(orb::InstanceSocketPath("orbalon-test"), runtime / "orbalon-test.sock");
  // Without one, a folder of this user's own, closed to others; removed again here.
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string p = orb::InstanceSocketPath("orbalon-test");
  const std::string folder = p.substr(0, p.rfind('/'));
  EXPECT_TRUE(p.ends_with("/orbalon-test.sock")) << p;
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ::rmdir(folder.c_str());
  if (was) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace

namespace {

TEST(InstanceChannel, WithoutARuntimeFolderThePathIsInAPrivateFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  std::string name = "orbtest" + std::to_string(::getpid());
  std::string p = orb::InstanceSocketPath(name);
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  std::filesystem::path dir = std::filesystem::path(p).parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The runtime folder is trusted only when it is this user's own, a real folder and closed
// to everybody else; otherwise the private folder of the fallback is used.
TEST(InstanceChannel, ARuntimeFolderOthersCanReachIsNotUsed) {
  struct Case {
    const char* what;
    mode_t mode;
    bool link;        // the variable names a link to the folder
    bool otherOwner;  // the folder belongs to another user (needs root to arrange)
    bool used;
  };
  const Case cases[] = {
      {"private", 0700, false, false, true},
      {"open to all", 0777, false, false, false},
      {"group may write", 0770, false, false, false},
      {"others may look", 0755, false, false, false},
      {"a link to a private folder", 0700, true, false, false},
      {"another user's", 0700, false, true, false},
  };
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = was ? was : "";
  const std::string name = "orbrt" + std::to_string(::getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a folder away
    orb::testing::TempFolder root;
    const std::string folder = root / "run";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    std::string named = folder;
    if (c.link) {
      named = root / "link";
      ASSERT_EQ(::symlink(folder.c_str(), named.c_str()), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", named.c_str(), 1);
    const std::string p = orb::InstanceSocketPath(name);
    const std::string parent = std::filesystem::path(p).parent_path().string();
    EXPECT_EQ(parent == named, c.used) << p;
    if (!c.used) {
      struct stat st {};
      ASSERT_EQ(::lstat(parent.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 077, 0u);
      std::filesystem::remove_all(parent);
    }
  }
  if (was) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// A client that sends its request a byte at a time, never ending the line, is dropped after
// the request deadline; a second start asking meanwhile is heard.
TEST(InstanceChannel, AClientTricklingItsLineDoesNotHoldTheChannel) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  const int slow = orbtest::ConnectLocal(path);
  ASSERT_GE(slow, 0);
  // The trickle goes on until the server hangs up (or for far longer than any deadline).
  std::atomic<bool> droppedByServer{false};
  std::thread trickle([&] {
    for (int i = 0; i < 200; ++i) {
      if (::send(slow, "b", 1, MSG_NOSIGNAL) != 1) {
        droppedByServer = true;
        return;
      }
      pollfd p{slow, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {  // the server's hang-up: end of file
        char c;
        if (::recv(slow, &c, 1, 0) == 0) {
          droppedByServer = true;
          return;
        }
      }
    }
  });
  // Waits until the slow client is being served, then asks as a second start would.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool heard = orb::SendInstanceRequest(path, "batch /jobs/a.bch", 2 * orb::kRequestDeadlineMs + 2000);
  trickle.join();
  ::close(slow);
  server.Stop();
  EXPECT_TRUE(heard);
  EXPECT_TRUE(droppedByServer);
  EXPECT_EQ(got, (std::vector<std::string>{"batch /jobs/a.bch"}));
}

// Many clients of the user that connect and say nothing (and some that trickle their
// line) do not hold the channel in turn: a request sent after them is answered well within
// one client's deadline, each of the silent ones is hung up at its own deadline, and the
// ones that finish their line later are heard as well.
TEST(InstanceChannel, ManySilentClientsDoNotDelayARequest) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = orbtest::ConnectLocal(path);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  const int late = orbtest::ConnectLocal(path);
  ASSERT_GE(late, 0);
  ASSERT_EQ(::send(late, "bat", 3, MSG_NOSIGNAL), 3);
  const auto start = std::chrono::steady_clock::now();
  const bool heard = orb::SendInstanceRequest(path, "batch /jobs/now.bch", 3 * orb::kRequestDeadlineMs);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(heard);
  EXPECT_LT(took, std::chrono::milliseconds(orb::kRequestDeadlineMs)) << "the request waited behind silent clients";
  ASSERT_EQ(::send(late, "ch /jobs/late.bch\n", 18, MSG_NOSIGNAL), 18);
  char reply[4] = {};
  pollfd lp{late, POLLIN, 0};
  ASSERT_EQ(::poll(&lp, 1, 5000), 1);
  EXPECT_EQ(::recv(late, reply, 3, 0), 3);
  EXPECT_STREQ(reply, "ok\n");
  // Every silent client is hung up (end of file) once its own deadline has passed.
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5 * orb::kRequestDeadlineMs), 1);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  const auto allDropped = std::chrono::steady_clock::now() - start;
  EXPECT_LT(allDropped, std::chrono::milliseconds(4 * orb::kRequestDeadlineMs)) << "silent clients were held in turn";
  ::close(late);
  server.Stop();
  EXPECT_EQ(got, (std::vector<std::string>{"batch /jobs/now.bch", "batch /jobs/late.bch"}));
}

// More clients than the server reads at once: the ones waiting longest are let go, and a
// request arriving last is still heard at once.
TEST(InstanceChannel, ARequestAfterMoreSilentClientsThanAreReadAtOnceIsHeard) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  std::atomic<int> heard{0};
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string&) { ++heard; }, &err)) << err;
  std::vector<int> silent;
  for (size_t i = 0; i < 3 * orb::kClientsAtOnce; ++i) {
    const int fd = orbtest::ConnectLocal(path);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(orb::SendInstanceRequest(path, "raise", 3 * orb::kRequestDeadlineMs));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(orb::kRequestDeadlineMs));
  for (int fd : silent) ::close(fd);
  server.Stop();
  EXPECT_EQ(heard.load(), 1);
}

// A request the program does not take gets no "ok": the sender knows, and may try
// elsewhere; the requests it takes are acknowledged as before.
TEST(InstanceChannel, ARequestTheProgramRefusesIsNotAcknowledged) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> heard;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.StartAnswering(
      path,
      [&](const std::string& r) {
        std::lock_guard l(m);
        heard.push_back(r);
        return r != "batch /refused.bch";
      },
      &err))
      << err;
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /refused.bch", 2000, nullptr),
            orb::RequestResult::NotAcknowledged);
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /taken.bch", 2000, nullptr), orb::RequestResult::Acknowledged);
  server.Stop();
  EXPECT_EQ(heard, (std::vector<std::string>{"batch /refused.bch", "batch /taken.bch"}));
}

// The server hears only processes of the user it serves.
TEST(InstanceChannel, RequestsOfAnotherUserAreNotHeard) {
  orb::testing::TempFolder d;
  const std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  server.SetAllowedUid(::geteuid() + 1);  // this process counts as another user
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  EXPECT_EQ(orb::DeliverInstanceRequest(path, "batch /x.bch", 2000, nullptr), orb::RequestResult::NotAcknowledged);
  server.Stop();
  EXPECT_TRUE(got.empty());
}

// With a real second user (only root can become one): neither side talks to the other.
TEST(InstanceChannel, AnotherUsersProcessIsNeitherHeardNorAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  orb::testing::TempFolder d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);  // the other user may reach the socket
  const std::string path = d / "orbalon.sock";
  std::mutex m;
  std::vector<std::string> got;
  orb::InstanceServer server;
  std::string err;
  ASSERT_TRUE(server.Start(path, [&](const std::string& r) { std::lock_guard l(m); got.push_back(r); }, &err)) << err;
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    // Through the channel's own call: our listener belongs to another user, nothing is sent.
    if (orb::DeliverInstanceRequest(path, "batch /a.bch", 2000, nullptr) != orb::RequestResult::NotAcknowledged)
      ::_exit(11);
    // By hand: the request is written, the server answers nothing and hangs up.
    const int fd = orbtest::ConnectLocal(path);
    if (fd < 0) ::_exit(12);
    if (::send(fd, "batch /b.bch\n", 13, MSG_NOSIGNAL) != 13) ::_exit(0);  // already hung up
    char reply[8] = {};
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 3000) > 0 && ::recv(fd, reply, sizeof reply, 0) > 0;
    ::_exit(answered ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  server.Stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(got.empty());
}

}  // namespace
