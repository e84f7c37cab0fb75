// The binding of the payments contract: its ABI description (functions, events, custom errors),
// the bookService call the payer sends and the ServiceBooked event it reads.
//
// The description is written here, fixed at build time; it is built once per process (thread-safe
// one-time initialisation) and every handle holds its own copy. A handle is made on the thread
// that builds the payer and afterwards used from one thread at a time (the payer's worker).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "eth/abi/description.hpp"
#include "eth/contract.hpp"
#include "eth/u256.hpp"

namespace payments {

// One element of bookService's `amounts` (Solidity `BlindingFactorsLib.Amount`): (bytes32, uint256).
struct Amount {
  eth::H256 element_name{};  // Keccak-256 of the kind's contract name
  eth::U256 count = 0;
  friend bool operator==(const Amount&, const Amount&) = default;
};

// One element of ServiceBooked's `offsets`: (bytes32, uint256, uint256).
struct ElementOffset {
  eth::H256 element_name{};
  eth::U256 start_offset = 0;
  eth::U256 end_offset = 0;
  friend bool operator==(const ElementOffset&, const ElementOffset&) = default;
};

// A decoded ServiceBooked log.
struct ServiceBookedEvent {
  eth::U256 id = 0;    // `_id`
  eth::Address payer;  // `_payer`
  std::vector<ElementOffset> offsets;

  static std::string_view signature() { return "ServiceBooked(uint256,address,(bytes32,uint256,uint256)[])"; }
  // Topic 0: keccak256(signature()).
  static const eth::H256& topic();
  // Topic 0 must be this event's and exactly two topics (`_id`, `_payer`) must follow; the data
  // is one (bytes32,uint256,uint256)[]. Fails with the ABI decoder's error; nothing partial.
  static std::expected<ServiceBookedEvent, eth::AbiError> decode(const std::vector<eth::H256>& topics,
                                                                 std::span<const std::uint8_t> data);
};

class PaymentsContract {
 public:
  // A fresh description: a constructor without inputs, 22 functions, 6 events, 12 errors.
  static eth::abi::Description abi();
  // The process-wide description, built on first use.
  static const eth::abi::Description& shared_abi();

  // Makes the handle; sends nothing.
  PaymentsContract(eth::Address address, std::shared_ptr<eth::SigningClient> client);

  const eth::Address& address() const { return contract_.address(); }
  const eth::Contract& contract() const { return contract_; }
  const std::shared_ptr<eth::SigningClient>& client() const { return contract_.client(); }

  // The bookService(uint256,(bytes32,uint256)[]) call to this contract, value and fees unset.
  std::expected<eth::TransactionRequest, eth::AbiError> book_service(const eth::U256& cluster_id,
                                                                     const std::vector<Amount>& amounts) const;

 private:
  eth::Contract contract_;
};

}  // namespace payments
