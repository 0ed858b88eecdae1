#include "daemon_link/daemon_exchange.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/daemon_stand_ins.hpp"
#include "support/loopback_server.hpp"

namespace quor::daemon_link {
namespace {

using namespace std::chrono_literals;
using quor::testing::BoundSocket;
using quor::testing::LoopbackServer;
using quor::testing::StandInDaemon;

// A minimal well-formed answer, with a status line, a blank line and no body, for tests that only
// look at the request side.
constexpr const char* ok_answer = "HTTP/1.0 200 OK\r\n\r\n";

// Only the port and the read time-out change; the host, the connect time-out and the write
// time-out keep the defaults checked further down.
DaemonEndpoint endpoint_at(std::uint16_t port) {
  DaemonEndpoint endpoint;
  endpoint.port = port;
  // Long enough for a loaded machine, short enough that a fault fails instead of hanging.
  endpoint.read_timeout = 10s;
  return endpoint;
}

// Expected errors are built from strerror of the expected errno, so they follow the platform's
// wording.
std::string system_text(int error) { return std::strerror(error); }

// Only exact "GET" and "POST" pass, as the other tests use them. Any other method is quoted
// verbatim in the error, which is why an empty one leaves two spaces. A path must start with "/"
// and may hold no ASCII or Unicode white space or line break, including a trailing carriage
// return.
TEST(DaemonExchange, RefusesMethodsAndPathsWithoutConnecting) {
  struct Case {
    const char* method;
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"get", "/status", "method get not allowed"},
      {"PUT", "/status", "method PUT not allowed"},
      {"", "/status", "method  not allowed"},
      {"GET ", "/status", "method GET  not allowed"},
      {"GET", "", "bad path"},
      {"GET", "status", "bad path"},
      {"GET", "/a b", "bad path"},
      {"GET", "/a\tb", "bad path"},
      {"POST", "/a\nb", "bad path"},
      {"GET", "/a\u00A0b", "bad path"},
      {"GET", "/a\u0085b", "bad path"},
      {"GET", "/a\u2028b", "bad path"},
      {"GET", "/a\u3000b", "bad path"},
      {"GET", "/end\r", "bad path"},
  };
  LoopbackServer server(ok_answer);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto reply = call_daemon(c.method, c.path, std::nullopt, endpoint_at(server.port()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
  }
  // No connection at all proves that every check runs before connecting.
  EXPECT_EQ(server.connections(), 0u);
}

// Every request carries the same three headers and a Content-Length in bytes. The body
// {"handle":"é"} is 15 bytes because é takes two in UTF-8. An absent body and an empty one both
// send length 0. The query is sent as given, and NUL and DEL in the path pass, since only white
// space is refused.
TEST(DaemonExchange, SendsOneHttp10RequestText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<std::string> body;
    std::string expected;
  };
  const std::string headers = "Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n";
  const Case cases[] = {
      {"get without body", "GET", "/view?range=day&token=a%20b", std::nullopt,
       "GET /view?range=day&token=a%20b HTTP/1.0\r\n" + headers + "Content-Length: 0\r\n\r\n"},
      {"post of an empty object", "POST", "/config", "{}",
       "POST /config HTTP/1.0\r\n" + headers + "Content-Length: 2\r\n\r\n{}"},
      {"length in bytes", "POST", "/friends/join", R"({"handle":"é"})",
       "POST /friends/join HTTP/1.0\r\n" + headers + "Content-Length: 15\r\n\r\n{\"handle\":\"é\"}"},
      {"empty body", "POST", "/ingest", "", "POST /ingest HTTP/1.0\r\n" + headers + "Content-Length: 0\r\n\r\n"},
      {"control characters pass", "GET", "/a\0b\x7F"s, std::nullopt,
       "GET /a\0b\x7F HTTP/1.0\r\n"s + headers + "Content-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pure text builder is checked first; the server then must have received exactly those
    // bytes as one request.
    EXPECT_EQ(daemon_request_text(c.method, c.path, c.body), c.expected);
    LoopbackServer server(ok_answer);
    const auto reply = call_daemon(c.method, c.path, c.body, endpoint_at(server.port()));
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], c.expected);
  }
}

