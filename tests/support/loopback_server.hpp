// Real TCP servers on 127.0.0.1 and an ephemeral port, standing in for the daemon.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quor::testing {

// A socket bound to 127.0.0.1 on a port the kernel picks; listening only when asked.
class BoundSocket {
 public:
  explicit BoundSocket(bool listening, int backlog = 64) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    if (listening && ::listen(fd_, backlog) != 0) std::abort();
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) std::abort();
    port_ = ntohs(address.sin_port);
  }
  ~BoundSocket() { ::close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Reads one HTTP request: the head up to the blank line, then Content-Length bytes.
inline std::string read_http_request(int fd) {
  std::string data;
  char buffer[16 * 1024];
  std::size_t wanted = std::string::npos;
  while (wanted == std::string::npos || data.size() < wanted) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (wanted != std::string::npos) continue;
    const auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::size_t length = 0;
    if (const auto at = data.find("Content-Length: "); at != std::string::npos && at < head_end)
      length = std::stoul(data.substr(at + 16));
    wanted = head_end + 4 + length;
  }
  return data;
}

inline void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Answers every connection on its own thread: reads the request, records it, sends what the
// handler gives for it and closes.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  explicit LoopbackServer(Handler handler) : socket_(true), handler_(std::move(handler)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Answers every request with the same bytes.
  explicit LoopbackServer(std::string answer)
      : LoopbackServer([answer = std::move(answer)](const std::string&) { return answer; }) {}

  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept()
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return socket_.port(); }
  std::size_t connections() const { return connections_.load(); }
  std::vector<std::string> requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      ++connections_;
      workers_.emplace_back([this, client] {
        const std::string request = read_http_request(client);
        {
          std::scoped_lock lock(mutex_);
          requests_.push_back(request);
        }
        send_all(client, handler_(request));
        ::close(client);
      });
    }
  }

  BoundSocket socket_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  std::thread acceptor_;
};

// Answers on a fixed set of threads, each taking one connection at a time: no thread per
// connection, and as many exchanges open at once as it has threads.
class FixedThreadsServer {
 public:
  FixedThreadsServer(int threads, std::function<std::string()> answer)
      : socket_(true, 1024), answer_(std::move(answer)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~FixedThreadsServer() {
    stopping_ = true;
    ::shutdown(socket_.fd(), SHUT_RDWR);  // wakes every accept()
    for (auto& thread : threads_) thread.join();
  }
  FixedThreadsServer(const FixedThreadsServer&) = delete;
  FixedThreadsServer& operator=(const FixedThreadsServer&) = delete;

  std::uint16_t port() const { return socket_.port(); }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      (void)read_http_request(client);
      send_all(client, answer_());
      ::close(client);
    }
  }

  BoundSocket socket_;
  std::function<std::string()> answer_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace quor::testing
