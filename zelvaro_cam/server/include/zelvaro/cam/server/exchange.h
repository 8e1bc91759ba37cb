#pragma once
// One connection's exchange, from the bytes it receives to the bytes of its reply: the head is followed as it
// arrives and parsed, the request answered, the reply sent with "Connection: close", and the connection's end
// lingers until the client has read it. The bytes come and go through a Transport, so the same path serves a
// socket and bytes held in memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zelvaro/cam/server/http.h"

namespace zv::cam::server {

using ExchangeClock = std::chrono::steady_clock;

// A request head must be complete this long after the connection came.
inline constexpr auto kHeadTime = std::chrono::seconds(10);
// A body may pause this long between two parts, and take this long in all.
inline constexpr auto kBodyPause = std::chrono::seconds(10);
inline constexpr auto kBodyTime = std::chrono::seconds(120);
// A reply has this long to reach the client.
inline constexpr auto kSendTime = std::chrono::seconds(60);
// After the reply the client has this long to close its side before the connection is dropped.
inline constexpr auto kCloseTime = std::chrono::seconds(2);

// What a connection is doing; the server may push out a connection that waits for its client (reading a head or
// a body, lingering after the reply) but not one whose request is being carried out.
enum class ExchangePhase { head, body, work, send, close };

class Transport {
 public:
  virtual ~Transport() = default;
  // Up to `size` bytes: > 0 bytes, 0 when the client closed its side, -1 on a failure or when the deadline passed.
  virtual long receive(char* data, std::size_t size, ExchangeClock::time_point deadline) = 0;
  // Every byte of the parts in order; false when the client is gone or the deadline passed.
  virtual bool send(std::span<const std::string_view> parts, ExchangeClock::time_point deadline) = 0;
  // Ends the sending side: the client reads the end of the reply.
  virtual void end_sending() = 0;
  // The exchange enters a phase; false when the connection has been pushed out and the exchange ends.
  virtual bool enter(ExchangePhase) { return true; }
};

// The request body read from the transport, the bytes that came with the head first.
class TransportBody final : public BodySource {
 public:
  TransportBody(Transport& transport, std::string early) : transport_(transport), early_(std::move(early)) {}
  bool read(std::size_t length, std::string& out) override;
  // Discards at most `limit` bytes, within kBodyTime, and no more than the client sends without a pause.
  void drain(std::size_t limit) override;

 private:
  Transport& transport_;
  std::string early_;
  bool used_ = false;
};

// Answers one parsed request; the body is read through the source given. Never throws.
using Answer = std::function<Reply(const Request&, BodySource&)>;

// One whole exchange on a connection. Ends without a reply when the client closes, stalls or is pushed out
// before its head is complete; refuses a head past its bounds (414, 431) or one that does not parse (400).
void serve_exchange(Transport& transport, const Answer& answer);

}  // namespace zv::cam::server
