#pragma once
// A small HTTP server on 127.0.0.1 for the upload tests: it takes each request whole and then
// answers with a fixed body and status, keeps the connection open without answering, answers a
// byte every half second (2 bytes a second), or floods the client with a reply of 300 MB.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

class LocalHttpServer {
 public:
  enum class Mode { Answer, NeverAnswer, Drip, Flood };
  struct Request {
    std::string head;  // request line and headers
    std::string body;
  };

  LocalHttpServer(Mode mode, std::string answer, int status = 200);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string Url(const std::string& path = "/submitimage.php") const;
  std::vector<Request> Requests();
  int Connections() const { return connections_; }
  // Bytes of replies sent so far (status lines and headers included).
  int64_t BytesSent() const { return bytesSent_; }

 private:
  void Serve();
  void Handle(int connection);
  // Sends bytes unless the server stops or the client has gone; false then.
  bool Send(int connection, const char* data, size_t size);

  Mode mode_;
  std::string answer_;
  int status_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int64_t> bytesSent_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// One part of a multipart form.
struct FormPart {
  std::string headers;
  std::string data;
};

// The parts of a multipart/form-data request by their names ("" when it is none).
std::map<std::string, FormPart> ParseMultipart(const LocalHttpServer::Request& request);

}  // namespace zvtest
