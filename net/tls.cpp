#include "net/tls.h"

#include "common/i18n.h"
#include "common/psa.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qvn::net::tls {

struct Session {
  int fd = -1;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  bool closed = false;
  Limits limits;
};

namespace {

constexpr const char* kBundles[] = {"/etc/ssl/certs/ca-certificates.crt",
                                    "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"};

std::once_flag g_ca_once;
mbedtls_x509_crt g_ca;
bool g_ca_loaded = false;
std::string g_ca_path;

std::string err_str(int code) {
  char text[160] = {};
  mbedtls_strerror(code, text, sizeof text);
  char num[24];
  std::snprintf(num, sizeof num, " (-0x%04x)", static_cast<unsigned>(-code));
  return std::string(text) + num;
}

bool chain_has_certificate(const mbedtls_x509_crt& chain) {
  for (const mbedtls_x509_crt* c = &chain; c != nullptr; c = c->next)
    if (c->raw.len > 0) return true;
  return false;
}

// What the sessions take from the environment, read once: the launcher reads it at start-up,
// before any job thread runs (a library user on its first handshake).
struct Environment {
  std::string cert_file;  // SSL_CERT_FILE when set and not empty
  bool insecure = false;  // QVN_LOBBY_TLS_INSECURE=1...: a loopback lobby's certificate is not checked
};

const Environment& environment() {
  static const Environment env = [] {
    Environment e;
    if (const char* v = std::getenv("SSL_CERT_FILE"); v != nullptr) e.cert_file = v;
    const char* insecure = std::getenv("QVN_LOBBY_TLS_INSECURE");
    e.insecure = insecure != nullptr && insecure[0] == '1';
    return e;
  }();
  return env;
}

void load_ca_chain() {
  mbedtls_x509_crt_init(&g_ca);
  std::string candidates[4];
  int n = 0;
  if (!environment().cert_file.empty()) candidates[n++] = environment().cert_file;
  for (const char* path : kBundles) candidates[n++] = path;
  for (int i = 0; i < n; ++i) {
    if (access(candidates[i].c_str(), R_OK) != 0) continue;
    // A positive result counts certificates the parser skipped: the rest are usable.
    if (mbedtls_x509_crt_parse_file(&g_ca, candidates[i].c_str()) < 0) continue;
    if (!chain_has_certificate(g_ca)) continue;
    g_ca_loaded = true;
    g_ca_path = candidates[i];
    return;
  }
}

bool ca_chain() {
  std::call_once(g_ca_once, load_ca_chain);
  return g_ca_loaded;
}

int psa_rng(void*, unsigned char* out, std::size_t len) {
  return psa_generate_random(out, len) == PSA_SUCCESS ? 0 : MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

// How long the next wait for the socket may take within the session's limits, in ms (-1: no
// limit); 0 once the deadline has passed.
int wait_within(const Limits& limits) {
  const auto now = Clock::now();
  if (limits.deadline.expired(now)) return 0;
  int wait = limits.wait_ms > 0 ? limits.wait_ms : -1;
  if (!limits.deadline.never()) {
    const int left = limits.deadline.left_ms(now);
    wait = wait < 0 ? left : std::min(wait, left);
  }
  return std::min(wait, 1 << 30);
}

// Writes what the socket takes without blocking; while the peer's window is full, waits for
// room within the session's limits, as reads do. A peer that never reads, or takes a few bytes
// now and then, holds a write no longer than the deadline (the close-notify's too).
int bio_send(void* ctx, const unsigned char* buf, std::size_t len) {
  auto* s = static_cast<Session*>(ctx);
  for (;;) {
    ssize_t n = ::send(s->fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return MBEDTLS_ERR_NET_SEND_FAILED;
    const int wait = wait_within(s->limits);
    if (wait == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    pollfd p{s->fd, POLLOUT, 0};
    int r = ::poll(&p, 1, wait);
    if (r == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (r < 0 && errno != EINTR) return MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

// Waits for the socket within the session's limits (Mbed TLS's own read time-out is not used:
// the limits say how long), then reads once.
int bio_recv_timeout(void* ctx, unsigned char* buf, std::size_t len, std::uint32_t) {
  auto* s = static_cast<Session*>(ctx);
  const int wait = wait_within(s->limits);
  if (wait == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
  pollfd p{s->fd, POLLIN, 0};
  int r = ::poll(&p, 1, wait);
  if (r < 0) return errno == EINTR ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
  if (r == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
  ssize_t n = ::recv(s->fd, buf, len, 0);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  return errno == EAGAIN || errno == EWOULDBLOCK ? MBEDTLS_ERR_SSL_TIMEOUT : MBEDTLS_ERR_NET_RECV_FAILED;
}

int socket_receive_timeout_ms(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return 0;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

bool insecure_allowed(const std::string& host) {
  return environment().insecure && (host == "127.0.0.1" || host == "localhost");
}

void free_session(Session* s) {
  mbedtls_ssl_free(&s->ssl);
  mbedtls_ssl_config_free(&s->conf);
  delete s;
}

}  // namespace

Result<Session*> handshake(int fd, const std::string& host) {
  Limits limits;
  limits.wait_ms = socket_receive_timeout_ms(fd);
  return handshake(fd, host, limits);
}

void set_limits(Session* s, const Limits& limits) { s->limits = limits; }

Result<Session*> handshake(int fd, const std::string& host, const Limits& limits) {
  if (const std::int32_t status = start_psa_crypto(); status != PSA_SUCCESS) {
    return Failure{tr_text("TLS: psa_crypto_init failed (%d)", static_cast<int>(status))};
  }
  auto* s = new Session;
  s->fd = fd;
  s->limits = limits;
  mbedtls_ssl_config_init(&s->conf);
  mbedtls_ssl_init(&s->ssl);

  bool verify = !insecure_allowed(host);
  if (verify && !ca_chain()) {
    free_session(s);
    return Failure{tr_text("TLS: no system CA bundle (tried /etc/ssl/certs/ca-certificates.crt, "
                           "/etc/pki/tls/certs/ca-bundle.crt, /etc/ssl/cert.pem; $SSL_CERT_FILE overrides)")};
  }

  int rc = mbedtls_ssl_config_defaults(&s->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc == 0) {
    mbedtls_ssl_conf_min_tls_version(&s->conf, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_max_tls_version(&s->conf, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_authmode(&s->conf, verify ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
    if (verify) mbedtls_ssl_conf_ca_chain(&s->conf, &g_ca, nullptr);
    mbedtls_ssl_conf_rng(&s->conf, psa_rng, nullptr);
    rc = mbedtls_ssl_setup(&s->ssl, &s->conf);
  }
  if (rc == 0) rc = mbedtls_ssl_set_hostname(&s->ssl, host.c_str());
  if (rc != 0) {
    free_session(s);
    // TRANSLATORS: %s is Mbed TLS's error text with its code.
    return Failure{tr_text("TLS: setup %s", err_str(rc))};
  }
  mbedtls_ssl_set_bio(&s->ssl, s, bio_send, nullptr, bio_recv_timeout);

  do {
    rc = mbedtls_ssl_handshake(&s->ssl);
  } while (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE);
  if (rc == 0) return s;

  // TRANSLATORS: the server's host, then Mbed TLS's error text with its code.
  Text err = tr_text("TLS: handshake with %s failed: %s", host, err_str(rc));
  if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
    char report[256] = {};
    mbedtls_x509_crt_verify_info(report, sizeof report, "", mbedtls_ssl_get_verify_result(&s->ssl));
    std::string r(report);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    err = Text::layout("%s [%s]", err, r);
  }
  free_session(s);
  return Failure{err};
}

bool send_all(Session* s, const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    int n = mbedtls_ssl_write(&s->ssl, p, len);
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

int recv(Session* s, void* buf, std::size_t cap) {
  if (s->closed) return 0;
  int n;
  do {
    n = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char*>(buf), cap);
  } while (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE);
  if (n > 0) return n;
  // The peer's end: its close-notify, or its orderly end of the TCP stream. A reset or a
  // time-out is no end but a failure, so that a cut body never passes for a whole one.
  if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || n == MBEDTLS_ERR_SSL_CONN_EOF) {
    s->closed = true;
    return 0;
  }
  if (n == MBEDTLS_ERR_SSL_TIMEOUT) return kTimedOut;
  if (n == MBEDTLS_ERR_NET_RECV_FAILED) return -1;  // a reset or another socket failure
  std::fprintf(stderr, "TLS decrypt failed: %s\n", err_str(n).c_str());
  return -1;
}

bool pending(const Session* s) {
  return s->closed || mbedtls_ssl_get_bytes_avail(&s->ssl) > 0;
}

void close(Session* s) {
  if (s == nullptr) return;
  if (!s->closed) mbedtls_ssl_close_notify(&s->ssl);
  free_session(s);
}

void read_environment() { (void)environment(); }

std::string ca_bundle_path() {
  ca_chain();
  return g_ca_path;
}

}  // namespace qvn::net::tls
