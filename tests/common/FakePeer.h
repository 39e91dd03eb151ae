// A network peer that is not a well-behaved scanner, on 127.0.0.1 at a free port: it takes
// one connection at a time, reads each request of the escape framing whole and answers it
// with the bytes of its script (each `pace` apart: a peer on a failing link), then closes
// the connection when the script says so. It counts the connections it was given, so a
// test sees whether the program came back to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "platform/net/EscapeWire.h"
#include "platform/net/Socket.h"

namespace orbtest {

class FakePeer {
 public:
  struct Script {
    std::string reply;                      // the bytes sent for every request
    std::chrono::milliseconds pace{0};      // between two of them
    bool closeAfterReply = false;           // the connection goes down once they are out
  };

  // A reply header of the framing: a status and the length announced.
  static std::string ReplyHeader(int32_t status, uint32_t length) {
    const auto h = orb::net::EncodeReply({status, length});
    return std::string(h.begin(), h.end());
  }

  explicit FakePeer(Script script) : script_(std::move(script)) {
    if (!listener_.Listen("127.0.0.1", 0, &error_)) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~FakePeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  bool Listening() const { return listener_.Port() != 0; }
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return listener_.Port(); }
  int Connections() const { return connections_.load(); }
  // Whether the connection being served was closed by the other side.
  bool ClientGone() const { return clientGone_.load(); }

 private:
  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }
  // Waits `d` unless the peer is being stopped; false when it is.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stop_; });
  }
  void Run() {
    while (!Stopping()) {
      orb::net::TcpConnection client;
      if (listener_.Accept(50, client) != orb::net::IoResult::Ok) continue;
      ++connections_;
      clientGone_ = false;
      Serve(client);
      clientGone_ = true;
    }
  }
  // Reads whole requests and answers each by the script, until either side ends.
  void Serve(orb::net::TcpConnection& client) {
    using orb::net::IoResult;
    while (!Stopping()) {
      uint8_t header[orb::net::kRequestHeaderSize];
      const IoResult got = client.ReceiveAll(header, sizeof header, 50);
      if (got == IoResult::TimedOut) continue;
      if (got != IoResult::Ok) return;
      const orb::net::RequestHeader request = orb::net::DecodeRequest(header);
      std::vector<uint8_t> body(std::min<uint32_t>(request.inLength, orb::net::kMaxEscapeBytes));
      if (!body.empty() && client.ReceiveAll(body.data(), body.size(), 2000) != IoResult::Ok) return;
      for (size_t i = 0; i < script_.reply.size(); ++i) {
        if (i > 0 && script_.pace.count() > 0 && !Pause(script_.pace)) return;
        if (client.SendAll(script_.reply.data() + i, 1, 2000) != IoResult::Ok) return;
      }
      if (script_.closeAfterReply) return;
    }
  }

  Script script_;
  orb::net::TcpListener listener_;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int> connections_{0};
  std::atomic<bool> clientGone_{false};
  std::thread thread_;
};

}  // namespace orbtest
