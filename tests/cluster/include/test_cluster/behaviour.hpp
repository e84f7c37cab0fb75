// How a simulated node behaves: honestly, or in one of the hostile ways against which the client
// must defend itself. Selected per node (`ClusterConfig::behaviours`).
#pragma once

#include <optional>
#include <string_view>

namespace test_cluster {

enum class Behaviour {
  Honest,
  // Signs what it sends with a key that is not its own identity.
  ForgeIdentity,
  // Sends its shares under another party's name.
  SharesUnderOtherName,
  // Acknowledges every request and never answers.
  NeverAnswer,
  // Answers after `ClusterConfig::late_delay`.
  AnswerLate,
  // Answers with values that differ from the other nodes'.
  Disagree,
  // Sends a frame whose announced length is above the receiver's limit.
  OversizedFrame,
  // Announces a compute result that it did not compute.
  ForgedComputeResult,
  // Announces to the client computations with a signature not of the client's user, or in another
  // node's name, then computes honestly.
  ForgedAnnouncement,
  // Has the cluster's outsiders (`ClusterConfig::outsiders`) report a failure of every computation
  // it is asked for, then computes honestly.
  FailureFromOutside,
  // Answers "/discover-message/1" with a forged descriptor that names the forgers as the cluster's
  // parties (`ClusterConfig::descriptor_forgers`; no party of the cluster).
  ForgedDescriptor,
  // On every request a client sends it, also sends that client `ClusterConfig::flood_count`
  // well-formed dealer messages for actions that do not run, then serves the request honestly.
  FloodUnsolicited,
};

// The flag names of the program ("honest", "forge-identity", ...).
std::string_view behaviour_name(Behaviour b);
std::optional<Behaviour> behaviour_from_name(std::string_view name);

}  // namespace test_cluster
