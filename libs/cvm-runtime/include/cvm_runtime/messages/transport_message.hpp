// The envelope of every message between the client and the nodes. Its variant names the role that
// handles the payload on the receiving side; one envelope is one codec frame.
//
// Wire: the variant index (one byte, 0 to 4), then the payload in its own form. An index of 5 or
// more fails with "... expected variant index 0 <= i < 5". The `Compute` payload, the largest, is
// held on the heap; the pointer is never null and leaves no trace on the wire. Copies are deep.
// Text: the variant name, then the payload's text in parentheses.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"
#include "cvm_runtime/managers/coordination/messages.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/managers/preprocessing/messages.hpp"
#include "cvm_runtime/managers/result/messages.hpp"

namespace cvm_runtime::messages {

using managers::compute::messages::ComputeManagerMessage;
using managers::coordination::messages::CoordinationManagerMessage;
using managers::dealer::messages::DealerManagerMessage;
using managers::preprocessing::messages::PreprocessingManagerMessage;
using managers::result::messages::ResultManagerMessage;

// An owning, never-null, deep-copying heap box; on the wire the value alone.
template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_unique<T>()) {}
  explicit Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&& o) : p_(std::exchange(o.p_, std::make_unique<T>())) {}
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.p_ == *b.p_; }

  template <class W>
  void serde_write(W& w) const {
    w.write(*p_);
  }
  template <class R>
  void serde_read(R& r) {
    r.read(*p_);
  }

 private:
  std::unique_ptr<T> p_;  // never null; a moved-from box holds a default value
};

struct TransportMessage
    : StateMessage<TransportMessage, "TransportMessage", Variant<"Preprocessing", PreprocessingManagerMessage>,  // 0
                   Variant<"Dealer", DealerManagerMessage>,                                                      // 1
                   Variant<"Result", ResultManagerMessage>,                                                      // 2
                   Variant<"Compute", Boxed<ComputeManagerMessage>>,                                             // 3
                   Variant<"Coordination", CoordinationManagerMessage>> {                                        // 4
  static TransportMessage from_dealer(DealerManagerMessage m) { return make<"Dealer">(std::move(m)); }
  static TransportMessage from_result(ResultManagerMessage m) { return make<"Result">(std::move(m)); }
  static TransportMessage from_compute(ComputeManagerMessage m) {
    return make<"Compute">(Boxed<ComputeManagerMessage>(std::move(m)));
  }
  static TransportMessage from_preprocessing(PreprocessingManagerMessage m) {
    return make<"Preprocessing">(std::move(m));
  }
  static TransportMessage from_coordination(CoordinationManagerMessage m) { return make<"Coordination">(std::move(m)); }

  std::string debug() const;
};

}  // namespace cvm_runtime::messages

// The envelope's codec walks every message of the system: it is compiled once, in this library
// (transport_message.cpp), rather than in every source that sends or receives.
namespace cvm_runtime::codec {
template <>
std::expected<std::vector<std::uint8_t>, EncodeError> encode<messages::TransportMessage>(
    const messages::TransportMessage& value);
template <>
std::expected<messages::TransportMessage, DecodeError> decode<messages::TransportMessage>(
    std::span<const std::uint8_t> frame);
}  // namespace cvm_runtime::codec
