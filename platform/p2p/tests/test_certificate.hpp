// A self-signed TLS certificate made at test time (P-256 key, valid for an hour, naming localhost and
// 127.0.0.1), in the DER form the WebSocket transport reads and the PEM form other tools read.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace p2p::test {

// Builds a throwaway key and certificate with OpenSSL and holds them as plain bytes and text, so
// no OpenSSL object outlives the making. make_test_certificate fills in the certificate's fields,
// signs it with its own key and encodes both objects twice; write_to then puts the four results on
// disk for code that loads its TLS settings from files.
struct TestCertificate {
  std::vector<std::uint8_t> key_der, cert_der;
  std::string key_pem, cert_pem;

  // Writes key.der, cert.der, key.pem and cert.pem into `dir`.
  void write_to(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    auto put = [&](const char* name, const void* data, std::size_t size) {
      // The temporary stream closes at the end of this statement, so the file is flushed before
      // the next one is written.
      std::ofstream(dir / name, std::ios::binary)
          .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    put("key.der", key_der.data(), key_der.size());
    put("cert.der", cert_der.data(), cert_der.size());
    put("key.pem", key_pem.data(), key_pem.size());
    put("cert.pem", cert_pem.data(), cert_pem.size());
  }
};

inline std::optional<TestCertificate> make_test_certificate(const std::string& common_name = "localhost") {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return std::nullopt;
  // Version numbers count from zero: 2 means X.509 v3, the version that allows the extensions
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets are seconds from now; starting a minute back keeps a slightly slow clock from finding
  // the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Issuer equal to subject is what makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string san = "DNS:" + common_name + ",IP:127.0.0.1";
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, san.c_str()}, std::pair{NID_basic_constraints, "CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return std::nullopt;
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return std::nullopt;

  TestCertificate out;
  auto der = [](auto* object, auto encode) {
    // A null pointer makes the i2d functions allocate the buffer, hence the OPENSSL_free; a failed
    // encoding yields an empty vector.
    unsigned char* buf = nullptr;
    const int n = encode(object, &buf);
    std::vector<std::uint8_t> v;
    if (n > 0) v.assign(buf, buf + n);
    OPENSSL_free(buf);
    return v;
  };
  out.key_der = der(key.get(), [](EVP_PKEY* k, unsigned char** b) { return i2d_PrivateKey(k, b); });
  out.cert_der = der(cert.get(), [](X509* c, unsigned char** b) { return i2d_X509(c, b); });
  auto pem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, so it is copied out before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(n));
  };
  out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
  if (out.key_der.empty() || out.cert_der.empty()) return std::nullopt;
  return out;
}

}  // namespace p2p::test
