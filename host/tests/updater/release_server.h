/*
 * Runs one background thread that accepts connections on a loopback port the system picks, reads
 * one HTTP request from each, records its target and lower-cased headers, and answers with the
 * Answer set for that exact target or a 404. Tests call set before the updater asks and read seen
 * afterwards, both under the mutex the serving thread also takes. Each response is sent with
 * keep-alive off and the socket is shut down, so every request arrives on a fresh connection.
 */
#pragma once
// A release server on 127.0.0.1 for the updater's tests: serves fixed answers by path and records
// the requests it saw.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tide::test {

class ReleaseServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // for redirects
  };
  struct Seen {
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
  };

  // Port 0 lets the system choose a free port, which base reads back from the acceptor. The
  // serving thread starts at once, so an answer applies only to requests that arrive after its set
  // returns.
  ReleaseServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    // A blocking accept does not notice the acceptor closing: one last connection wakes it.
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    // The join comes before the acceptor is closed, because the serving thread keeps using the
    // acceptor until it sees stopping_.
    thread_.join();
    acceptor_.close(ec);
  }

  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // An accept error ends serving, and so does the destructor's waking connection, which gets
      // no answer.
      if (ec || stopping_) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      Answer a{404, "not here", ""};
      {
        std::lock_guard lock(mu_);
        Seen s{std::string(req.target()), {}};
        for (const auto& f : req) {
          std::string name(f.name_string());
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          s.headers[name] = std::string(f.value());
        }
        seen_.push_back(std::move(s));
        // Answers are looked up by the whole target, query string included, so a path set without
        // its query gets the 404.
        if (auto it = answers_.find(std::string(req.target())); it != answers_.end())
          a = it->second;
      }
      http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
      if (!a.location.empty()) res.set(http::field::location, a.location);
      res.body() = a.body;
      res.prepare_payload();
      res.keep_alive(false);
      http::write(socket, res, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tide::test
