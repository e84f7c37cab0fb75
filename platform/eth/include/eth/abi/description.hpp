// A contract's ABI description: its functions, events and custom errors with named, typed
// parameters, as written by hand or read from the compiler's JSON ABI (see abi/json.hpp).
//
// A description is a plain value: copies are independent and it may be read from any thread.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eth/abi/codec.hpp"
#include "eth/abi/type.hpp"
#include "eth/abi/value.hpp"

namespace eth::abi {

using Selector = std::array<std::uint8_t, 4>;

enum class StateMutability { Pure, View, NonPayable, Payable };
std::string to_string(StateMutability m);

struct Param {
  std::string name;           // may be empty
  Type type;                  // the ABI type
  std::string internal_type;  // the compiler's type text, e.g. "struct BlindingFactorsLib.Amount[]"
  bool indexed = false;       // events only
  friend bool operator==(const Param&, const Param&) = default;
};

std::vector<Type> types_of(const std::vector<Param>& params);

struct Function {
  std::string name;
  std::vector<Param> inputs;
  std::vector<Param> outputs;
  StateMutability state_mutability = StateMutability::NonPayable;

  // "name(type,...)" with canonical input types; its Keccak-256 prefix is the selector.
  std::string signature() const;
  Selector selector() const;
  // The selector followed by the encoded arguments.
  std::expected<Bytes, AbiError> encode_call(const std::vector<Value>& args) const;
  // Decodes the return data of a call.
  std::expected<std::vector<Value>, AbiError> decode_output(std::span<const std::uint8_t> data) const;
  friend bool operator==(const Function&, const Function&) = default;
};

struct Event {
  std::string name;
  std::vector<Param> inputs;
  bool anonymous = false;

  std::string signature() const;
  // Topic 0 of a non-anonymous event: keccak256(signature()).
  H256 topic() const;
  // Decodes a log into the event's parameters in declaration order. Topic 0 must be this event's
  // topic and the log must carry exactly one topic per indexed parameter after it. An indexed
  // parameter of a dynamic type is returned as its 32-byte topic (the hash of its encoding).
  std::expected<std::vector<Value>, AbiError> decode_log(const std::vector<H256>& topics,
                                                         std::span<const std::uint8_t> data) const;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Error {
  std::string name;
  std::vector<Param> inputs;

  std::string signature() const;
  Selector selector() const;
  // Decodes revert data (selector and arguments) into the error's arguments.
  std::expected<std::vector<Value>, AbiError> decode(std::span<const std::uint8_t> revert_data) const;
  friend bool operator==(const Error&, const Error&) = default;
};

struct Constructor {
  std::vector<Param> inputs;
  StateMutability state_mutability = StateMutability::NonPayable;
  friend bool operator==(const Constructor&, const Constructor&) = default;
};

struct Description {
  std::optional<Constructor> constructor;
  // Keyed by name; a name holds more than one entry only for overloads.
  std::map<std::string, std::vector<Function>> functions;
  std::map<std::string, std::vector<Event>> events;
  std::map<std::string, std::vector<Error>> errors;
  bool receive = false;
  bool fallback = false;

  void add(Function f) {
    auto n = f.name;
    functions[n].push_back(std::move(f));
  }
  void add(Event e) {
    auto n = e.name;
    events[n].push_back(std::move(e));
  }
  void add(Error e) {
    auto n = e.name;
    errors[n].push_back(std::move(e));
  }

  // The first entry under a name, or nullptr.
  const Function* function(const std::string& name) const;
  const Event* event(const std::string& name) const;
  const Error* error(const std::string& name) const;

  // The custom error whose selector starts the revert data, or nullptr.
  const Error* error_for_revert(std::span<const std::uint8_t> revert_data) const;

  std::size_t function_count() const;
  std::size_t event_count() const;
  std::size_t error_count() const;

  friend bool operator==(const Description&, const Description&) = default;
};

}  // namespace eth::abi
