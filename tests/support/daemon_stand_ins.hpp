// Hostile daemons on 127.0.0.1, on an ephemeral port or the daemon's own: each connection gets
// its request read, then a talk that may go on for as long as the test wants.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"

namespace quor::testing {

class StandInDaemon {
 public:
  // Gets the client socket once the request has been read.
  using Talk = std::function<void(StandInDaemon& self, int client)>;

  // Port 0: one the kernel picks. A fixed port that is taken leaves it not listening.
  explicit StandInDaemon(Talk talk, std::uint16_t port = 0) : talk_(std::move(talk)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 64) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (listening_) acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StandInDaemon() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(fd_);
  }
  StandInDaemon(const StandInDaemon&) = delete;
  StandInDaemon& operator=(const StandInDaemon&) = delete;

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  std::size_t connections() const { return connections_.load(); }
  // Bytes the talks managed to send, all connections together.
  std::size_t bytes_sent() const { return sent_.load(); }
  bool stopping() const { return stopping_.load(); }

  // Sends what it can; false once the client is gone.
  bool send_some(int client, const std::string& bytes) {
    const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::size_t>(n);
    return true;
  }

  // Answers every request with the same bytes and closes, as a healthy daemon would.
  static Talk answer(std::string bytes) {
    return [bytes = std::move(bytes)](StandInDaemon& self, int client) { (void)self.send_some(client, bytes); };
  }

  // Answers 200 and then streams without end, until the client goes or the test ends.
  static void endless_body(StandInDaemon& self, int client) {
    if (!self.send_some(client, "HTTP/1.0 200 OK\r\n\r\n")) return;
    const std::string chunk(64 * 1024, 'x');
    while (!self.stopping() && self.send_some(client, chunk)) {
    }
  }

  // Answers 200 and then one byte every `every`, for at most `limit`, then closes.
  static Talk drip(std::chrono::milliseconds every, std::chrono::milliseconds limit) {
    return [every, limit](StandInDaemon& self, int client) {
      const auto end = std::chrono::steady_clock::now() + limit;
      if (!self.send_some(client, "HTTP/1.0 200 OK\r\n\r\n")) return;
      while (!self.stopping() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(every);
        if (!self.send_some(client, "x")) return;
      }
    };
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      ++connections_;
      workers_.emplace_back([this, client] {
        (void)read_http_request(client);
        talk_(*this, client);
        // Cut off by the test's end, a stream must not read as an answer that ended: reset it.
        if (stopping_) {
          const linger abort_on_close{1, 0};
          ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        ::close(client);
      });
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool listening_ = false;
  Talk talk_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> sent_{0};
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  std::thread acceptor_;
};

}  // namespace quor::testing
