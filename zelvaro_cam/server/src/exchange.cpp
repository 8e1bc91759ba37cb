#include "zelvaro/cam/server/exchange.h"

#include <algorithm>
#include <vector>

namespace zv::cam::server {

namespace {

// Reads `size` bytes into `data`, each part within kBodyPause of the last and all within kBodyTime.
bool receive_exactly(Transport& transport, char* data, std::size_t size) {
  const ExchangeClock::time_point end = ExchangeClock::now() + kBodyTime;
  while (size > 0) {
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
  out.resize(length);
  if (!transport_.enter(ExchangePhase::body)) return false;
  const bool complete = receive_exactly(transport_, out.data() + have, length - have);
  return transport_.enter(ExchangePhase::work) && complete;
}

void TransportBody::drain(std::size_t limit) {
  if (used_) return;
  used_ = true;
  if (early_.size() >= limit) return;
  if (!transport_.enter(ExchangePhase::body)) return;
  std::size_t left = limit - early_.size();
  std::string scratch(std::min<std::size_t>(left, 65536), '\0');
  const ExchangeClock::time_point end = ExchangeClock::now() + kBodyTime;
  while (left > 0) {
    const long n = transport_.receive(scratch.data(), std::min(left, scratch.size()),
                                      std::min(end, ExchangeClock::now() + kBodyPause));
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  transport_.enter(ExchangePhase::work);
}

void serve_exchange(Transport& transport, const Answer& answer) {
  std::string received;
  HeadScanner scanner;
  const ExchangeClock::time_point head_end = ExchangeClock::now() + kHeadTime;
  char chunk[16384];
  while (scanner.head_size() == 0 && scanner.refusal() == 0) {
    const long n = transport.receive(chunk, sizeof chunk, head_end);
    if (n <= 0) return;  // closed, failed, pushed out or too slow: nobody to answer
    received.append(chunk, static_cast<std::size_t>(n));
    scanner.scan(received);
  }
  if (!transport.enter(ExchangePhase::work)) return;  // pushed out just now
  Reply reply;
  bool head_only = false;
  if (scanner.refusal() != 0) {
    reply = refusal_reply(scanner.refusal());
  } else {
    ParsedHead parsed = parse_head(std::string_view(received).substr(0, scanner.head_size()));
    if (parsed.refusal != 0) {
      reply = refusal_reply(parsed.refusal);
    } else {
      received.erase(0, scanner.head_size());
      head_only = parsed.request.method == "HEAD";
      TransportBody body(transport, std::move(received));
      reply = answer(parsed.request, body);
    }
  }
  if (!transport.enter(ExchangePhase::send)) return;
  const std::string head = reply_head(reply);
  std::vector<std::string_view> parts{head};
  if (!head_only) {
    for (std::string_view part : reply.parts()) parts.push_back(part);
  }
  if (!transport.send(parts, ExchangeClock::now() + kSendTime)) return;
  reply = Reply();
  // From here on the connection only waits for its client, also for a client that connects again as soon as it
  // has read the end of this reply.
  if (!transport.enter(ExchangePhase::close)) return;
  // The client reads the reply to its end before it closes. What it still sends is read and dropped until then:
  // a connection closed with bytes unread is reset, and a reset can take the end of the reply with it.
  transport.end_sending();
  const ExchangeClock::time_point close_end = ExchangeClock::now() + kCloseTime;
  while (transport.receive(chunk, sizeof chunk, close_end) > 0) {
  }
}

}  // namespace zv::cam::server