// The status is the first white-space-separated token after the version: on any line, after a
// no-break space, with one optional plus sign and leading zeros, within 0 to 65535. The body is
// everything after the first blank line, whatever Content-Length says. With no blank line the body
// is empty. Each invalid or cut-short UTF-8 sequence becomes a single U+FFFD. Any other status
// token, or a blank line ahead of the status line, makes the answer malformed.
TEST(DaemonExchange, ReadsStatusAndBodyFromTheWholeAnswer) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string answer;
    std::optional<DaemonReply> expected;  // none: malformed
  };
  const Case cases[] = {
      {"1.1 404 with json", "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{\"error\":\"no team\"}",
       DaemonReply{404, "{\"error\":\"no team\"}"}},
      {"no blank line", "HTTP/1.0 200 OK\r\nContent-Length: 5", DaemonReply{200, ""}},
      {"status line alone", "HTTP/1.0 200", DaemonReply{200, ""}},
      {"plus sign", "HTTP/1.0 +200 OK\r\n\r\n{}", DaemonReply{200, "{}"}},
      {"leading zeros", "HTTP/1.0 000503\r\n\r\n", DaemonReply{503, ""}},
      {"largest code", "HTTP/1.0 65535\r\n\r\n", DaemonReply{65535, ""}},
      {"code zero", "HTTP/1.0 0\r\n\r\n", DaemonReply{0, ""}},
      {"pieces from any line", "HTTP/1.0\r\n\t 201\r\n\r\nx", DaemonReply{201, "x"}},
      {"no-break space separates", "HTTP/1.0\u00A0204\r\n\r\n", DaemonReply{204, ""}},
      {"blank line inside the body", "HTTP/1.0 200 OK\r\n\r\nfirst\r\n\r\nsecond\r\n\r\n",
       DaemonReply{200, "first\r\n\r\nsecond\r\n\r\n"}},
      {"headers not interpreted", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nlonger than said",
       DaemonReply{200, "longer than said"}},
      {"invalid utf-8 becomes U+FFFD", "HTTP/1.0 200 OK\r\n\r\na\xFF" "b\xE2\x82|\xF0\x9F\x98"s,
       DaemonReply{200, "a\uFFFDb\uFFFD|\uFFFD"}},
      {"nul in the body", "HTTP/1.0 200 OK\r\n\r\na\0b"s, DaemonReply{200, "a\0b"s}},
      {"70000", "HTTP/1.0 70000 Big\r\n\r\n{}", std::nullopt},
      {"65536", "HTTP/1.0 65536\r\n\r\n", std::nullopt},
      {"many digits", "HTTP/1.0 99999999999999999999999200\r\n\r\n", std::nullopt},
      {"reason in place of code", "HTTP/1.0 OK\r\n\r\n", std::nullopt},
      {"version alone", "HTTP/1.0", std::nullopt},
      {"empty answer", "", std::nullopt},
      {"plus alone", "HTTP/1.0 + 200\r\n\r\n", std::nullopt},
      {"minus sign", "HTTP/1.0 -200\r\n\r\n", std::nullopt},
      {"two plus signs", "HTTP/1.0 ++200\r\n\r\n", std::nullopt},
      {"code with suffix", "HTTP/1.0 200OK\r\n\r\n", std::nullopt},
      {"blank head", "\r\n\r\nHTTP/1.0 200", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.answer);
    const auto reply = call_daemon("GET", "/status", std::nullopt, endpoint_at(server.port()));
    if (c.expected) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, *c.expected);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "malformed response from daemon");
    }
  }
}

