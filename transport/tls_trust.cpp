#include "transport/tls_trust.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>
#include <string_view>

#include "core/panic.h"

namespace keldo::transport {
namespace {

constexpr const char* web_roots[] = {
#include "web_roots.inc"
};

#ifdef KELDO_WITH_TEST_ROOT
constexpr const char* test_roots[] = {
#include "test_root.inc"
};
#endif

void add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (cert != nullptr) X509_STORE_add_cert(store, cert);
  X509_free(cert);
  BIO_free(bio);
}

std::shared_ptr<boost::asio::ssl::context> build_context() {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->set_verify_mode(ssl::verify_peer);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
  for (const char* pem : web_roots) add_pem(store, pem);
#ifdef KELDO_WITH_TEST_ROOT
  for (const char* pem : test_roots) add_pem(store, pem);
#endif
  return ctx;
}
}  // namespace

std::shared_ptr<boost::asio::ssl::context> make_client_tls_context() {
  // Built once: parsing the roots is the costly part, and an SSL_CTX serves many connections across threads.
  // Never destroyed: it is first built on a worker, after the runtime registered its exit handler, so a
  // destructor would run before that handler and free the context under a handshake.
  static const auto* const context = new std::shared_ptr<boost::asio::ssl::context>(build_context());
  return *context;
}

}  // namespace keldo::transport
