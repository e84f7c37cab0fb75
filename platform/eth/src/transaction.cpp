/*
 * Builds the bytes of Ethereum transactions, both legacy and EIP-1559, for signing and for
 * sending. For each kind, sign hashes encode_unsigned, has the wallet sign the hash and passes the
 * result to encode_signed. Both encodings write their shared fields through the same put_common
 * function, because any difference between them would make the signature recover to another
 * address.
 */
#include "eth/transaction.hpp"

#include <fmt/format.h>

#include "eth/keccak.hpp"
#include "eth/rlp.hpp"

namespace eth {

namespace {

// The field order is fixed by EIP-1559 and is part of what gets signed, so it must not change.
void put_common_1559(rlp::ListBuilder& b, const Eip1559Transaction& tx) {
  b.uint(tx.chain_id).uint(tx.nonce).uint(tx.max_priority_fee_per_gas).uint(tx.max_fee_per_gas).uint(tx.gas_limit);
  if (tx.to) {
    b.bytes(tx.to->span());
  } else {
    // A contract creation has no recipient, but its place is still filled, with an empty string.
    b.bytes({});
  }
  b.uint(tx.value).bytes(tx.data);
  rlp::ListBuilder list;
  for (const auto& item : tx.access_list) {
    rlp::ListBuilder keys;
    // Keys are written as byte strings and not as integers, so leading zero bytes are kept.
    for (const auto& k : item.storage_keys) keys.bytes(k);
    list.raw(rlp::ListBuilder().bytes(item.address.span()).raw(keys.finish()).finish());
  }
  // The list is already encoded, so it goes in raw; bytes() would wrap it as a string. An empty
  // access list still appears, as 0xc0.
  b.raw(list.finish());
}

void put_common_legacy(rlp::ListBuilder& b, const LegacyTransaction& tx) {
  b.uint(tx.nonce).uint(tx.gas_price).uint(tx.gas_limit);
  if (tx.to) {
    b.bytes(tx.to->span());
  } else {
    b.bytes({});
  }
  b.uint(tx.value).bytes(tx.data);
}

// The type byte stands in front of the RLP list and not inside it, and it is covered by the hash.
Bytes typed(std::uint8_t type, const Bytes& payload) {
  Bytes out;
  out.reserve(payload.size() + 1);
  out.push_back(type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

Bytes Eip1559Transaction::encode_unsigned() const {
  rlp::ListBuilder b;
  put_common_1559(b, *this);
  return typed(0x02, b.finish());
}

H256 Eip1559Transaction::signing_hash() const { return keccak256(encode_unsigned()); }

std::expected<Bytes, SignError> Eip1559Transaction::encode_signed(const Signature& signature) const {
  const auto parity = signature.recovery_id();
  if (!parity) return std::unexpected(SignError("recovery value must be 0, 1, 27 or 28"));
  rlp::ListBuilder b;
  put_common_1559(b, *this);
  b.uint(static_cast<std::uint64_t>(*parity)).uint(signature.r).uint(signature.s);
  return typed(0x02, b.finish());
}

std::expected<Bytes, SignError> Eip1559Transaction::sign(const Wallet& wallet) const {
  auto sig = wallet.sign_hash(signing_hash());
  if (!sig) return std::unexpected(sig.error());
  return encode_signed(*sig);
}

Bytes LegacyTransaction::encode_unsigned() const {
  rlp::ListBuilder b;
  put_common_legacy(b, *this);
  // With a chain id, EIP-155 adds the id and two zeros to the signed fields, which ties the
  // signature to that chain. Without one, only the six common fields are signed.
  if (chain_id) b.uint(*chain_id).uint(0).uint(0);
  return b.finish();
}

H256 LegacyTransaction::signing_hash() const { return keccak256(encode_unsigned()); }

std::expected<Bytes, SignError> LegacyTransaction::encode_signed(const Signature& signature) const {
  const auto parity = signature.recovery_id();
  if (!parity) return std::unexpected(SignError("recovery value must be 0, 1, 27 or 28"));
  // Chain 1 with parity 0 gives 37 and with parity 1 gives 38; without a chain id, v is 27 or 28.
  // Widening to U256 first keeps a large chain id from overflowing when doubled.
  const U256 v = chain_id ? U256(*chain_id) * 2 + 35 + *parity : U256(27 + *parity);
  rlp::ListBuilder b;
  put_common_legacy(b, *this);
  b.uint(v).uint(signature.r).uint(signature.s);
  return b.finish();
}

std::expected<Bytes, SignError> LegacyTransaction::sign(const Wallet& wallet) const {
  auto sig = wallet.sign_hash(signing_hash());
  if (!sig) return std::unexpected(sig.error());
  return encode_signed(*sig);
}

H256 transaction_hash(std::span<const std::uint8_t> raw) { return keccak256(raw); }

// Amounts are shown as hexadecimal quantities here, while TransactionInfo::debug shows them in
// decimal.
std::string TransactionRequest::debug() const {
  auto opt_u = [](const auto& o) { return o ? fmt::format("{}", *o) : std::string("None"); };
  auto opt_q = [](const std::optional<U256>& o) { return o ? to_quantity(*o) : std::string("None"); };
  auto opt_a = [](const std::optional<Address>& o) { return o ? o->to_hex() : std::string("None"); };
  return fmt::format(
      "TransactionRequest {{ from: {}, to: {}, nonce: {}, gas: {}, max_fee_per_gas: {}, max_priority_fee_per_gas: "
      "{}, gas_price: {}, value: {}, data: {}, chain_id: {}, type: {} }}",
      opt_a(from), opt_a(to), opt_u(nonce), opt_u(gas), opt_q(max_fee_per_gas), opt_q(max_priority_fee_per_gas),
      opt_q(gas_price), opt_q(value), to_hex_prefixed(data), opt_u(chain_id), opt_u(type));
}

}  // namespace eth
