/*
 * Carries one request and one reply over a connection, then waits for the client to finish.
 * serve_exchange collects the head, answer_exchange gets the reply and sends it, and Linger sets
 * how long leftover input is still read and dropped. Each stage is announced with
 * Transport::enter, and a refusal from it ends the exchange. TransportBody hands the handler the
 * body once, either by read or by drain, starting with the bytes that arrived along with the head.
 */
#include "zelvaro/cam/server/exchange.h"

#include <algorithm>
#include <vector>

namespace zv::cam::server {

namespace {

// Reads `size` bytes into `data`, each part within kBodyPause of the last and all within kBodyTime.
bool receive_exactly(Transport& transport, char* data, std::size_t size) {
  const ExchangeClock::time_point end = ExchangeClock::now() + kBodyTime;
  while (size > 0) {
    // The pause limit is renewed for each part, while the overall end stays fixed, so a steady
    // trickle cannot run past kBodyTime.
    const long n = transport.receive(data, size, std::min(end, ExchangeClock::now() + kBodyPause));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool TransportBody::read(std::size_t length, std::string& out) {
  if (used_) return false;
  used_ = true;
  out = std::move(early_);
  early_.clear();
  if (out.size() >= length) {
    out.resize(length);  // one request per connection: bytes after the body are not looked at
    return true;
  }
  const std::size_t have = out.size();
  // With 4 of 10 bytes already here, the text grows to 10 and the other 6 are received at offset
  // 4.
  out.resize(length);
  if (!transport_.enter(ExchangePhase::body)) return false;
  const bool complete = receive_exactly(transport_, out.data() + have, length - have);
  // enter comes first so that the phase goes back to work even after an incomplete body, as an
  // error reply still has to be made.
  return transport_.enter(ExchangePhase::work) && complete;
}

void TransportBody::drain(std::size_t limit) {
  if (used_) return;
  used_ = true;
  // Only what has not arrived yet is owed: a limit of 1000 with 200 early bytes leaves 800.
  owed_ = limit > early_.size() ? limit - early_.size() : 0;
}

Linger::Linger(std::size_t owed, ExchangeClock::time_point now)
    : owed_(owed), body_end_(now + kBodyTime), last_(now), close_end_(now + kCloseTime) {}

void Linger::dropped(std::size_t n, ExchangeClock::time_point now) {
  // Once nothing is owed, further input no longer moves the deadline, so a client that keeps
  // sending cannot hold the connection.
  if (owed_ == 0) return;
  last_ = now;
  owed_ = n >= owed_ ? 0 : owed_ - n;
  // The closing time starts afresh when the last owed byte arrives.
  if (owed_ == 0) close_end_ = now + kCloseTime;
}

ExchangeClock::time_point Linger::deadline() const {
  return owed_ == 0 ? close_end_ : std::min(body_end_, last_ + kBodyPause);
}

// Returns the number of body bytes still to be dropped, or nothing when the exchange ended early
// and there is nothing to wait for.
std::optional<std::size_t> answer_exchange(Transport& transport, std::string received, const HeadScanner& scanner,
                                           const Answer& answer) {
  if (!transport.enter(ExchangePhase::work)) return std::nullopt;  // pushed out just now
  Reply reply;
  bool head_only = false;
  std::size_t owed = 0;
  if (scanner.refusal() != 0) {
    reply = refusal_reply(scanner.refusal());
  } else {
    ParsedHead parsed = parse_head(std::string_view(received).substr(0, scanner.head_size()));
    if (parsed.refusal != 0) {
      reply = refusal_reply(parsed.refusal);
    } else {
      // What remains after the head is the start of the body. The parsed request holds its own
      // copies, so erasing the text does not harm it.
      received.erase(0, scanner.head_size());
      head_only = parsed.request.method == "HEAD";
      TransportBody body(transport, std::move(received));
      reply = answer(parsed.request, body);
      owed = body.owed();
    }
  }
  if (!transport.enter(ExchangePhase::send)) return std::nullopt;
  const std::string head = reply_head(reply);
  std::vector<std::string_view> parts{head};
  if (!head_only) {
    for (std::string_view part : reply.parts()) parts.push_back(part);
  }
  if (!transport.send(parts, ExchangeClock::now() + kSendTime)) return std::nullopt;
  // Lets go of the body before the wait, so that a shared buffer is free for the next reply. The
  // views in parts must not be used after this.
  reply = Reply();
  // From here on the connection only waits for its client, also for a client that connects again as soon as it
  // has read the end of this reply.
  if (!transport.enter(ExchangePhase::close)) return std::nullopt;
  transport.end_sending();
  return owed;
}

void serve_exchange(Transport& transport, const Answer& answer) {
  std::string received;
  HeadScanner scanner;
  const ExchangeClock::time_point head_end = ExchangeClock::now() + kHeadTime;
  char chunk[16384];
  while (scanner.head_size() == 0 && scanner.refusal() == 0) {
    // One deadline covers the whole head, however many parts it comes in.
    const long n = transport.receive(chunk, sizeof chunk, head_end);
    if (n <= 0) return;  // closed, failed, pushed out or too slow: nobody to answer
    received.append(chunk, static_cast<std::size_t>(n));
    scanner.scan(received);
  }
  const std::optional<std::size_t> owed = answer_exchange(transport, std::move(received), scanner, answer);
  if (!owed) return;
  Linger linger(*owed, ExchangeClock::now());
  for (;;) {
    const long n = transport.receive(chunk, sizeof chunk, linger.deadline());
    if (n <= 0) return;
    linger.dropped(static_cast<std::size_t>(n), ExchangeClock::now());
  }
}

}  // namespace zv::cam::server