// Status comes before body, and the body is a JSON string whose quotes and escapes are escaped
// once more.
TEST(DaemonExchange, ReplyKeepsItsKeyOrder) {
  EXPECT_EQ(to_json(DaemonReply{404, "{\"a\":\"\u00e9\\n\"}"}).dump(),
            R"({"status":404,"body":"{\"a\":\"é\\n\"}"})");
}

TEST(DaemonExchange, RefusedConnectionIsUnreachableAtOnce) {
  const BoundSocket nobody_listening(false);
  auto endpoint = endpoint_at(nobody_listening.port());
  // A refusal must not wait for the connect time-out: with a long one, a timed-out text
  // would show that it did.
  endpoint.connect_timeout = 30s;
  const auto reply = call_daemon("GET", "/status", std::nullopt, endpoint);
  ASSERT_FALSE(reply);
  // A refusal carries the "daemon unreachable: " prefix and the system's refusal text.
  EXPECT_EQ(reply.error(), "daemon unreachable: " + system_text(ECONNREFUSED));
}

TEST(DaemonExchange, ConnectAttemptIsBoundedByTheConnectTimeout) {
  // With the accept queue full the kernel drops further handshakes, so the next connect
  // neither completes nor is refused.
  const BoundSocket full(true, 0);
  std::vector<UniqueFd> fillers;
  auto endpoint = endpoint_at(full.port());
  endpoint.connect_timeout = 200ms;
  // Up to eight fillers, stopping at the first that fails; at least one must connect for the queue
  // to count as full.
  for (int i = 0; i < 8; ++i) {
    auto filler = connect_tcp("127.0.0.1", full.port(), 200ms);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  ASSERT_FALSE(fillers.empty());
  const auto reply = call_daemon("GET", "/status", std::nullopt, endpoint);
  ASSERT_FALSE(reply);
  // The 200 ms connect time-out ends the attempt with the timed-out text under the same prefix as
  // a refusal.
  EXPECT_EQ(reply.error(), "daemon unreachable: " + system_text(ETIMEDOUT));
}

TEST(DaemonExchange, SilentDaemonIsBoundedByTheReadTimeout) {
  // Listening without ever accepting: the handshake completes, nothing is ever answered.
  const BoundSocket silent(true);
  auto endpoint = endpoint_at(silent.port());
  endpoint.read_timeout = 200ms;
  const auto reply = call_daemon("GET", "/status", std::nullopt, endpoint);
  ASSERT_FALSE(reply);
  // A read time-out returns the bare system text, with no "daemon unreachable" prefix.
  EXPECT_EQ(reply.error(), system_text(EAGAIN));
}

TEST(DaemonExchange, DaemonThatNeverReadsIsBoundedByTheWriteTimeout) {
  const BoundSocket never_reads(true);
  auto endpoint = endpoint_at(never_reads.port());
  endpoint.write_timeout = 200ms;
  // Twice what the client's send buffer can grow to.
  const std::string body(8 * 1024 * 1024, 'x');
  const auto reply = call_daemon("POST", "/config", body, endpoint);
  ASSERT_FALSE(reply);
  // The write time-out surfaces as the same bare text as a read time-out.
  EXPECT_EQ(reply.error(), system_text(EAGAIN));
}

TEST(DaemonExchange, DaemonGoneMidWriteIsAnErrorNotASignal) {
  const BoundSocket resets(true);
  // The peer waits for the first request byte, then closes with SO_LINGER {1, 0}, which resets the
  // connection instead of closing it in order. The 16 MiB body keeps the client writing when the
  // reset arrives.
  std::thread closer([&] {
    const int client = ::accept(resets.fd(), nullptr, nullptr);
    // Once the request has begun to arrive, so that the reset meets the write.
    char first = 0;
    (void)::recv(client, &first, 1, 0);
    const linger abort_on_close{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(client);
  });
  const std::string body(16 * 1024 * 1024, 'x');
  const auto reply = call_daemon("POST", "/config", body, endpoint_at(resets.port()));
  // Joined before any assertion, so the thread is finished with the socket before a failed check
  // returns and resets is destroyed.
  closer.join();
  ASSERT_FALSE(reply);
  // Either text is accepted, because whether the write meets a broken pipe or a reset depends on
  // timing; what matters is that the process gets an error instead of being killed by SIGPIPE.
  EXPECT_TRUE(reply.error() == system_text(EPIPE) || reply.error() == system_text(ECONNRESET)) << reply.error();
}

TEST(DaemonExchange, DefaultsAreTheDaemonsEndpointAndTimeOuts) {
  const DaemonEndpoint defaults;
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 6684);
  EXPECT_EQ(defaults.connect_timeout, 2s);
  EXPECT_EQ(defaults.read_timeout, 330s);
  EXPECT_EQ(defaults.write_timeout, 5s);

  // As the socket carries them: whole seconds.
  const BoundSocket listening(true);
  auto socket = connect_tcp("127.0.0.1", listening.port(), 2s);
  ASSERT_TRUE(socket) << socket.error().message();
  // A false result means success; the time-outs must then read back as the defaults in whole
  // seconds with zero microseconds.
  ASSERT_FALSE(set_daemon_read_timeout(*socket));
  ASSERT_FALSE(set_daemon_write_timeout(*socket));
  const auto timeout_of = [&](int option) {
    timeval tv{};
    socklen_t length = sizeof tv;
    EXPECT_EQ(::getsockopt(socket->get(), SOL_SOCKET, option, &tv, &length), 0);
    return std::pair<long, long>{tv.tv_sec, tv.tv_usec};
  };
  EXPECT_EQ(timeout_of(SO_RCVTIMEO), (std::pair<long, long>{330, 0}));
  EXPECT_EQ(timeout_of(SO_SNDTIMEO), (std::pair<long, long>{5, 0}));
}

// max_daemon_answer_bytes counts the whole answer, head included. An answer of exactly that size
// is accepted with its body intact, and one byte more is refused.
TEST(DaemonExchange, AnswerIsTakenUpToTheLimitAndRefusedPastIt) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  {
    const std::string whole = head + std::string(max_daemon_answer_bytes - head.size(), 'b');
    LoopbackServer server(whole);
    const auto reply = call_daemon("GET", "/view", std::nullopt, endpoint_at(server.port()));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body.size(), max_daemon_answer_bytes - head.size());
  }
  {
    LoopbackServer server(head + std::string(max_daemon_answer_bytes - head.size() + 1, 'b'));
    const auto reply = call_daemon("GET", "/view", std::nullopt, endpoint_at(server.port()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "the daemon's answer is larger than 64 MiB");
  }
}

