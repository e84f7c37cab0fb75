/*
 * Turns a run-time modulo tag into a new, still uninitialised factory for that prime, so callers
 * pick the width by value; any tag but the three safe primes gives null.
 */
#include "cvm_sm/factory/factory.hpp"

#include "cvm_sm/factory/prime_factory.hpp"

namespace cvm_sm::factory {

std::unique_ptr<StateMachineFactory> factory_for(const math::EncodedModulo& modulo) {
  switch (modulo) {
    case math::EncodedModulo::U64SafePrime:
      return make_prime_factory<math::U64SafePrime>();
    case math::EncodedModulo::U128SafePrime:
      return make_prime_factory<math::U128SafePrime>();
    case math::EncodedModulo::U256SafePrime:
      return make_prime_factory<math::U256SafePrime>();
    default:
      return nullptr;
  }
}

}  // namespace cvm_sm::factory
