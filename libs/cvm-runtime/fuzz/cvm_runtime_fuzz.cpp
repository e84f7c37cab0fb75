// Coverage-guided fuzzing of the decoders of every message that reaches the client from the
// network: the framed envelope, each manager message on its own, and the signed bodies read after
// a signature check. A decoded value must encode again and decode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cvm_runtime/messages/transport_message.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"

namespace {

template <class T>
void compact_round_trip(std::span<const std::uint8_t> input) {
  auto value = serde::compact::decode<T>(input);
  if (!value) return;
  auto bytes = serde::compact::encode(*value);
  if (!bytes) std::abort();
  auto again = serde::compact::decode<T>(*bytes);
  if (!again) std::abort();
  if (serde::compact::encode(*again) != bytes) std::abort();
}

template <class T>
void fixed_round_trip(std::span<const std::uint8_t> input) {
  auto value = serde::fixed::decode<T>(input);
  if (!value) return;
  auto bytes = serde::fixed::encode(*value);
  if (!bytes) std::abort();
  if (serde::fixed::encode(*serde::fixed::decode<T>(*bytes)) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cvm_runtime::messages;
  namespace rm = cvm_runtime::managers::result::messages;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> all(data, size);
  const std::span<const std::uint8_t> rest = all.subspan(1);
  switch (data[0] % 8) {
    case 0: {
      auto m = serde::frame::decode<TransportMessage>(rest);
      if (m) {
        auto f = serde::frame::encode(*m);
        if (!f || serde::frame::encode(*serde::frame::decode<TransportMessage>(*f)) != f) std::abort();
      }
      break;
    }
    case 1:
      compact_round_trip<DealerManagerMessage>(rest);
      break;
    case 2:
      compact_round_trip<ResultManagerMessage>(rest);
      break;
    case 3:
      compact_round_trip<ComputeManagerMessage>(rest);
      break;
    case 4:
      compact_round_trip<CoordinationManagerMessage>(rest);
      break;
    case 5:
      compact_round_trip<PreprocessingManagerMessage>(rest);
      break;
    case 6:
      fixed_round_trip<rm::ScheduleComputeResult>(rest);
      break;
    case 7:
      fixed_round_trip<StoreComputeStateMachineMessage>(rest);
      break;
  }
  return 0;
}
