/*
 * One background thread does all the serving: it accepts a connection, completes the TLS
 * handshake, reads a single request, records it, picks an answer and sends it, then closes the
 * connection. Connections are therefore handled one after another, and a delayed or paused answer
 * holds up those queued behind it. The test thread steers the server through its setters and reads
 * back the recorded requests; a mutex and a few atomics guard what both threads touch. An answer
 * is picked only once its request has been read, so it must be set before the client sends.
 */
#pragma once

// A loopback HTTPS server for tests of the HTTP client and its callers (diagnostics upload,
// update checks). At construction it makes a CA and a server certificate (for 127.0.0.1 and
// localhost) with OpenSSL, writes the CA to a PEM file the client can trust, and answers each
// request on 127.0.0.1 with the next scripted answer (or the default answer once the script is
// used up). Header only; the test program links OpenSSL::SSL and OpenSSL::Crypto.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace qelvo_test {

// The fields combine in a fixed order: the delay comes first, then close_without_answer ends the
// exchange, then generated_body_size takes precedence over body and ignores the pause.
struct ScriptedHttpAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;  // wait this long after reading the request before answering
  bool close_without_answer = false;
  bool omit_content_length = false;  // the body ends when the connection closes
  std::size_t pause_after_bytes = 0;  // with pause_ms: stop sending after this many body bytes
  int pause_ms = 0;
  // Instead of `body`: this many bytes of a repeating pattern, sent in 64 KiB pieces without
  // ever holding the whole body (benchmarks of large downloads).
  std::uint64_t generated_body_size = 0;
};