// An answer that never ends is cut off at the same limit with the same text, instead of being read
// forever.
TEST(DaemonExchange, EndlessAnswerStopsAtTheLimit) {
  StandInDaemon streaming(StandInDaemon::endless_body);
  const auto reply = call_daemon("GET", "/view", std::nullopt, endpoint_at(streaming.port()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the daemon's answer is larger than 64 MiB");
}

TEST(DaemonExchange, DrippingDaemonIsBoundedByTheReadTimeoutAsAWhole) {
  // A byte every 50 ms never lets a single 300 ms read time out; only the whole does. Closing
  // after 5 s keeps a fault from hanging the test: the answer would then arrive whole.
  StandInDaemon dripping(StandInDaemon::drip(50ms, 5s));
  auto endpoint = endpoint_at(dripping.port());
  endpoint.read_timeout = 300ms;
  const auto reply = call_daemon("GET", "/status", std::nullopt, endpoint);
  ASSERT_FALSE(reply) << "the whole answer arrived: " << reply->body.size() << " bytes";
  EXPECT_EQ(reply.error(), system_text(EAGAIN));
  // More bytes than the head alone show that the answer was still arriving when the overall
  // time-out ended it.
  EXPECT_GT(dripping.bytes_sent(), std::string("HTTP/1.0 200 OK\r\n\r\n").size());
}

}  // namespace
}  // namespace quor::daemon_link
