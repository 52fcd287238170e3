#pragma once
// A small HTTP server on 127.0.0.1 for the upload tests: it takes each request whole and either
// answers with a fixed body or keeps the connection open without answering.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

class LocalHttpServer {
 public:
  enum class Mode { Answer, NeverAnswer };
  struct Request {
    std::string head;  // request line and headers
    std::string body;
  };

  LocalHttpServer(Mode mode, std::string answer);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string Url(const std::string& path = "/submitimage.php") const;
  std::vector<Request> Requests();
  int Connections() const { return connections_; }

 private:
  void Serve();
  void Handle(int connection);

  Mode mode_;
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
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
