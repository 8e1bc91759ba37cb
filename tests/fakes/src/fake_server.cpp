/*
 * Runs an HTTP or HTTPS server on a free loopback port, so that tests can register handlers and
 * look at the requests that came in. The constructor binds the port and then starts a thread that
 * listens; dispatch records a request, picks a handler under mu_ and calls it with the lock
 * released. A handler may block in hang until release is called, and stop does that first so that
 * the thread can be joined. TLS servers write a shared self-signed pair into a directory of their
 * own, which the destructor removes once the thread has ended.
 */
#include "zelvaro/testing/fake_server.h"

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#include <cstdio>
#include <random>
#include <stdexcept>

#include "zelvaro/fs/fs.h"

namespace zv::testing {
namespace {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
std::filesystem::path fresh_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("zv-fake-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// The certificate is passed as both issuer and subject because it signs itself. The value "hash"
// is worked out from the subject's public key, so the key must be set before this is called.
// X509_add_ext stores a copy, which is why the extension is freed here.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct LocalhostPem {
  std::string cert, key;
};

// Making a 2048-bit key takes a good part of a second, so a test process makes one certificate and key the
// first time a TLS server needs them, and every TLS server of the process serves the same pair from files of
// its own.
const LocalhostPem& localhost_pem() {
  // Concurrent first calls wait for one initialisation. If it throws, the static stays unset and
  // the next call tries again.
  static const LocalhostPem pem = [] {
    const auto dir = fresh_dir();
    make_localhost_certificate(dir / "cert.pem", dir / "key.pem");
    LocalhostPem made{zv::fs::read_file(dir / "cert.pem"), zv::fs::read_file(dir / "key.pem")};
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Tested after the directory is removed, so an empty read does not leave it behind.
    if (made.cert.empty() || made.key.empty()) throw std::runtime_error("fake server: no certificate");
    return made;
  }();
  return pem;
}
#endif

}  // namespace

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
void make_localhost_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  if (!pkey) throw std::runtime_error("key generation failed");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  // Valid from an hour before now until 24 hours after now, both in seconds relative to the
  // current time.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, pkey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-signed; with CA:TRUE below, a client can
  // load it as its own trust root.
  X509_set_issuer_name(cert, name);
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign");
  // A client that connects to an IP address matches it against this entry, so it has to be the
  // address that url() gives out.
  add_ext(cert, NID_subject_alt_name, "IP:127.0.0.1");
  add_ext(cert, NID_subject_key_identifier, "hash");
  // The signature covers the fields and extensions, so signing comes after the last change to
  // them.
  X509_sign(cert, pkey, EVP_sha256());
  FILE* f = std::fopen(cert_file.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_file.c_str(), "wb");
  // No cipher and no passphrase: the key is written in plain PEM, so the server can load it
  // without a prompt.
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(pkey);
}
#endif

FakeServer::FakeServer(bool tls) : tls_(tls) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  // No TLS server in this build: nothing listens, and the tests that need one skip (ZV_REQUIRE_FAKE_TLS).
  if (tls) return;
#else
  if (tls) {
    dir_ = fresh_dir();
    cert_file_ = dir_ / "cert.pem";
    key_file_ = dir_ / "key.pem";
    zv::fs::write_file(cert_file_, localhost_pem().cert);
    zv::fs::write_file(key_file_, localhost_pem().key);
    server_ = std::make_unique<httplib::SSLServer>(cert_file_.c_str(), key_file_.c_str());
  } else
#endif
  { server_ = std::make_unique<httplib::Server>(); }
  // One request per connection, so an idle client connection does not hold a worker while the
  // server is stopping.
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  // The handler and the listening thread both keep this pointer, so the object must stay where it
  // is until stop has joined the thread.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
  server_->Delete(".*", h);
  // Binding happens here and not on the thread, so the port is known, and a failure can be thrown,
  // before the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Up to 500 sleeps of 2 ms, about a second; after that the constructor returns even if the
  // server does not yet report that it runs.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeServer::~FakeServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// The order matters: a handler still waiting in hang would keep the server busy and hold up the
// join. A second call, such as the destructor's after a test's own, finds no thread left to join.
void FakeServer::stop() {
  release();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// The key is method, space, path, as in "GET /a". Registering the same key again replaces the
// handler, also while the server runs.
void FakeServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[method + " " + path] = std::move(handler);
}

void FakeServer::route_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(mu_);
  prefix_routes_[method + " " + prefix] = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Compares the path without its query: "/a?x=1" and "/a?x=2" both count for "/a".
std::size_t FakeServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

// Returns on release or after the limit, whichever is first, and at once if release came earlier.
// The wait gives up mu_, so other requests are still recorded meanwhile.
void FakeServer::hang(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  released_cv_.wait_for(lock, limit, [this] { return released_; });
}

void FakeServer::release() {
  {
    // The flag changes under the lock so that a waiter cannot miss the wake-up between testing it
    // and going to sleep.
    std::lock_guard lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  // "/a?x=1" gives "/a"; without a '?' find returns npos and the whole target is kept.
  rec.path = req.target.substr(0, req.target.find('?'));
  rec.body = req.body;
  for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
  // Copied out so that it runs without mu_: a handler that calls hang or requests would otherwise
  // lock the mutex twice.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the lookup, so requests answered with 404 are counted too.
    requests_.push_back(rec);
    auto it = routes_.find(rec.method + " " + rec.path);
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      const std::string key = rec.method + " " + rec.path;
      // Reached only without an exact route. The method is part of the prefix, so "GET /files/"
      // matches "GET /files/a" but no POST; the first match in the container's order wins, not the
      // longest.
      for (const auto& [prefix, h] : prefix_routes_) {
        if (key.starts_with(prefix)) {
          handler = h;
          break;
        }
      }
    }
  }
  if (!handler) {
    res.status = 404;
    res.set_content("{\"detail\": \"not found\"}", "application/json");
    return;
  }
  handler(req, res);
}

}  // namespace zv::testing
