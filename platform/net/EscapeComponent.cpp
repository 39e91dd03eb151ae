/*
 * Carries numbered escapes to a scanner over one TcpConnection, serialised by mutex_, while
 * shutdownMutex_ guards every replacement or close of the connection so that Abort can shut it
 * down without waiting for mutex_. The lock order is always mutex_ then shutdownMutex_. Escape
 * checks the buffers, marks the component busy and clears the fault. It then opens (escape 1:
 * parse the record, connect, keep the connection unless aborted, forward the record) or exchanges
 * on the open connection. Every wire failure goes through Drop, which closes the connection and
 * turns the cause into a status and a PeerFault.
 */
#include "platform/net/EscapeComponent.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orb::net {

namespace {

// A zero-padded text field of the open record, cut at its first NUL.
std::string Field(const uint8_t* p, size_t n) {
  // Stops at the first NUL or after n bytes, so a field with no NUL yields all n characters.
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

EscapeComponent::~EscapeComponent() { Disconnect(); }

void EscapeComponent::SetTimeouts(EscapeTimeouts t) {
  std::lock_guard lock(mutex_);
  timeouts_ = t;
}

void EscapeComponent::Disconnect() {
  std::lock_guard lock(mutex_);
  CloseConnection();
}

void EscapeComponent::CloseConnection() {
  std::lock_guard lock(shutdownMutex_);
  connection_.Close();
}

void EscapeComponent::Abort() {
  std::lock_guard lock(shutdownMutex_);
  // Without an escape under way the flag is not set, so it cannot stop a later escape.
  if (!busy_) return;
  // An open still connecting sees the flag once its connection is made.
  aborted_ = true;
  // Shutdown, not Close: the descriptor stays valid for the thread blocked on it, whose wait then
  // ends with the connection closed.
  if (connection_.IsOpen()) connection_.Shutdown();
}

void EscapeComponent::SetBusy(bool busy) {
  std::lock_guard lock(shutdownMutex_);
  busy_ = busy;
  // Cleared both at start and at end, so an abort never outlives the escape it was meant for.
  aborted_ = false;
}

PeerFault EscapeComponent::LastFault() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

bool EscapeComponent::Connected() const {
  std::lock_guard lock(mutex_);
  return connection_.IsOpen();
}

int32_t EscapeComponent::Escape(int32_t code, const void* in, uint32_t inLength, void* out,
                                uint32_t outLength, uint32_t* actual) {
  // Zeroed first so that every early failure reports no output bytes.
  if (actual) *actual = 0;
  if ((inLength && !in) || (outLength && !out) || inLength > kMaxEscapeBytes ||
      outLength > kMaxEscapeBytes)
    return kStatusBadArgument;
  std::lock_guard lock(mutex_);
  SetBusy(true);
  // Cleared so that LastFault describes only this escape.
  fault_ = {};
  int32_t status;
  if (code == kEscapeOpen)
    status = Open(in, inLength, out, outLength, actual);
  else
    status = connection_.IsOpen() ? Exchange(code, in, inLength, out, outLength, actual) : kStatusNotConnected;
  SetBusy(false);
  return status;
}

int32_t EscapeComponent::Open(const void* in, uint32_t inLength, void* out, uint32_t outLength,
                              uint32_t* actual) {
  // Any previous connection is closed even when the record then proves invalid, so a failed open
  // leaves none.
  CloseConnection();
  if (inLength < kOpenRecordSize) return kStatusBadArgument;
  const auto* record = static_cast<const uint8_t*>(in);
  // The address is in bytes 0-15 and the first port in bytes 16-21; the second port is not read.
  const std::optional<uint16_t> port = ParsePort(Field(record + 16, 6));
  const std::string address = Field(record, 16);
  if (!ParseIpv4(address) || !port) return kStatusBadArgument;
  TcpConnection fresh;
  // Connects into a local object, so an Abort during the connect finds no open connection and only
  // sets the flag.
  const IoResult c = TcpConnection::Connect(address, *port, timeouts_.connectMs, fresh);
  if (c != IoResult::Ok) {
    fault_ = {PeerFault::Kind::NotReached, 0, 0};
    return c == IoResult::TimedOut ? kStatusTimedOut : kStatusNotConnected;
  }
  {
    std::lock_guard lock(shutdownMutex_);
    // Ended while it connected: the connection is not kept.
    if (aborted_) return kStatusStopped;
    connection_ = std::move(fresh);
  }
  return Exchange(kEscapeOpen, in, inLength, out, outLength, actual);
}

int32_t EscapeComponent::Exchange(int32_t code, const void* in, uint32_t inLength, void* out,
                                  uint32_t outLength, uint32_t* actual) {
  const auto header = EncodeRequest({code, inLength, outLength});
  // replyMs bounds each wait for send room, not the whole send.
  IoResult r = connection_.SendAll(header.data(), header.size(), timeouts_.replyMs);
  if (r == IoResult::Ok && inLength) r = connection_.SendAll(in, inLength, timeouts_.replyMs);
  if (r != IoResult::Ok) return Drop(r);
  // One deadline for the whole reply: a peer that sends a byte now and then must not hold
  // the scan for minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.replyMs);
  uint8_t replyBytes[kReplyHeaderSize];
  r = connection_.ReceiveAllBy(replyBytes, sizeof replyBytes, deadline);
  if (r != IoResult::Ok) return Drop(r);
  const ReplyHeader reply = DecodeReply(replyBytes);
  // The unread output bytes would stay in the stream, so the connection is closed. Example:
  // outLength 1 and actual 4096 gives fault {Oversized, 4096, 1} and kStatusProtocol.
  if (reply.actual > outLength) {
    CloseConnection();
    fault_ = {PeerFault::Kind::Oversized, reply.actual, outLength};
    return kStatusProtocol;
  }
  if (reply.actual) {
    r = connection_.ReceiveAllBy(out, reply.actual, deadline);
    if (r != IoResult::Ok) return Drop(r);
  }
  if (actual) *actual = reply.actual;
  // A refused status, kStatusFalse included, is still returned as-is and keeps the connection.
  if (!StatusSucceeded(reply.status)) fault_ = {PeerFault::Kind::Refused, reply.status, 0};
  return reply.status;
}

int32_t EscapeComponent::Drop(IoResult why) {
  bool aborted;
  {
    std::lock_guard lock(shutdownMutex_);
    aborted = aborted_;
    aborted_ = false;
    connection_.Close();
  }
  // An abort wins over the reported cause, because the shutdown itself makes the read or send
  // fail.
  if (aborted) return kStatusStopped;
  if (why == IoResult::TimedOut) {
    fault_ = {PeerFault::Kind::TimedOut, timeouts_.replyMs, 0};
    return kStatusTimedOut;
  }
  fault_ = {PeerFault::Kind::Closed, 0, 0};
  return kStatusConnectionLost;
}

}  // namespace orb::net
