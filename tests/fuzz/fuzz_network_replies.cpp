// The network scanner's replies as arbitrary bytes: a peer on loopback answers each request
// with the next piece of the input (its framing as well as its contents), while the program's
// scanner layer connects, identifies the scanner and asks what a scan asks.
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/EscapeWire.h"
#include "platform/net/Socket.h"
#include "scanning/kelvane/KelvaneFunctions.h"
#include "scanning/kelvane/KelvaneScanner.h"

namespace {

using orb::net::IoResult;

// Answers requests from `input` until it runs out, then hangs up on every connection.
void Peer(orb::net::TcpListener& listener, std::string_view input, const std::atomic<bool>& stop) {
  size_t at = 0;
  const auto take = [&](size_t n) {
    const std::string_view piece = input.substr(at, n);
    at += piece.size();
    return piece;
  };
  while (!stop) {
    orb::net::TcpConnection c;
    if (listener.Accept(20, c) != IoResult::Ok) continue;
    for (;;) {
      uint8_t header[orb::net::kRequestHeaderSize];
      if (c.ReceiveAll(header, sizeof header, 2000) != IoResult::Ok) break;
      const orb::net::RequestHeader h = orb::net::DecodeRequest(header);
      if (h.inLength > orb::net::kMaxEscapeBytes) break;
      std::vector<uint8_t> in(h.inLength);
      if (h.inLength && c.ReceiveAll(in.data(), in.size(), 2000) != IoResult::Ok) break;
      // The reply's header as the input has it, then as much of the body as it says.
      const std::string_view replyHeader = take(orb::net::kReplyHeaderSize);
      if (replyHeader.size() < orb::net::kReplyHeaderSize) break;
      const orb::net::ReplyHeader r = orb::net::DecodeReply(reinterpret_cast<const uint8_t*>(replyHeader.data()));
      const std::string_view body = take(std::min<size_t>(r.actual, 1u << 20));
      if (c.SendAll(replyHeader.data(), replyHeader.size(), 2000) != IoResult::Ok) break;
      if (!body.empty() && c.SendAll(body.data(), body.size(), 2000) != IoResult::Ok) break;
      if (body.size() < r.actual) break;  // a reply cut short: the peer hangs up
    }
    c.Close();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orb::net::TcpListener listener;
  std::string error;
  if (!listener.Listen("127.0.0.1", 0, &error)) return 0;
  std::atomic<bool> stop{false};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::thread peer([&] { Peer(listener, input, stop); });
  {
    CKelvaneScanner scanner;
    scanner.SetNetworkTimeouts({1000, 1000});
    const std::string port = std::to_string(listener.Port());
    if (scanner.SetNetworkAddress("127.0.0.1", port.c_str(), port.c_str()) && scanner.ConnectTcpIp()) {
      (void)scanner.GetModelName();
      (void)scanner.GetGeneration();
      scanner.CreateFunctionSet();
      int32_t s[4] = {};
      scanner.GetStatus(&s[0], &s[1], &s[2], &s[3]);
      KelvaneInfoType info{};
      scanner.GetInfo(info);
      int32_t w = 0, l = 0;
      scanner.GetAreaSize(0, &w, &l);
      uint8_t m1 = 0, m2 = 0;
      scanner.GetMediaFlags(&m1, &m2);
      (void)scanner.GetMaxResolution();
      (void)scanner.GetMinResolution();
      (void)scanner.GetOpticalResolution();
      if (scanner.SetWindow(850, 1100, 100, 0) && scanner.StartScan()) {
        std::vector<uint8_t> buffer(4096);
        uint32_t got = 0;
        scanner.ReadData(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        if (got > buffer.size()) __builtin_trap();
        scanner.EndScan();
      }
      scanner.Disconnect();
    }
  }
  stop = true;
  peer.join();
  return 0;
}
