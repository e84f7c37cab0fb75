// The final output of the store-secret and update-secret dealers: the particles of all secrets in
// wire form, one set for every compute node (keyed as each node named its secrets), and the nodes
// to send them to.
#pragma once

#include <string>

#include "cvm_sm/dealer/party_references.hpp"
#include "cvm_sm/output_recipients.hpp"
#include "variables/secrets/particle.hpp"

namespace cvm_sm {

struct ParticlesOutput {
  OutputRecipients recipients;
  variables::EncodedParticles particles;
  // The parties that named their secrets under reference ids other than 0 get `particles` keyed
  // with their own ids (`references.for_party`).
  dealer::PartyReferences references;

  // Masked values only; the text still shows counts alone.
  std::string debug() const {
    const auto* c = recipients.as_computes();
    return "ParticlesOutput(" + std::to_string(c ? c->parties.size() : 0) + " recipients, " +
           std::to_string(particles.particles.size()) + " particles)";
  }
};

}  // namespace cvm_sm
