// The machines of the 64-bit safe prime, compiled here once for every user of `factory_for`.
#include "cvm_sm/factory/prime_factory.hpp"

namespace cvm_sm::factory {

template class PrimeStateMachineFactory<math::U64SafePrime>;
template std::unique_ptr<StateMachineFactory> make_prime_factory<math::U64SafePrime>();

}  // namespace cvm_sm::factory
