// The network component that carries numbered escape commands to a scanner over TCP/IP.
// Escape 1 with the open record connects to the address and first port it names and
// forwards the record, whose one-byte answer is the scanner's model code; every other
// escape is one request and one reply on that connection (EscapeWire.h).
//
// Exchanges are serialised: two threads never interleave their bytes on the connection. A
// time-out or a broken reply drops the connection (a late answer would be read as the
// answer to the next request); later escapes fail with kStatusNotConnected until the next
// open. A reply has one deadline for all its bytes, and Abort ends an exchange at once, an
// open's included (once its connection is made, or when its connect wait ends).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/net/EscapeWire.h"
#include "platform/net/Socket.h"

namespace orb::net {

// What the peer did to the last escape that failed on the wire, so that a message can say
// it: a reply longer than asked for (a peer that does not speak this framing sends that
// too), a connection closed before the reply was whole, no reply in time, or a reply that
// refused the escape.
struct PeerFault {
  enum class Kind { None, NotReached, TimedOut, Closed, Oversized, Refused };
  Kind kind = Kind::None;
  int64_t value = 0;  // Oversized: the length announced; Refused: the reply's status; TimedOut: the wait in ms
  int64_t limit = 0;  // Oversized: the most that was asked for
};

struct EscapeTimeouts {
  int connectMs = 3000;
  int replyMs = 10000;  // the whole reply, from the request sent to its last byte
};

class EscapeComponent {
 public:
  EscapeComponent() = default;
  ~EscapeComponent();
  EscapeComponent(const EscapeComponent&) = delete;
  EscapeComponent& operator=(const EscapeComponent&) = delete;

  void SetTimeouts(EscapeTimeouts t);
  // Carries one escape; returns the reply's status or one of the kStatus failures.
  int32_t Escape(int32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                 uint32_t* actual);
  void Disconnect();
  bool Connected() const;
  // What the peer did to the last escape that failed (Kind::None after one that succeeded).
  PeerFault LastFault() const;
  // Ends the exchange under way at once, from any thread: the connection is shut down (a
  // reply read half-way cannot be trusted), the escape returns kStatusStopped and later
  // ones kStatusNotConnected until the next open. With no escape under way it does nothing.
  void Abort();

 private:
  int32_t Open(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t* actual);
  int32_t Exchange(int32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* actual);
  int32_t Drop(IoResult why);
  void CloseConnection();
  void SetBusy(bool busy);

  mutable std::mutex mutex_;
  // Held, besides mutex_, wherever connection_ is replaced or closed, so that Abort (which
  // never waits for mutex_) shuts down a live descriptor.
  mutable std::mutex shutdownMutex_;
  bool aborted_ = false;  // under shutdownMutex_
  bool busy_ = false;     // an escape is under way; under shutdownMutex_
  TcpConnection connection_;
  EscapeTimeouts timeouts_;
  PeerFault fault_;  // under mutex_
};

}  // namespace orb::net
