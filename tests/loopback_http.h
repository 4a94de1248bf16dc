#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: answers every request with a
// fixed status, body and (optionally) Content-Length, sending the body in
// pieces so that clients see several reads. Records each request line.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
public:
  struct Response {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    bool sendContentLength = true;
    size_t pieceSize = 4096;
  };

  explicit LoopbackHttpServer(Response r);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int Port() const { return port_; }
  std::string BaseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> RequestLines();
  std::vector<std::string> RequestHeaders();  // all header lines of all requests

private:
  void Serve();
  Response response_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> headers_;
};
