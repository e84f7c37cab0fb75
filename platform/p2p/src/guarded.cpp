/*
 * Gets the text of a captured exception by rethrowing it, and logs that text with the name of what
 * it ended.
 */
#include "guarded.hpp"

#include "runtime/log.hpp"

namespace p2p::detail {

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void log_exception(const std::string& what, const std::exception_ptr& e) {
  runtime::log::get("p2p")->error("{} ended by an exception: {}", what, exception_text(e));
}

}  // namespace p2p::detail
