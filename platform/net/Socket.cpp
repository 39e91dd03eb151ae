/*
 * Holds the POSIX TCP helpers for IPv4: parsers for address and port text, a move-only
 * TcpConnection that owns one non-blocking descriptor, and a TcpListener. Every send, recv and
 * accept is tried first. poll waits only when the kernel has nothing ready, so a millisecond
 * timeout bounds each single wait. ReceiveAllBy instead recomputes the time left to a fixed
 * deadline before each wait. A descriptor of -1 means none, and each owner closes its own
 * descriptor.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>

namespace orb::net {

namespace {

// Waits for the descriptor to become ready for `events`, restarting after signals.
IoResult WaitReady(int fd, short events, int timeoutMs) {
  // POLLERR or POLLHUP still count as ready, so the send or recv that follows reports the actual
  // error. A negative timeout waits forever, and zero only looks once.
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return (p.revents & POLLNVAL) ? IoResult::Failed : IoResult::Ok;
    if (r == 0) return IoResult::TimedOut;
    // After a signal the poll restarts with the full timeout again.
    if (errno != EINTR) return IoResult::Failed;
  }
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // Keeps the existing status flags and adds only O_NONBLOCK.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in MakeAddress(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // The address is already in network byte order from inet_pton; only the port needs htons.
  a.sin_addr.s_addr = ip;
  return a;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  in_addr a{};
  if (text.empty() || text.size() > 15 || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
    return std::nullopt;
  return a.s_addr;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // from_chars refuses a sign or leading space. Any trailing byte fails the p != end test, for
  // example "80x", and so do 0 and values above 65535.
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

// ---- TcpConnection -------------------------------------------------------------------

TcpConnection::~TcpConnection() { Close(); }

// The source is left at -1 so only one object ever closes the descriptor.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before taking the other's.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

IoResult TcpConnection::Connect(const std::string& address, uint16_t port, int timeoutMs,
                                TcpConnection& out) {
  // Closed first, so any failure leaves `out` without a connection.
  out.Close();
  const std::optional<uint32_t> ip = ParseIpv4(address);
  if (!ip || port == 0) return IoResult::Failed;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoResult::Failed;
  // From here `c` owns the descriptor, and every early return closes it through its destructor.
  TcpConnection c(fd);
  if (!SetNonBlocking(fd)) return IoResult::Failed;
  const sockaddr_in a = MakeAddress(*ip, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    // A non-blocking connect normally reports EINPROGRESS; one that completes at once skips the
    // wait.
    if (errno != EINPROGRESS) return IoResult::Failed;
    const IoResult w = WaitReady(fd, POLLOUT, timeoutMs);
    if (w != IoResult::Ok) return w;
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return IoResult::Failed;
  }
  // Requests are small and answered at once: do not hold them back for coalescing.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(c);
  return IoResult::Ok;
}

IoResult TcpConnection::SendAll(const void* data, size_t size, int timeoutMs) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (fd_ < 0) return IoResult::Closed;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE signal.
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const IoResult w = WaitReady(fd_, POLLOUT, timeoutMs);
      if (w != IoResult::Ok) return w;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? IoResult::Closed : IoResult::Failed;
  }
  return IoResult::Ok;
}

IoResult TcpConnection::ReceiveAll(void* data, size_t size, int timeoutMs) {
  // The same wait is granted before every poll, so a peer sending a byte now and then can stretch
  // the total time without limit.
  return ReceiveLoop(data, size, [timeoutMs] { return timeoutMs; });
}

IoResult TcpConnection::ReceiveAllBy(void* data, size_t size,
                                     std::chrono::steady_clock::time_point deadline) {
  return ReceiveLoop(data, size, [deadline] {
    // Rounding up turns 0.4 ms left into a 1 ms wait rather than none. A passed deadline clamps to
    // 0, for example -200 ms becomes 0, and the cap is 2^30 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
  });
}

IoResult TcpConnection::ReceiveLoop(void* data, size_t size, const std::function<int()>& waitMs) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (fd_ < 0) return IoResult::Closed;
    const ssize_t n = ::recv(fd_, p, size, 0);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    // Zero means the peer closed the connection, or a local shutdown ended the read.
    if (n == 0) return IoResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A deadline that has passed asks for no wait: the poll then only looks once.
      const IoResult w = WaitReady(fd_, POLLIN, waitMs());
      if (w != IoResult::Ok) return w;
      continue;
    }
    return errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
  }
  return IoResult::Ok;
}

void TcpConnection::Shutdown() {
  // The descriptor stays open, so its number cannot be reused while another thread still waits on
  // it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- TcpListener ---------------------------------------------------------------------

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(const std::string& address, uint16_t port, std::string* error) {
  Close();
  // The errno text is taken before Close runs.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    Close();
    return false;
  };
  const std::optional<uint32_t> ip = ParseIpv4(address);
  if (!ip) {
    if (error) *error = "not an IPv4 address: " + address;
    return false;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail("socket");
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = MakeAddress(*ip, port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  // The queue of pending connections is limited to 4.
  if (::listen(fd_, 4) != 0) return fail("listen");
  if (!SetNonBlocking(fd_)) return fail("fcntl");
  socklen_t len = sizeof a;
  // Reads back the bound port, so listening on port 0 lets the kernel choose one and port_ reports
  // it.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail("getsockname");
  port_ = ntohs(a.sin_port);
  return true;
}

IoResult TcpListener::Accept(int timeoutMs, TcpConnection& out) {
  if (fd_ < 0) return IoResult::Closed;
  const IoResult w = WaitReady(fd_, POLLIN, timeoutMs);
  if (w != IoResult::Ok) return w;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // A connection that vanished between poll and accept gives EAGAIN, which is reported as a
  // timeout so the caller simply tries again.
  if (fd < 0) return (errno == EAGAIN || errno == EINTR) ? IoResult::TimedOut : IoResult::Failed;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The accepted socket is already non-blocking through SOCK_NONBLOCK, like a connected one; the
  // move closes any descriptor `out` held.
  out = TcpConnection(fd);
  return IoResult::Ok;
}

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace orb::net
