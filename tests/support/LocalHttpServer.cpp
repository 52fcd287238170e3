/*
 * Runs a loopback HTTP server on a thread of its own, so a test can send real requests and look at
 * them afterwards. Serve takes one connection at a time and passes it to Handle, which reads the
 * request, stores it and then replies as the mode says, with Send doing the writing. The test's
 * thread shares the request list under mutex_, and the stop flag and counters as atomics. Waits
 * are cut into short steps that look at stop_, because the destructor sets it and then has to wait
 * for the thread. ParseMultipart works on a stored request and needs no running server.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace zvtest {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of a header, "" when absent.
std::string headerValue(const std::string& head, const std::string& name) {
  const std::string lowered = lower(head);
  // The line break in front ties the match to the start of a header line, so text inside the
  // request line or another header's value cannot match.
  const size_t at = lowered.find("\r\n" + lower(name) + ":");
  if (at == std::string::npos) return std::string();
  // Skips the two characters of the line break, the name and the colon.
  const size_t start = at + 3 + name.size();
  const size_t end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  while (!value.empty() && value.front() == ' ') value.erase(value.begin());
  return value;
}

// Waits up to a tenth of a second for the socket to be readable.
bool readable(int socket) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, 100) > 0;
}

}  // namespace

LocalHttpServer::LocalHttpServer(Mode mode, std::string answer, int status)
    : mode_(mode), answer_(std::move(answer)), status_(status) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back below for Url.
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 8);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since Serve uses the listener from its first step.
  thread_ = std::thread([this] { Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  // The order matters: stop_ ends the thread's loops, join waits until it no longer uses the
  // listener, and only then is the socket closed.
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::string LocalHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LocalHttpServer::Serve() {
  while (!stop_) {
    if (!readable(listener_)) continue;
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    ++connections_;
    Handle(connection);
    close(connection);
  }
}

void LocalHttpServer::Handle(int connection) {
  Request request;
  std::string received;
  char buffer[65536];
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  while (!stop_) {
    // Complete once the blank line (4 bytes) and the announced body are in: a head ending at 200
    // with a Content-Length of 50 needs 254 bytes.
    if (headEnd != std::string::npos && received.size() >= headEnd + 4 + wanted) break;
    if (!readable(connection)) continue;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    // A client that leaves before its request is complete gets no entry in requests_.
    if (n <= 0) return;
    received.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = received.find("\r\n\r\n");
      // The leading 0 makes a missing header read as 0 instead of throwing, and leaves a given
      // number as it is: "012" is still 12.
      if (headEnd != std::string::npos)
        wanted = std::stoul("0" + headerValue(received.substr(0, headEnd + 2), "Content-Length"));
    }
  }
  if (headEnd == std::string::npos) return;
  request.head = received.substr(0, headEnd + 2);
  request.body = received.substr(headEnd + 4);
  {
    // Stored before the reply goes out, so a client that has its answer finds the request in
    // Requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  if (mode_ == Mode::NeverAnswer) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  const std::string reason = status_ == 200 ? "OK" : "Error";
  if (mode_ == Mode::Drip) {
    // Headers first, then the body a byte every half second, for as long as the client waits.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
        "100000\r\nConnection: close\r\n\r\n";
    if (!Send(connection, head.data(), head.size())) return;
    const auto period = std::chrono::milliseconds(500);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      // Advancing a fixed schedule keeps the time spent in Send from adding to the period.
      next += period;
      std::this_thread::sleep_until(next);
      if (!Send(connection, "o", 1)) return;
    }
    return;
  }
  if (mode_ == Mode::Flood) {
    constexpr int64_t kReply = int64_t(300) << 20;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kReply) +
        "\r\nConnection: close\r\n\r\n";
    if (!Send(connection, head.data(), head.size())) return;
    const std::string chunk(65536, 'x');
    // 4800 chunks of 65536 bytes fill the announced length exactly.
    for (int64_t sent = 0; sent < kReply; sent += static_cast<int64_t>(chunk.size()))
      if (!Send(connection, chunk.data(), chunk.size())) return;
    return;
  }
  const std::string response =
      "HTTP/1.1 " + std::to_string(status_) + " " + reason +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(answer_.size()) +
      "\r\nConnection: close\r\n\r\n" + answer_;
  Send(connection, response.data(), response.size());
}

bool LocalHttpServer::Send(int connection, const char* data, size_t size) {
  while (size > 0) {
    if (stop_) return false;
    pollfd entry{connection, POLLOUT, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    if (entry.revents & (POLLERR | POLLHUP)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test process. MSG_DONTWAIT sends only what fits, so a full buffer leads back to the poll and
    // the check of stop_.
    const ssize_t n = send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytesSent_ += n;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::map<std::string, FormPart> ParseMultipart(const LocalHttpServer::Request& request) {
  std::map<std::string, FormPart> parts;
  const std::string type = headerValue(request.head, "Content-Type");
  const size_t at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  const std::string boundary = "--" + type.substr(at + 9);
  size_t position = request.body.find(boundary);
  while (position != std::string::npos) {
    const size_t start = position + boundary.size();
    // After the boundary come either two dashes, which end the form, or a line break, which
    // headersStart skips.
    if (request.body.compare(start, 2, "--") == 0) break;  // the closing boundary
    const size_t headersStart = start + 2;
    const size_t headersEnd = request.body.find("\r\n\r\n", headersStart);
    const size_t next = request.body.find("\r\n" + boundary, headersEnd);
    if (headersEnd == std::string::npos || next == std::string::npos) break;
    FormPart part;
    part.headers = request.body.substr(headersStart, headersEnd - headersStart);
    part.data = request.body.substr(headersEnd + 4, next - headersEnd - 4);
    const size_t name = part.headers.find("name=\"");
    const std::string key =
        name == std::string::npos
            ? std::string()
            : part.headers.substr(name + 6, part.headers.find('"', name + 6) - name - 6);
    parts[key] = part;
    // Moves past the line break only, so the next round starts on the boundary itself. A repeated
    // name keeps the last part.
    position = next + 2;
  }
  return parts;
}

}  // namespace zvtest
