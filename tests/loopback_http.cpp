#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackHttpServer::LoopbackHttpServer(Response r) : response_(std::move(r)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads it back, so Port and
  // BaseAddress give the real number.
  addr.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (listen(listenFd_, 8) != 0) throw std::runtime_error("listen");
  // The thread starts last, once listenFd_ and port_ are set, because Serve polls listenFd_ from
  // its first iteration.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  // The join waits for Serve to see stop_ on its next loop check, which can come after a request
  // still being read or answered. Closing only after the join keeps Serve from polling a closed
  // descriptor.
  thread_.join();
  ::close(listenFd_);
}

std::vector<std::string> LoopbackHttpServer::RequestLines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> LoopbackHttpServer::RequestHeaders() {
  std::lock_guard<std::mutex> lock(mu_);
  return headers_;
}

// send may write fewer bytes than asked, so the loop advances until all n are out. MSG_NOSIGNAL
// turns a peer that has gone into an error return instead of SIGPIPE. Any error or zero-byte write
// returns false.
static bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void LoopbackHttpServer::Serve() {
  // Bounded: the server stops with its owner; each poll waits at most 50 ms.
  while (!stop_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[2048];
    // Reads for at most 100 rounds of 100 ms polls. It stops early once "\r\n\r\n" has arrived or
    // when the peer closes or fails. Bytes after the head are not recorded.
    for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd cp{fd, POLLIN, 0};
      if (poll(&cp, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With no CRLF at all, the whole request becomes the line, and pos is set to the end, so no
      // headers are taken.
      size_t eol = request.find("\r\n");
      lines_.push_back(request.substr(0, eol));
      size_t pos = eol == std::string::npos ? request.size() : eol + 2;
      while (pos < request.size()) {
        size_t e = request.find("\r\n", pos);
        // Stops at the empty line that ends the head, or at a line without CRLF. Example: "GET /
        // HTTP/1.1\r\nHost: a\r\n\r\n" records the line "GET / HTTP/1.1" and the header "Host: a".
        if (e == std::string::npos || e == pos) break;
        headers_.push_back(request.substr(pos, e - pos));
        pos = e + 2;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(response_.status) + " X\r\nContent-Type: " +
                       response_.contentType + "\r\nConnection: close\r\n";
    // Without Content-Length, the client can only find the end of the body when the connection
    // closes, which Connection: close and the shutdown below provide.
    if (response_.sendContentLength) head += "Content-Length: " + std::to_string(response_.body.size()) + "\r\n";
    head += "\r\n";
    if (SendAll(fd, head.data(), head.size())) {
      // pieceSize must be above 0 for off to advance. An empty body sends only the head.
      for (size_t off = 0; off < response_.body.size(); off += response_.pieceSize) {
        size_t n = std::min(response_.pieceSize, response_.body.size() - off);
        if (!SendAll(fd, response_.body.data() + off, n)) break;
        usleep(1000);  // separate pieces so the client sees several reads
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}
