/*
 * Describes the payments contract in code and translates between its ABI and the program's types.
 * Outgoing, a cluster id and amounts become the call data of a bookService transaction, which is
 * returned unsent. Incoming, a log's topics and data become a ServiceBookedEvent, after topic 0
 * has shown that the log is of that event. The function, the event and its offsets type are
 * written out again beside the full description, so a change to their types must be made in each
 * place.
 */
#include "payments/contracts/payments.hpp"

#include "eth/abi/codec.hpp"

namespace payments {

namespace {

using eth::abi::Param;
using eth::abi::StateMutability;
using eth::abi::Type;

// The parse result is dereferenced unchecked, so `text` must be a valid type; callers pass
// literals.
Type t(std::string_view text) { return *Type::parse(text); }

// An empty `internal` falls back to the ABI type text: p("", "uint256") has the internal type
// "uint256", while the amounts of bookService keep their struct name. `type` is only a view, so it
// must outlive the call.
Param p(std::string name, std::string_view type, std::string internal = {}, bool indexed = false) {
  Param out{std::move(name), t(type), internal.empty() ? std::string(type) : std::move(internal), indexed};
  return out;
}

eth::abi::Function fn(std::string name, std::vector<Param> inputs, std::vector<Param> outputs, StateMutability m) {
  return eth::abi::Function{std::move(name), std::move(inputs), std::move(outputs), m};
}

constexpr auto View = StateMutability::View;
constexpr auto NonPayable = StateMutability::NonPayable;
constexpr auto Payable = StateMutability::Payable;

const Type& offsets_type() {
  static const Type type = t("(bytes32,uint256,uint256)[]");
  return type;
}

}  // namespace

eth::abi::Description PaymentsContract::abi() {
  eth::abi::Description d;
  d.constructor = eth::abi::Constructor{{}, NonPayable};
  d.add(fn("MIN_CONFIRMATIONS_PERCENT", {}, {p("", "uint256")}, View));
  d.add(fn("SERVICE_BOOKING_EXPIRATION_SECONDS", {}, {p("", "uint256")}, View));
  d.add(fn("bookService",
           {p("_clusterId", "uint256"), p("amounts", "(bytes32,uint256)[]", "struct BlindingFactorsLib.Amount[]")}, {},
           Payable));
  d.add(fn("bookedServices", {p("", "uint256")},
           {p("id", "uint256"), p("clusterId", "uint256"), p("price", "uint256"), p("confirmed", "bool"),
            p("memberPayment", "uint256"), p("totalPaid", "uint256"), p("thresholdConfirmations", "uint256"),
            p("bookedAt", "uint256"), p("payer", "address")},
           View));
  d.add(fn("confirmServiceDone", {p("_serviceId", "uint256")}, {}, NonPayable));
  // Returns the record as one tuple of ten fields, including an address[] that the nine separate
  // outputs of bookedServices do not have.
  d.add(fn("getBookedService", {p("serviceId", "uint256")},
           {p("", "(uint256,uint256,uint256,bool,uint256,uint256,uint256,uint256,address[],address)",
              "struct BookedService")},
           View));
  d.add(fn("getImplementation", {}, {p("", "address")}, View));
  d.add(fn("getServicePrice", {}, {p("", "uint256")}, View));
  d.add(fn("initialize",
           {p("_clusterManager", "address", "contract IClusterManager"),
            p("_blindingFactorsManager", "address", "contract IBlindingFactorsManager")},
           {}, NonPayable));
  d.add(fn("isServiceBookedByPayer", {p("payer", "address"), p("serviceId", "uint256")}, {p("", "bool")}, View));
  d.add(fn("memberStatus", {p("", "uint256"), p("", "address")}, {p("confirmed", "bool"), p("paid", "bool")}, View));
  d.add(fn("owner", {}, {p("", "address")}, View));
  d.add(fn("payRewards", {p("payee", "address")}, {}, NonPayable));
  d.add(fn("proxiableUUID", {}, {p("", "bytes32")}, View));
  d.add(fn("recoverPayment", {p("_serviceId", "uint256")}, {}, NonPayable));
  d.add(fn("renounceOwnership", {}, {}, NonPayable));
  d.add(fn("rewards", {p("", "address")}, {p("", "uint256")}, View));
  d.add(fn("servicePrice", {}, {p("", "uint256")}, View));
  d.add(fn("setServicePrice", {p("_servicePrice", "uint256")}, {}, NonPayable));
  d.add(fn("transferOwnership", {p("newOwner", "address")}, {}, NonPayable));
  d.add(fn("upgradeTo", {p("newImplementation", "address")}, {}, NonPayable));
  d.add(fn("upgradeToAndCall", {p("newImplementation", "address"), p("data", "bytes")}, {}, Payable));

  d.add(eth::abi::Event{"AdminChanged", {p("previousAdmin", "address"), p("newAdmin", "address")}, false});
  d.add(eth::abi::Event{"BeaconUpgraded", {p("beacon", "address", {}, true)}, false});
  d.add(eth::abi::Event{"Initialized", {p("version", "uint8")}, false});
  d.add(eth::abi::Event{
      "OwnershipTransferred", {p("previousOwner", "address", {}, true), p("newOwner", "address", {}, true)}, false});
  d.add(eth::abi::Event{"ServiceBooked",
                        {p("_id", "uint256", {}, true), p("_payer", "address", {}, true),
                         p("offsets", "(bytes32,uint256,uint256)[]", "struct ElementOffset[]")},
                        false});
  d.add(eth::abi::Event{"Upgraded", {p("implementation", "address", {}, true)}, false});

  // These errors take no arguments, so their signatures are the name and "()", as in
  // "NotEnoughPaid()".
  for (const char* name :
       {"ClusterNotFound", "ConfirmationFromNotMember", "NoPendingRewards", "NotEnoughPaid", "NotServicePayer",
        "PriceNotSet", "ServiceAlreadyConfirmed", "ServiceAlreadyPaid", "ServiceBookingExpired",
        "ServiceBookingNotExpired", "ServiceIdNotFound", "TransferFailure"}) {
    d.add(eth::abi::Error{name, {}});
  }
  return d;
}

const eth::abi::Description& PaymentsContract::shared_abi() {
  static const eth::abi::Description description = abi();
  return description;
}

PaymentsContract::PaymentsContract(eth::Address address, std::shared_ptr<eth::SigningClient> client)
    : contract_(address, shared_abi(), std::move(client)) {}

std::expected<eth::TransactionRequest, eth::AbiError> PaymentsContract::book_service(
    const eth::U256& cluster_id, const std::vector<Amount>& amounts) const {
  // Found through the selector index, as every call of the handle is.
  static const eth::abi::Selector selector =
      eth::abi::Function{"bookService", {p("", "uint256"), p("", "(bytes32,uint256)[]")}, {}, Payable}.selector();
  // A selector depends on the function's name and input types alone, so the unnamed parameters
  // above still match the entry in `shared_abi()`. Changing an input type in only one of the two
  // places would make this lookup return null.
  const eth::abi::Function* f = contract_.function_by_selector(selector);
  if (!f)
    return std::unexpected(
        eth::AbiError(eth::AbiError::Kind::UnknownFunction, "method not found (this should never happen)"));
  eth::abi::Value::List list;
  list.reserve(amounts.size());
  // Each amount becomes a (bytes32, uint256) tuple, in that field order and in the caller's order.
  // Two amounts give a list of two pairs; no amounts give an empty list, and kinds are not merged
  // here.
  for (const auto& a : amounts) list.emplace_back(eth::abi::Value::List{eth::abi::Value(a.element_name), a.count});
  auto data = f->encode_call({eth::abi::Value(cluster_id), eth::abi::Value(std::move(list))});
  if (!data) return std::unexpected(data.error());
  // Only the destination and the call data are filled in; the wei to pay and the gas limit are
  // left to the caller.
  eth::TransactionRequest r;
  r.to = address();
  r.data = std::move(*data);
  return r;
}

const eth::H256& ServiceBookedEvent::topic() {
  // The topic is the hash of "ServiceBooked(uint256,address,(bytes32,uint256,uint256)[])".
  // Parameter names and indexed flags are not part of that text, so the topic changes only with
  // the name or the types.
  static const eth::H256 h = [] {
    eth::abi::Event e{
        "ServiceBooked",
        {p("_id", "uint256", {}, true), p("_payer", "address", {}, true), p("offsets", "(bytes32,uint256,uint256)[]")},
        false};
    return e.topic();
  }();
  return h;
}

std::expected<ServiceBookedEvent, eth::AbiError> ServiceBookedEvent::decode(const std::vector<eth::H256>& topics,
                                                                            std::span<const std::uint8_t> data) {
  // Must come first: topics[0] below needs an element, and `topics.size() - 1` would wrap around
  // for an empty list.
  if (topics.empty()) return std::unexpected(eth::AbiError::invalid_data("ServiceBooked: log has no topic 0"));
  if (topics[0] != topic())
    return std::unexpected(eth::AbiError::invalid_data("ServiceBooked: topic 0 belongs to another event"));
  // Both indexed parameters are static types of one 32-byte word, so the topics after the first,
  // laid end to end, read as ordinary ABI data. Three topics give 64 bytes: the id, then the
  // payer's address padded to a word.
  eth::Bytes joined;
  joined.reserve(32 * (topics.size() - 1));
  for (std::size_t i = 1; i < topics.size(); ++i) joined.insert(joined.end(), topics[i].begin(), topics[i].end());
  static const std::vector<eth::abi::Type> indexed_types = {Type::uint(256), Type::address()};
  auto indexed = eth::abi::decode(indexed_types, joined);
  if (!indexed) return std::unexpected(indexed.error());
  // Two types are asked for, so two values are expected. A log with four topics that decoded this
  // far has 2 values against 3 topics after the first, and is refused here.
  if (indexed->size() != topics.size() - 1) {
    return std::unexpected(
        eth::AbiError::invalid_data("ServiceBooked: expected 3 topics, log has " + std::to_string(topics.size())));
  }
  // The data part holds only the parameter that is not indexed, the offsets array, so a single
  // type is decoded.
  auto values = eth::abi::decode({offsets_type()}, data);
  if (!values) return std::unexpected(values.error());

  ServiceBookedEvent event;
  // The dereferences here and in the loop rely on decode having returned values of the requested
  // types: a uint256, an address, and a list of three-part tuples. Changing those type lists means
  // changing these accessors with them.
  event.id = *(*indexed)[0].as_uint();
  event.payer = *(*indexed)[1].as_address();
  for (const auto& entry : *values->front().as_list()) {
    const auto& parts = *entry.as_list();
    ElementOffset o;
    const auto& name = *parts[0].as_bytes();
    // The first part is a bytes32, so 32 bytes are copied. It stays a raw hash here;
    // ServiceBooking::try_from_event is where an unknown one is reported.
    std::copy(name.begin(), name.end(), o.element_name.begin());
    o.start_offset = *parts[1].as_uint();
    o.end_offset = *parts[2].as_uint();
    // Entries keep the log's order, duplicates included; the order matters later, when a later
    // entry of the same kind replaces an earlier one.
    event.offsets.push_back(o);
  }
  return event;
}

}  // namespace payments
