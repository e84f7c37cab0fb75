// The payer's one request, `BookService`, and the fixed price of every booking.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/uuid/uuid.hpp>

#include "actask/error.hpp"
#include "payments/preprocessing.hpp"

namespace payments {

// 10^17 wei (one tenth of a native token of 18 decimals), the amount every booking pays whatever
// the quote says; the quote decides only how many elements of each kind are booked.
inline const boost::multiprecision::cpp_int BOOK_SERVICE_PRICE{100000000000000000ull};

namespace msg {

struct BookService {
  boost::multiprecision::cpp_int price;  // wei; must fit in 256 bits
  boost::uuids::uuid cluster_id{};
  PreprocessingElementRequirements requirements;

  // The proof bytes (a serialised BasicProof), or the booking's error.
  using Response = std::expected<std::vector<std::uint8_t>, actask::GeneralError>;
  static constexpr std::string_view full_type_name = "payments::msg::BookService";
};

}  // namespace msg
}  // namespace payments
