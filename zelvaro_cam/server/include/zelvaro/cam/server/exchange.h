#pragma once
// One connection's exchange, from the bytes it receives to the bytes of its reply: the head is followed as it
// arrives and parsed, the request answered, the reply sent with "Connection: close", and the connection's end
// lingers until the client has read it. The bytes come and go through a Transport, so the same path serves a
// socket and bytes held in memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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
  // A body the reply does not need is not waited for here: the reply goes out first, and the connection's end
  // then reads and drops at most `limit` bytes of it (see Linger).
  void drain(std::size_t limit) override;
  // The bytes of the body still to be dropped after the reply.
  std::size_t owed() const { return owed_; }

 private:
  Transport& transport_;
  std::string early_;
  std::size_t owed_ = 0;
  bool used_ = false;
};

// The end of a connection after its reply, its sending side already ended: what the client still sends is read
// and dropped until it closes, so that the connection is not reset with bytes unread (a reset can take the end
// of the reply with it). First the rest of a refused body, at the pace a body must keep (kBodyPause, kBodyTime),
// then anything for kCloseTime.
class Linger {
 public:
  Linger(std::size_t owed, ExchangeClock::time_point now);
  void dropped(std::size_t n, ExchangeClock::time_point now);
  // The connection is closed when this passes without the client closing first.
  ExchangeClock::time_point deadline() const;

 private:
  std::size_t owed_;
  ExchangeClock::time_point body_end_;
  ExchangeClock::time_point last_;
  ExchangeClock::time_point close_end_;
};

// Answers one parsed request; the body is read through the source given. Never throws.
using Answer = std::function<Reply(const Request&, BodySource&)>;

// The exchange once its head is in: `received` holds every byte so far, whose head `scanner` has found complete
// or refused. The request is parsed and answered, the reply sent and the sending side ended. Returns nullopt
// when the connection ends at once (the client went, the reply could not be sent, the connection was pushed
// out), else the bytes of a refused body to drop while the connection lingers.
std::optional<std::size_t> answer_exchange(Transport& transport, std::string received, const HeadScanner& scanner,
                                           const Answer& answer);

// One whole exchange on a connection. Ends without a reply when the client closes, stalls or is pushed out
// before its head is complete; refuses a head past its bounds (414, 431) or one that does not parse (400).
void serve_exchange(Transport& transport, const Answer& answer);

}  // namespace zv::cam::server
