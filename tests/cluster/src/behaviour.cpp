#include "test_cluster/behaviour.hpp"

#include <array>
#include <utility>

namespace test_cluster {

namespace {
constexpr std::array<std::pair<Behaviour, std::string_view>, 23> kNames{{
    {Behaviour::Honest, "honest"},
    {Behaviour::ForgeIdentity, "forge-identity"},
    {Behaviour::SharesUnderOtherName, "shares-under-other-name"},
    {Behaviour::NeverAnswer, "never-answer"},
    {Behaviour::AnswerLate, "answer-late"},
    {Behaviour::Disagree, "disagree"},
    {Behaviour::OversizedFrame, "oversized-frame"},
    {Behaviour::ForgedComputeResult, "forged-compute-result"},
    {Behaviour::ForgedAnnouncement, "forged-announcement"},
    {Behaviour::FailureFromOutside, "failure-from-outside"},
    {Behaviour::OwnReferenceIds, "own-reference-ids"},
    {Behaviour::WrongStoreShare, "wrong-store-share"},
    {Behaviour::WrongUpdateShare, "wrong-update-share"},
    {Behaviour::WrongComputeShare, "wrong-compute-share"},
    {Behaviour::WrongRetrieveShare, "wrong-retrieve-share"},
    {Behaviour::RetrieveResultUnderOtherId, "retrieve-result-other-id"},
    {Behaviour::AnnounceTwice, "announce-twice"},
    {Behaviour::DropOutputShares, "drop-output-shares"},
    {Behaviour::GarbleOutputShares, "garble-output-shares"},
    {Behaviour::AnnouncementFlood, "announcement-flood"},
    {Behaviour::MisnamedResult, "misnamed-result"},
    {Behaviour::ForgedDescriptor, "forged-descriptor"},
    {Behaviour::FloodUnsolicited, "flood-unsolicited"},
}};
}  // namespace

std::string_view behaviour_name(Behaviour b) {
  for (const auto& [v, n] : kNames)
    if (v == b) return n;
  return "honest";
}

std::optional<Behaviour> behaviour_from_name(std::string_view name) {
  for (const auto& [v, n] : kNames)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace test_cluster
