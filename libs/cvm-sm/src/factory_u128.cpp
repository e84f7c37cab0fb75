// The machines of the 128-bit safe prime, compiled here once for every user of `factory_for`.
#include "cvm_sm/factory/prime_factory.hpp"

namespace cvm_sm::factory {

template class PrimeStateMachineFactory<math::U128SafePrime>;
template std::unique_ptr<StateMachineFactory> make_prime_factory<math::U128SafePrime>();

}  // namespace cvm_sm::factory
