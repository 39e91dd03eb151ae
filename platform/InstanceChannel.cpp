#include "platform/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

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
  while (line->size() < 4096) {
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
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

void InstanceServer::Loop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Only this user's own processes may ask anything of the program.
    ucred cred{};
    if (!PeerOf(c, &cred) || cred.uid != allowedUid_) {
      ::close(c);
      continue;
    }
    std::string line;
    // A client that connects and says nothing, or trickles its line, cannot hold the
    // server for long: a second start waits behind it.
    if (ReadLine(c, &line, kRequestDeadlineMs) && (!answer_ || answer_(line))) WriteAll(c, "ok\n");
    ::close(c);
  }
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
