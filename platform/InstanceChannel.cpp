#include "platform/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orb {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line (without its newline), waiting at most timeoutMs for the whole line: a
// peer that trickles its bytes gets no more time than one that sends nothing.
bool ReadLine(int fd, std::string* line, int timeoutMs) {
  line->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char c;
  while (line->size() < kRequestLineLimit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    line->push_back(c);
  }
  return true;
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The process at the other end of a connected local socket; false when it cannot be told.
bool PeerOf(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred;
}

// A folder only this user can put names into: our own, a real folder (not a link to one),
// and closed to everybody else.
bool PrivateFolder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string SingleInstanceName() { return "orbalon-" + std::to_string(::getuid()); }

std::string InstanceSocketPath(const std::string& name) {
  // The runtime folder is the session's, but only trusted as such when it is private: in a
  // folder others may write into, another user could listen in our place or reach our
  // socket and hand the program a batch to run.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && PrivateFolder(runtime)) return std::string(runtime) + "/" + name + ".sock";
  // A private folder in /tmp, used only when it is ours and closed to others; else one in
  // the home folder (nobody else can put a socket there for us to talk to).
  std::string dir = "/tmp/" + name + "-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  if (!PrivateFolder(dir)) {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : ".") + "/." + name;
    ::mkdir(dir.c_str(), 0700);
  }
  return dir + "/" + name + ".sock";
}

bool InstanceServer::Start(const std::string& path, Handler handler, std::string* error) {
  return StartAnswering(
      path,
      [handler = std::move(handler)](const std::string& request) {
        if (handler) handler(request);
        return true;
      },
      error);
}

bool InstanceServer::StartAnswering(const std::string& path, Answer answer, std::string* error) {
  Stop();
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    if (error) *error = "socket path too long: " + path;
    return false;
  }
  // Not blocking: the server takes every waiting connection at once and then polls again.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listenFd_ = fd;
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  path_ = path;
  answer_ = std::move(answer);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void InstanceServer::Stop() {
  if (listenFd_ < 0) return;
  char c = 'x';
  while (::write(wakeWrite_, &c, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  ::unlink(path_.c_str());
  listenFd_ = wakeRead_ = wakeWrite_ = -1;
}

namespace {

// One connection the server reads a request line from, with the moment it is given up.
struct PendingClient {
  int fd = -1;
  std::string line;
  std::chrono::steady_clock::time_point deadline;
};

// What the server does with the bytes a client sent: wait for more, answer the line, or
// hang up.
enum class LineState { Partial, Complete, Dropped };

// Reads what `client` has sent so far without waiting. A line is complete at its newline,
// at the length limit, or when the client ends its side after some bytes.
LineState ReadAvailable(PendingClient* client) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::recv(client->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? LineState::Partial : LineState::Dropped;
    if (n == 0) return client->line.empty() ? LineState::Dropped : LineState::Complete;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') return LineState::Complete;
      client->line.push_back(buf[i]);
      if (client->line.size() >= kRequestLineLimit) return LineState::Complete;
    }
  }
}

// Takes every connection waiting at `listenFd` from processes of user `allowed`.
void AcceptWaiting(int listenFd, uid_t allowed, std::vector<PendingClient>* clients) {
  for (;;) {
    const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left waiting (or none this moment: the next poll says)
    }
    // Only this user's own processes may ask anything of the program.
    ucred cred{};
    if (!PeerOf(c, &cred) || cred.uid != allowed) {
      ::close(c);
      continue;
    }
    // Past the limit the longest waiting client goes: the newest may be a second start.
    if (clients->size() >= kClientsAtOnce) {
      ::close(clients->front().fd);
      clients->erase(clients->begin());
    }
    clients->push_back({c, {}, std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestDeadlineMs)});
  }
}

}  // namespace

void InstanceServer::Loop() {
  using Clock = std::chrono::steady_clock;
  // Clients are read side by side, each with its own deadline: silent or trickling
  // clients cannot hold up the others (a second start waits behind none of them).
  std::vector<PendingClient> clients;
  auto hangUp = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> p{{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int timeoutMs = -1;
    const auto now = Clock::now();
    for (const PendingClient& c : clients) {
      p.push_back({c.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      const int ms = static_cast<int>(std::max<int64_t>(left, 0));
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    }
    const int r = ::poll(p.data(), p.size(), timeoutMs);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && p[1].revents) break;
    // Answers and hang-ups first, from the back so that the indices stay right.
    for (size_t i = clients.size(); r > 0 && i-- > 0;) {
      if (!p[i + 2].revents) continue;
      const LineState state = ReadAvailable(&clients[i]);
      if (state == LineState::Partial) continue;
      if (state == LineState::Complete && (!answer_ || answer_(clients[i].line))) {
        // Three bytes into a fresh connection's empty buffer: never waits.
        (void)::send(clients[i].fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      hangUp(i);
    }
    const auto after = Clock::now();
    for (size_t i = clients.size(); i-- > 0;) {
      if (clients[i].deadline <= after) hangUp(i);
    }
    if (r > 0 && (p[0].revents & POLLIN)) AcceptWaiting(listenFd_, allowedUid_, &clients);
  }
  for (const PendingClient& c : clients) ::close(c.fd);
}

bool SendInstanceRequest(const std::string& path, const std::string& request, int timeoutMs) {
  return DeliverInstanceRequest(path, request, timeoutMs, nullptr) == RequestResult::Acknowledged;
}

RequestResult DeliverInstanceRequest(const std::string& path, const std::string& request, int timeoutMs,
                                     const std::function<void(pid_t listener)>& connected) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return RequestResult::NoListener;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RequestResult::NoListener;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RequestResult::NoListener;
  }
  // A listener of another user gets no request: it is not our running instance.
  ucred cred{};
  if (!PeerOf(fd, &cred) || cred.uid != ::geteuid()) {
    ::close(fd);
    return RequestResult::NotAcknowledged;
  }
  if (connected) connected(cred.pid);
  std::string reply;
  const bool ok = WriteAll(fd, request + "\n") && ReadLine(fd, &reply, timeoutMs) && reply == "ok";
  ::close(fd);
  return ok ? RequestResult::Acknowledged : RequestResult::NotAcknowledged;
}

}  // namespace orb
