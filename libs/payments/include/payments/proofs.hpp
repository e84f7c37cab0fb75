// The payment proof: the booked service, the transaction that paid for it and the payer's
// signature over both. Its bytes (`to_bytes`) are what a booking answers and what the scheduling
// requests carry to the nodes, as an opaque byte string.
//
// Byte form: the fixed-width binary encoding (lengths and integers 8 bytes little-endian, no names
// or header): service_id, transaction_hash, then the signature's r and s as "0x" texts without
// leading zeros ("0x0" for zero) and v as 8 bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "eth/wallet.hpp"
#include "serde/error.hpp"

namespace payments {

// The signature record of a proof: "Signature" with fields r, s, v (27 or 28).
struct ProofSignature {
  eth::U256 r = 0;
  eth::U256 s = 0;
  std::uint64_t v = 0;

  static ProofSignature from(const eth::Signature& sig) { return {sig.r, sig.s, sig.v}; }
  eth::Signature to_signature() const { return eth::Signature{r, s, v}; }

  template <class W>
  void serde_write(W& w) const {
    w.write(eth::to_quantity(r));
    w.write(eth::to_quantity(s));
    w.write(v);
  }
  template <class R>
  void serde_read(R& rd) {
    std::string rt, st;
    rd.read(rt);
    rd.read(st);
    rd.read(v);
    if (!rd.ok()) return;
    auto pr = parse_component(rt);
    auto ps = parse_component(st);
    if (!pr || !ps) return rd.fail(serde::Error::invalid_value("a signature component", "a 0x-prefixed quantity"));
    r = *pr;
    s = *ps;
  }
  friend bool operator==(const ProofSignature&, const ProofSignature&) = default;

 private:
  static std::optional<eth::U256> parse_component(const std::string& text);
};

// "BasicProof" with fields service_id, transaction_hash, signature.
struct BasicProof {
  std::string service_id;        // decimal
  std::string transaction_hash;  // 64 lower-case hexadecimal digits, no "0x"
  ProofSignature signature;

  template <class Ar>
  void fields(Ar& ar) {
    ar(service_id, transaction_hash, signature);
  }

  // The proof message the signature signs: service_id + "-" + transaction_hash.
  std::string message() const { return service_id + "-" + transaction_hash; }

  std::expected<std::vector<std::uint8_t>, serde::Error> to_bytes() const;
  // Reads proof bytes from outside (hostile input: bounded by the bytes given; trailing bytes
  // are refused).
  static std::expected<BasicProof, serde::Error> from_bytes(std::span<const std::uint8_t> bytes);
  friend bool operator==(const BasicProof&, const BasicProof&) = default;
};

}  // namespace payments
