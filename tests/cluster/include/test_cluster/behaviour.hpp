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
  // Sends its blinding-factor shares under reference ids of its own (not 0, and another for every
  // node) and takes particles only under those ids.
  OwnReferenceIds,
  // Sends one wrong blinding-factor share: at store, at update, with a computation's own secrets,
  // or (having stored honestly) at retrieve.
  WrongStoreShare,
  WrongUpdateShare,
  WrongComputeShare,
  WrongRetrieveShare,
  // Answers a retrieval with a success result under another id before its shares.
  RetrieveResultUnderOtherId,
  // Announces itself twice to the dealer of a program upload.
  AnnounceTwice,
  // Computes honestly but never sends its shares of the outputs.
  DropOutputShares,
  // Sends its shares of the outputs as numbers that do not decode (one byte short of the prime's
  // width).
  GarbleOutputShares,
  // Has the cluster's outsiders announce `ClusterConfig::flood_announcements` computations each to
  // the client, naming themselves as the dealer and the client as the result party, for every
  // computation it is asked for; then computes honestly.
  AnnouncementFlood,
  // Reports to the result parties, under every computation it is asked for, a failure whose inner
  // action id names another computation; then computes honestly.
  MisnamedResult,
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