// One request as handle() read it. The head stops before the blank line, and the body is cut to
// the Content-Length, so it is empty when the client sent no such header.
struct ReceivedHttpRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers as received
  std::string body;
};

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() : dir_("qelvo_https") {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    make_certificates();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so test programs running side by side do not
    // collide; getsockname() below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the certificates, the listening socket and the port are ready and every
    // member is constructed, since serve() uses them without further checks. The socket already
    // listens, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the thread must have ended before the socket it polls and the TLS context
  // it makes connections from are released.
  ~LoopbackHttpsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  // The serving thread holds `this`, so the object must stay where it was built.
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string localhost_origin() const { return "https://localhost:" + std::to_string(port_); }
  // PEM file with the CA that signed the server certificate.
  std::string ca_file() const { return ca_file_; }

  // Replaces whatever is left of an earlier script. Scripted answers go before the responder and
  // the default answer, one for each request.
  void script(std::vector<ScriptedHttpAnswer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(answers.begin(), answers.end());
  }
  void set_default_answer(ScriptedHttpAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_answer_ = std::move(answer);
  }
  // Answers made from the request (a signed answer bound to the request's nonce); used once the
  // script is used up, instead of the default answer.
  void set_responder(std::function<ScriptedHttpAnswer(const ReceivedHttpRequest&)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
  }
  // Accept connections but never start TLS: a peer that is "there" but never answers.
  void set_silent(bool silent) { silent_ = silent; }
  // Connections taken while silent (each one is a client waiting for its time-out).
  std::size_t silent_connection_count() const { return silent_connections_.load(); }

  // Returns a copy made under the lock, so a test can walk through it while the server goes on
  // recording.
  std::vector<ReceivedHttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

 private:
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

  static void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No configuration database is attached, so each value must be complete in itself and cannot
    // refer to a section of a config file.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension failed");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext() stored its own copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }

  // Makes a certificate valid from an hour ago until a day from now. Without an issuer it signs
  // itself with its own key, which is how the CA is made; the server certificate passes the CA and
  // its key.
  static CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer,
                           EVP_PKEY* issuer_key, long serial, bool ca) {
    CertPtr cert(X509_new(), X509_free);
    // The field counts from zero: 2 means X.509 version 3, the version that may carry the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject key identifier is a hash of the public key, so the key must be set by now. It
    // also has to precede the next line, which takes the signer's identifier: for the self-signed
    // CA the signer is this same certificate.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      // Clients match the host they connect to against these names, so both origin() and
      // localhost_origin() pass verification.
      add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signed last, because the signature covers every field and extension set above.
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
      throw std::runtime_error("certificate signing failed");
    }
    return cert;
  }

  void make_certificates() {
    KeyPtr ca_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr server_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!ca_key || !server_key) throw std::runtime_error("key generation failed");
    CertPtr ca = make_cert(ca_key.get(), "qelvo test CA", nullptr, nullptr, 1, true);
    CertPtr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
    ca_file_ = dir_.file("ca.pem");
    FILE* f = std::fopen(ca_file_.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write the CA file");
    PEM_write_X509(f, ca.get());
    std::fclose(f);
    // The context keeps its own references to the certificate and key, so the local pointers may
    // free theirs on return. The CA key is not kept.
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, server_key.get()) != 1) {
      throw std::runtime_error("server TLS context failed");
    }
  }

  ScriptedHttpAnswer next_answer(const ReceivedHttpRequest& request) {
    std::function<ScriptedHttpAnswer(const ReceivedHttpRequest&)> responder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (script_.empty() && !responder_) return default_answer_;
      if (script_.empty()) responder = responder_;
    }
    // Called without the lock, so a responder may itself call requests() or script(), which take
    // the same non-recursive mutex.
    if (responder) return responder(request);
    std::lock_guard<std::mutex> lock(mutex_);
    ScriptedHttpAnswer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }

  // Sleeps in small steps so that the destructor never waits long.
  bool wait_ms(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
  }

  void serve() {
    std::vector<int> silent_fds;
    while (!stop_) {
      pollfd pfd{listen_fd_, POLLIN, 0};
      // Waits at most 50 ms at a time, so an idle server soon notices stop_.
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (silent_) {
        // Kept open until the server stops; closing it here would show the client a hang-up
        // instead of a peer that says nothing. Such connections never appear in requests().
        silent_fds.push_back(fd);
        ++silent_connections_;
        continue;
      }
      handle(fd);
      ::close(fd);
    }
    for (int fd : silent_fds) ::close(fd);
  }

  void handle(int fd) {
    // Bounds each blocking read or write on the socket to 5 s, the handshake included, so a
    // stalled client cannot hold the only serving thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
    ReceivedHttpRequest request;
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t content_length = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          request.head = data.substr(0, head_end);
          content_length = header_length(request.head);
        }
      }
      // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a Content-Length of 20,
      // reading goes on until 124 bytes are in, however they were split between reads.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length) break;
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // A hang-up or time-out ends the reading. If the head was complete, the request is still
      // recorded and answered with the part of the body that came.
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (head_end == std::string::npos) {
      SSL_free(ssl);
      return;
    }
    request.body = data.substr(head_end + 4, content_length);
    // For "POST /up HTTP/1.1" the spaces are at 4 and 8, so the method is the first 4 characters
    // and the target the 3 from position 5, "/up".
    const std::size_t sp1 = request.head.find(' ');
    const std::size_t sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is chosen, so a test sees the request even while its answer is
      // delayed or when none is sent.
      requests_.push_back(request);
    }
    const ScriptedHttpAnswer answer = next_answer(request);
    if (answer.delay_ms > 0 && !wait_ms(answer.delay_ms)) {
      SSL_free(ssl);
      return;
    }
    if (!answer.close_without_answer) {
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
      const std::uint64_t body_size =
          answer.generated_body_size > 0 ? answer.generated_body_size : answer.body.size();
      if (!answer.omit_content_length) head += "Content-Length: " + std::to_string(body_size) + "\r\n";
      head += "Connection: close\r\n";
      for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
      head += "\r\n";
      if (answer.generated_body_size > 0) {
        bool sent_ok = send_all(ssl, head);
        std::string piece(65536, '\0');
        // The pattern repeats every 256 bytes, which divides the piece size, so it runs on
        // unbroken from piece to piece. A body of 100000 bytes goes out as 65536 and then 34464.
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + 7);
        for (std::uint64_t left = body_size; sent_ok && left > 0;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
          sent_ok = send_all(ssl, piece.substr(0, n));
          left -= n;
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        return;
      }
      // With the body "abcdef", pause_after_bytes 2 and a pause_ms, the head and "ab" go out, then
      // "cdef" after the wait. A value of 0 pauses right after the head; one at or past the body's
      // end means no pause.
      const bool pause = answer.pause_ms > 0 && answer.pause_after_bytes < answer.body.size();
      const std::size_t first = pause ? answer.pause_after_bytes : answer.body.size();
      bool sent_ok = send_all(ssl, head + answer.body.substr(0, first));
      if (sent_ok && pause) sent_ok = wait_ms(answer.pause_ms) && send_all(ssl, answer.body.substr(first));
      // Sends TLS's closing alert, which lets a client tell a finished body from a cut connection
      // when there is no Content-Length. With close_without_answer this is skipped and the
      // connection just ends.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  // SSL_write() may fail when the client hangs up or the socket times out; false then tells
  // handle() to send nothing more.
  static bool send_all(SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Header names are case-insensitive, so each line is lowered before the comparison. The search
  // starts after the first line break, which skips the request line. "Content-Length: 42" leaves "
  // 42" after its 15-character name and colon, and stoul() skips the space. Without the header the
  // result is 0.
  static std::size_t header_length(const std::string& head) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      std::string line = head.substr(at, head.find("\r\n", at) - at);
      for (char& c : line) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (line.rfind("content-length:", 0) == 0) return std::stoul(line.substr(15));
    }
    return 0;
  }

  TempDir dir_;
  std::string ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<std::size_t> silent_connections_{0};
  std::thread thread_;
  // Guards the script, the default answer, the responder and the recorded requests. The members
  // above it are atomics or are set before the thread starts.
  mutable std::mutex mutex_;
  std::deque<ScriptedHttpAnswer> script_;
  ScriptedHttpAnswer default_answer_;
  std::function<ScriptedHttpAnswer(const ReceivedHttpRequest&)> responder_;
  std::vector<ReceivedHttpRequest> requests_;
};

}  // namespace qelvo_test
