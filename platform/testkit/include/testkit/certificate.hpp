// Self-signed certificates for the loopback TLS servers of tests and benchmarks.
//
// Header-only over OpenSSL 3: a program that includes it links OpenSSL::Crypto. Any thread.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// A certificate and its private key, PEM and DER.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> cert_der;
  std::vector<std::uint8_t> key_der;

  // Writes cert.pem, key.pem, cert.der and key.der into `dir`, creating it.
  void write_to(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    const auto put = [&](const char* file, const void* data, std::size_t size) {
      std::ofstream(dir / file, std::ios::binary)
          .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    put("cert.pem", cert_pem.data(), cert_pem.size());
    put("key.pem", key_pem.data(), key_pem.size());
    put("cert.der", cert_der.data(), cert_der.size());
    put("key.der", key_der.data(), key_der.size());
  }
};

namespace detail {

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The DER form that `encode` (i2d_X509, i2d_PrivateKey) writes of `object`.
template <class T, class Encode>
std::vector<std::uint8_t> der_bytes(T* object, Encode encode) {
  unsigned char* buffer = nullptr;
  const int len = encode(object, &buffer);
  if (len <= 0) throw std::runtime_error("test certificate: no DER form");
  std::vector<std::uint8_t> out(buffer, buffer + len);
  OPENSSL_free(buffer);
  return out;
}

template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

}  // namespace detail

// A self-signed P-256 certificate named `common_name`, valid from an hour ago for two hours, a
// CA for itself (so a client can trust it as its own anchor), for the subject alternative name
// `san` ("IP:127.0.0.1", "DNS:localhost", "DNS:localhost,IP:127.0.0.1"). Throws std::runtime_error when OpenSSL fails,
// so that the test that asked for it fails.
inline TestCertificate make_self_signed_certificate(const std::string& common_name,
                                                    const std::string& san = "IP:127.0.0.1") {
  const std::unique_ptr<EVP_PKEY, detail::OpenSslFree<EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
  const std::unique_ptr<X509, detail::OpenSslFree<X509_free>> x(X509_new());
  if (!key || !x) throw std::runtime_error("test certificate: no key");
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("test certificate: bad extension " + value);
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("test certificate: not signed");
  const std::unique_ptr<BIO, detail::OpenSslFree<BIO_free>> cert_bio(BIO_new(BIO_s_mem()));
  const std::unique_ptr<BIO, detail::OpenSslFree<BIO_free>> key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), x.get());
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return TestCertificate{
      detail::bio_text(cert_bio.get()), detail::bio_text(key_bio.get()),
      detail::der_bytes(x.get(), [](X509* c, unsigned char** out) { return i2d_X509(c, out); }),
      detail::der_bytes(key.get(), [](EVP_PKEY* k, unsigned char** out) { return i2d_PrivateKey(k, out); })};
}

}  // namespace testkit
