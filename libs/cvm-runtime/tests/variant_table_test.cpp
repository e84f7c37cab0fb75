// One value of every variant of every runtime message enumeration: its index byte (which fixes
// the wire order), its round trip, the size pass, its debug text, the refusal of the first index
// past the end, and that no debug text shows the secret the samples carry. A variant without a
// row fails the table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "test_support.hpp"

namespace {

using namespace cvm_runtime_test;
using namespace cvm_runtime::managers;
namespace dm = cvm_runtime::managers::dealer::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace rm = cvm_runtime::managers::result::messages;
namespace om = cvm_runtime::managers::coordination::messages;
namespace pm = cvm_runtime::managers::preprocessing::messages;
using cvm_runtime::authentication_message::AuthenticationMessage;
using cvm_runtime::messages::TransportMessage;
using execution_engine::jit_compiler::SecretReferenceIdentifier;

// Collects the rows of one test. Each call to add checks its value at once and notes the variant's
// index under the type's name; the destructor then compares the distinct indices seen with the
// declared count. A type that gets no row at all is not in the maps, so its absence goes
// unnoticed.
class Table {
 public:
  // `index_hex` is a prefix of the encoding: one byte fixes the variant's own index, and a longer
  // string also fixes what follows it, such as an identifier or a nested index. `expected_debug`
  // is compared whole.
  template <class T>
  void add(const T& value, const std::string& index_hex, const std::string& expected_debug) {
    // The name is the key of all three collections, so instances of a template that share a name
    // also share one count and one set of indices.
    const std::string type(T::name);
    // Count and index are noted before the first assertion. A row that fails further down
    // therefore still counts as covered, and the destructor does not report it a second time as
    // missing.
    counts_[type] = T::variant_count;
    covered_[type].insert(value.index());
    SCOPED_TRACE(type + " variant " + std::to_string(value.index()));
    const auto bytes = serde::compact::encode(value);
    // A failed ASSERT leaves this function but not the calling test, so the remaining rows still
    // run.
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(hex(*bytes).substr(0, index_hex.size()), index_hex);
    EXPECT_EQ(serde::compact::encoded_size(value), bytes->size());
    const auto back = serde::compact::decode<T>(*bytes);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == value);
    // Encoding the decoded value again must give the same bytes, which would also show a
    // difference that the type's own comparison overlooks.
    EXPECT_EQ(serde::compact::encode(*back), bytes);
    const std::string debug = value.debug();
    EXPECT_EQ(debug, expected_debug);
    for (const auto& s : secret_texts) EXPECT_EQ(debug.find(s), std::string::npos) << debug;
    // insert() reports true the first time a type gets this far, so the refusal is tried once for
    // a type however many rows it has.
    if (refusal_checked_.insert(type).second) {
      // The first index past the end equals the variant count. For a type with 10 variants the
      // input is the single byte 0a, and the error must name integer 10 and the range 0 <= i < 10.
      const std::uint8_t past_end[] = {static_cast<std::uint8_t>(T::variant_count)};
      const auto refused = serde::compact::decode<T>(past_end);
      ASSERT_FALSE(refused);
      const std::string n = std::to_string(T::variant_count);
      EXPECT_EQ(refused.error().display(), "invalid value: integer `" + n + "`, expected variant index 0 <= i < " + n);
    }
  }

  // Runs when the test's local table goes out of scope, after its last row and still inside the
  // test, so a missing row fails that test. Indices are kept in a set: two rows for one variant
  // count once and cannot hide a missing one.
  ~Table() {
    for (const auto& [type, count] : counts_) {
      EXPECT_EQ(covered_[type].size(), count) << type << ": not every variant has a row";
    }
  }

 private:
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::set<std::size_t>> covered_;
  std::set<std::string> refusal_checked_;
};

// Samples that carry the secret.
cvm_runtime::messages::SharesBySecret shares() {
  // One secret holding one share, which is why the debug texts below say "<1 secrets>" and "<1
  // shares>".
  return {{SecretReferenceIdentifier{"a", 1, 0},
           variables::EncodedBlindingFactorShares{{math::EncodedRingTuple{secret_number(), 0}}}}};
}
variables::EncodedParticles particles() {
  using M = math::U64SafePrime;
  // The modulus is the one secret_number() uses.
  variables::Particles<M> p;
  // 3735928559 is 0xdeadbeef, whose little-endian bytes ef be ad de open secret_bytes. A debug
  // text that printed this particle in decimal or hex would thus be caught by secret_texts.
  p.emplace(SecretReferenceIdentifier{"a", 2, 0},
            variables::ParticleTree<M>::new_shamir_particle_unsigned_integer(
                variables::UnitParticle<M>(math::ModularNumber<M>::from_u64(3735928559u))));
  return *variables::EncodedParticles::try_from_particles<M>(p);
}
// T selects the message type and nothing else: the last field is the raw secret, not an encoded T.
// The first field has 32 bytes, so its length prefix is 20 in hex, the byte that follows the
// variant index in rows such as "0020" and "0820".
template <class T>
AuthenticationMessage<T> signed_sample() {
  return {std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(64, 2), secret_bytes};
}
template <class R>
R ok_result() {
  return R::ok(id);
}
// TimedOut has a different index in different error types, so the rows that spell out the error
// byte differ: 10 for storing a secret, 15 for a dealer compute, 0c for updating permissions.
template <class R>
R err_result() {
  return R::err(id, R::error_type::template make<"TimedOut">());
}
// The range 3 to 300 meets both compact integer forms: 3 is the single byte 03, while 300 (0x012c)
// is written as the marker fb and the two little-endian bytes 2c 01.
cvm_runtime::messages::ElementOffsets offsets() {
  return {{cvm_runtime::messages::PreprocessingElement::Lambda, {3, 300}}};
}

variables::blinding_factors::Input input() {
  variables::blinding_factors::Input i;
  i.name = "secret";
  i.inner_elements_count = 3;
  return i;
}

// Texts of the results that show their outcome. The compute messages print the identifier alone
// and build their own text.
const std::string ok = "ActionResult(" + id_text + ", Ok(...))";
const std::string err = "ActionResult(" + id_text + ", Err(...))";

// Messages are built from the inside out: a state machine message gets its own row, is wrapped in
// an operation's message, and that in turn goes into the manager message. A change to an inner
// sample therefore reaches several rows.
TEST(VariantTable, DealerMessages) {
  Table t;
  using cvm_runtime::messages::StoreDealerStateMachineMessage;
  // The party shows as base58: bytes 01 02 are 258, which is 4 * 58 + 26, and digits 4 and 26 of
  // that alphabet are "5" and "T".
  const StoreDealerStateMachineMessage store_sm(
      cvm_runtime::messages::SetPartySharesRecord{basic_types::PartyId({1, 2}), shares()});
  t.add(store_sm, "00", "StoreDealerStateMachineMessage::SetPartyShares { party_id: 5T, shares: <1 secrets> }");
  t.add(dm::StoreSecretDealerMessage::make<"StateMachine">(store_sm), "00", "StateMachine(...)");
  // Read from the left: variant 1, the identifier (length byte 10, then its 16 bytes), 01 for a
  // failed result, and 10 for the TimedOut error.
  t.add(dm::StoreSecretDealerMessage::from(err_result<dm::StoreSecretActionResult>()), "01" + id_hex + "0110", err);

  t.add(dm::RetrievePermissionsDealerMessage::make<"StateMachine">(
            cvm_runtime::permissions::Permissions::default_for_user(cvm_runtime::users::UserId("u"), "p")),
        "00", "StateMachine(...)");
  // A successful result ends in 00 after the identifier, where a failed one has 01 and the error's
  // index.
  t.add(dm::RetrievePermissionsDealerMessage::from(ok_result<dm::RetrievePermissionsActionResult>()),
        "01" + id_hex + "00", ok);
  // Every shares() call here builds a temporary that lives until the end of this declaration, so
  // begin() may be read and its share copied out. As shares() returns one share, the vector gets
  // one element; the particle is left empty.
  const cvm_runtime::messages::RetrieveDealerStateMachineMessage retrieve_sm(
      cvm_runtime::messages::SetBlindingFactorsAndParticle{shares().begin()->second.shares.empty()
                                                               ? std::vector<variables::EncodedBlindingFactorShares>{}
                                                               : std::vector{shares().begin()->second},
                                                           {}});
  t.add(retrieve_sm, "00", "RetrieveDealerStateMachineMessage::SetBlindingFactorsAndParticle(<1 shares>, <particle>)");
  t.add(dm::RetrieveSecretDealerMessage::make<"StateMachine">(retrieve_sm), "00", "StateMachine(...)");
  t.add(dm::RetrieveSecretDealerMessage::from(ok_result<dm::RetrieveSecretActionResult>()), "01", ok);
  const cvm_runtime::messages::ComputeDealerStateMachineMessage compute_sm(
      cvm_runtime::messages::SetPartyShares{shares()});
  t.add(compute_sm, "00", "ComputeDealerStateMachineMessage::SetPartyShares(<1 secrets>)");
  t.add(dm::ComputeDealerMessage::make<"StateMachine">(compute_sm), "00", "StateMachine(...)");
  t.add(dm::ComputeDealerMessage::from(err_result<dm::ComputeActionResult>()), "01" + id_hex + "0115", err);
  const cvm_runtime::messages::UpdateDealerStateMachineMessage update_sm(
      cvm_runtime::messages::SetPartyShares{shares()});
  t.add(update_sm, "00", "UpdateDealerStateMachineMessage::SetPartyShares(<1 secrets>)");
  t.add(dm::UpdateSecretDealerMessage::make<"StateMachine">(update_sm), "00", "StateMachine(...)");
  t.add(dm::UpdateSecretDealerMessage::from(ok_result<dm::UpdateSecretActionResult>()), "01", ok);
  // The result comes first in this type and the plain notice second, the reverse of the messages
  // above. Its success text is "Ok(_)", so the shared `ok` text does not fit.
  t.add(dm::StoreProgramDealerMessage::from(ok_result<dm::StoreProgramActionResult>()), "00",
        "ActionResult(" + id_text + ", Ok(_))");
  t.add(dm::StoreProgramDealerMessage::make<"ActionInitialized">(), "01", "ActionInitialized");
  // With one row here, the table expects this type to have exactly one variant, and so index 1 to
  // be refused.
  t.add(dm::DeleteSecretsDealerMessage::from(ok_result<dm::DeleteSecretsActionResult>()), "00" + id_hex + "00", ok);
  t.add(dm::UpdatePermissionsDealerMessage::from(err_result<dm::UpdatePermissionsActionResult>()),
        "00" + id_hex + "010c", err);

  // A signature of one byte and a payload of two: the text gives the lengths and not the contents.
  dm::QuoteResponse quote = dm::QuoteResponse::make<"Quote">(cvm_runtime::signed_value::Signed<dm::Quote>{{9}, {0, 0}});
  t.add(quote, "00", "Quote(Signed { signature: <1 bytes>, payload: <2 bytes> })");
  // Two nested indices: 01 for the error variant, then 02 for Internal inside it. The text's
  // length and its byte lie beyond the compared prefix.
  t.add(dm::QuoteResponse::make<"Error">(dm::QuoteError::make<"Internal">("x")), "0102", "Error(Internal(\"x\"))");
  t.add(dm::QuoteError::make<"ClusterNotFound">(), "00", "ClusterNotFound");
  t.add(dm::QuoteError::make<"ProcessingProgram">("p"), "0101", "ProcessingProgram(\"p\")");
  t.add(dm::QuoteError::make<"Internal">("i"), "0201", "Internal(\"i\")");

  const std::string h = id_text;
  // The identifier stands between the outer index and the inner message. The debug text includes
  // the inner message here and for StoreProgram, whereas the other manager rows show the
  // identifier alone.
  t.add(dm::DealerManagerMessage::make<"StoreSecret">(id, dm::StoreSecretDealerMessage::make<"StateMachine">(store_sm)),
        "00" + id_hex + "00", "StoreSecret(" + h + ", StateMachine(...))");
  t.add(dm::DealerManagerMessage::make<"RetrievePermissions">(
            id, dm::RetrievePermissionsDealerMessage::from(ok_result<dm::RetrievePermissionsActionResult>())),
        "01", "RetrievePermissions(" + h + ")");
  t.add(dm::DealerManagerMessage::make<"RetrieveSecret">(
            id, dm::RetrieveSecretDealerMessage::make<"StateMachine">(retrieve_sm)),
        "02", "RetrieveSecret(" + h + ")");
  t.add(dm::DealerManagerMessage::make<"Compute">(id, dm::ComputeDealerMessage::make<"StateMachine">(compute_sm)), "03",
        "Compute(" + h + ")");
  t.add(dm::DealerManagerMessage::make<"StoreProgram">(id, dm::StoreProgramDealerMessage::make<"ActionInitialized">()),
        "04" + id_hex + "01", "StoreProgram(" + h + ", ActionInitialized)");
  t.add(dm::DealerManagerMessage::make<"UpdateSecret">(id,
                                                       dm::UpdateSecretDealerMessage::make<"StateMachine">(update_sm)),
        "05", "UpdateSecret(" + h + ")");
  t.add(dm::DealerManagerMessage::make<"DeleteSecrets">(
            id, dm::DeleteSecretsDealerMessage::from(ok_result<dm::DeleteSecretsActionResult>())),
        "06", "DeleteSecrets(" + h + ")");
  t.add(dm::DealerManagerMessage::make<"UpdatePermissions">(
            id, dm::UpdatePermissionsDealerMessage::from(ok_result<dm::UpdatePermissionsActionResult>())),
        "07", "UpdatePermissions(" + h + ")");
  // After the identifier come 01 for one entry, 01 for Lambda, 03 for the start and fb2c01 for
  // 300. The text leaves the offsets out.
  t.add(dm::DealerManagerMessage::make<"PreprocessingPoolStatusResponse">(id, dm::PreprocessingPoolStatus{offsets()}),
        "08" + id_hex +
            "0101"
            "03"
            "fb2c01",
        "PreprocessingPoolStatusResponse(" + h + ")");
  // The text names this variant differently from its make<> tag. It is compared whole, so it
  // cannot be derived from the tag.
  t.add(dm::DealerManagerMessage::make<"QuoteResponse">(id, quote), "09",
        "BlindingFactorsRequirementsResponse(" + h + ")");
}

TEST(VariantTable, ComputeMessages) {
  Table t;
  const std::string h = id_text;
  // Serves twice: its type picks the signed sample just below, and its value gets a row of its own
  // at the end of the test.
  const cvm_runtime::messages::StoreComputeStateMachineMessage store_sm{
      cvm_runtime::messages::SetParticles{particles()}};
  const auto offsets_msg = cm::SetOffsetRangesMessage{offsets()};
  const std::string offsets_text = "SetOffsetRanges({LAMBDA: 3..300})";

  // decltype of a const variable is a const type; decay_t removes that const, so the sample is
  // signed for the plain message type.
  auto store = cm::StoreSecretComputeMessage::make<"StateMachine">(signed_sample<std::decay_t<decltype(store_sm)>>());
  t.add(store, "00", "StateMachine(...)");
  t.add(cm::StoreSecretComputeMessage::from(ok_result<cm::StoreSecretActionResult>()), "01", "ActionResult(" + h + ")");
  t.add(cm::StoreSecretComputeMessage::make<"SetOffsetRanges">(offsets_msg), "02", offsets_text);
  t.add(cm::UpdateSecretComputeMessage::make<"StateMachine">(
            signed_sample<cvm_runtime::messages::UpdateComputeStateMachineMessage>()),
        "00", "StateMachine(...)");
  t.add(cm::UpdateSecretComputeMessage::from(err_result<cm::UpdateSecretActionResult>()), "01" + id_hex + "0111",
        "ActionResult(" + h + ")");
  t.add(cm::UpdateSecretComputeMessage::make<"SetOffsetRanges">(offsets_msg), "02", offsets_text);

  auto particles_msg = cm::ComputeComputeStateMachineAuthenticatedMessage::make<"SetParticles">(
      signed_sample<cvm_runtime::messages::SetParticles>());
  // Index 00, then 20 for the 32 bytes of the signed sample's first field, then the first two of
  // those bytes, both 01.
  t.add(particles_msg,
        "0020"
        "0101",
        "SetParticles(...)");
  t.add(cm::ComputeComputeStateMachineAuthenticatedMessage::make<"ExecutionVm">(execution_engine::vm::VmStateMessage{}),
        "01", "ExecutionVm(...)");
  // The second 00 is the index of SetParticles inside the wrapped message; the other row of this
  // wrapper carries no such nested index.
  t.add(cm::ComputeComputeMessage::make<"StateMachine">(particles_msg), "0000", "StateMachine(...)");
  t.add(cm::ComputeComputeMessage::from(err_result<cm::ComputeActionResult>()), "01", "ActionResult(" + h + ")");
  t.add(cm::ComputeComputeMessage::make<"SetOffsetRanges">(offsets_msg), "02", offsets_text);
  t.add(cm::StoreProgramComputeMessage::make<"StateMachine">(signed_sample<cm::StoreProgramMessageBody>()), "00",
        "StateMachine(...)");
  t.add(cm::StoreProgramComputeMessage::from(ok_result<cm::StoreProgramActionResult>()), "01",
        "ActionResult(" + h + ")");
  t.add(cm::RetrieveSecretComputeMessage::from(ok_result<cm::RetrieveSecretActionResult>()), "00",
        "ActionResult(" + h + ")");
  t.add(cm::RetrievePermissionsComputeMessage::from(ok_result<cm::RetrievePermissionsActionResult>()), "00",
        "ActionResult(" + h + ")");
  t.add(cm::UpdatePermissionsComputeMessage::from(ok_result<cm::UpdatePermissionsActionResult>()), "00",
        "ActionResult(" + h + ")");
  t.add(cm::DeleteSecretsComputeMessage::from(ok_result<cm::DeleteSecretsActionResult>()), "00" + id_hex + "00",
        "ActionResult(" + h + ")");

  using C = cm::ComputeManagerMessage;
  t.add(C::make<"StoreSecret">(id, store), "00" + id_hex + "00", "StoreSecret(" + h + ", StateMachine(...))");
  t.add(C::make<"StoreProgram">(id, cm::StoreProgramComputeMessage::from(ok_result<cm::StoreProgramActionResult>())),
        "01", "StoreProgram(" + h + ")");
  t.add(C::make<"Compute">(id, cm::ComputeComputeMessage::make<"StateMachine">(particles_msg)), "02",
        "Compute(" + h + ")");
  t.add(C::make<"RetrievePermissions">(
            id, cm::RetrievePermissionsComputeMessage::from(ok_result<cm::RetrievePermissionsActionResult>())),
        "03", "RetrievePermissions(" + h + ")");
  t.add(C::make<"RetrieveSecret">(id,
                                  cm::RetrieveSecretComputeMessage::from(ok_result<cm::RetrieveSecretActionResult>())),
        "04", "RetrieveSecret(" + h + ")");
  t.add(C::make<"UpdateSecret">(id, cm::UpdateSecretComputeMessage::make<"SetOffsetRanges">(offsets_msg)), "05",
        "UpdateSecret(" + h + ")");
  t.add(C::make<"DeleteSecrets">(id, cm::DeleteSecretsComputeMessage::from(ok_result<cm::DeleteSecretsActionResult>())),
        "06", "DeleteSecrets(" + h + ")");
  t.add(C::make<"UpdatePermissions">(
            id, cm::UpdatePermissionsComputeMessage::from(ok_result<cm::UpdatePermissionsActionResult>())),
        "07", "UpdatePermissions(" + h + ")");
  // From here on the variants carry a signed message and no identifier: the index 08 is followed
  // directly by 20, the length of the first signed field, and the debug text has no identifier to
  // show.
  t.add(C::make<"ScheduleStoreSecret">(signed_sample<cm::ScheduleStoreSecret>()), "0820", "ScheduleStoreSecret(...)");
  t.add(C::make<"ScheduleDeleteSecrets">(signed_sample<cm::ScheduleDeleteSecrets>()), "09",
        "ScheduleDeleteSecrets(...)");
  // Indices are written in hex, so the tenth one is 0a. The text reads "SchedulerCompute", which
  // differs from the tag and is compared as it stands.
  t.add(C::make<"ScheduleCompute">(signed_sample<cm::ScheduleCompute>()), "0a", "SchedulerCompute(...)");
  t.add(C::make<"ScheduleRetrievePermissions">(signed_sample<cm::ScheduleRetrievePermissions>()), "0b",
        "ScheduleRetrievePermissions(...)");
  t.add(C::make<"ScheduleRetrieveSecret">(signed_sample<cm::ScheduleRetrieveSecret>()), "0c",
        "ScheduleRetrieveSecret(...)");
  t.add(C::make<"ScheduleStoreProgram">(signed_sample<cm::ScheduleStoreProgram>()), "0d", "ScheduleStoreProgram(...)");
  t.add(C::make<"ScheduleUpdateSecret">(signed_sample<cm::ScheduleUpdateSecret>()), "0e", "ScheduleUpdateSecret(...)");
  // 0f is index 15, the last of 16 variants, so the byte refused for this type is 10 in hex.
  t.add(C::make<"ScheduleUpdatePermissions">(signed_sample<cm::ScheduleUpdatePermissions>()), "0f",
        "ScheduleUpdatePermissions(...)");
  // The sample holds a particle built from the secret, and the text may give no more than the
  // number of particles.
  t.add(store_sm, "00", "StoreComputeStateMachineMessage::SetParticles(<1 particles>)");
}

TEST(VariantTable, ResultCoordinationAndPreprocessingMessages) {
  Table t;
  const std::string h = id_text;
  // No outputs are set, so the text must say "<0 outputs>".
  cvm_runtime::messages::ComputeResultStateMachineMessage outputs_sm(cvm_runtime::messages::SetPartyOutputs{});
  t.add(outputs_sm, "00", "ComputeResultStateMachineMessage::SetPartyOutputs(<0 outputs>)");
  t.add(rm::ComputeResultMessage::make<"StateMachine">(outputs_sm), "00", "StateMachine(...)");
  t.add(rm::ComputeResultMessage::from(ok_result<rm::ComputeActionResult>()), "01", ok);
  t.add(rm::ResultManagerMessage::make<"Compute">(id, rm::ComputeResultMessage::make<"StateMachine">(outputs_sm)),
        "00" + id_hex + "00", "Compute(" + h + ")");
  t.add(rm::ResultManagerMessage::make<"ScheduleComputeResult">(signed_sample<rm::ScheduleComputeResult>()), "01",
        "ScheduleComputeResult(...)");

  t.add(om::QuotedOperation::make<"StandaloneStore">(), "00", "StandaloneStore");
  // These short encodings are given in full: index 1, length 1, then 70, the letter p. The Compute
  // row below likewise ends in 71 for q.
  t.add(om::QuotedOperation::make<"ProgramStore">("p"), "010170", "ProgramStore { program_id: \"p\" }");
  t.add(om::QuotedOperation::make<"Compute">("q"), "020171", "Compute { program_id: \"q\" }");
  t.add(om::OperationType::make<"StoreSecret">(), "00", "StoreSecret");
  t.add(om::OperationType::make<"UpdateSecret">(), "01", "UpdateSecret");
  t.add(om::OperationType::make<"Compute">(), "02", "Compute");
  t.add(om::GenerationResult::make<"Success">(), "00", "Success");
  t.add(om::GenerationResult::make<"Failure">(), "01", "Failure");
  using O = om::CoordinationManagerMessage;
  t.add(O::make<"PreprocessingGenerationFinished">(id, om::GenerationResult::make<"Failure">()), "00" + id_hex + "01",
        "PreprocessingGenerationFinished(" + h + ", Failure)");
  // The identifier appears twice, once for the message and once as the request's first field. The
  // closing 01 is the number of inputs; the operation comes after them, beyond the prefix, yet it
  // is what the text shows.
  t.add(O::make<"QuoteOperation">(id, om::QuoteRequest{id, {input()}, om::QuotedOperation::make<"Compute">("q")}),
        "01" + id_hex + id_hex + "01", "QuoteOperation(" + h + ", Compute { program_id: \"q\" })");
  // The last 02 is the nested operation type, Compute, and not a repeat of the outer index.
  t.add(O::make<"RequestPreprocessingElements">(
            id,
            om::PreprocessingElementsRequestMessage{
                om::OperationType::make<"Compute">(), {"service", offsets()}, {{1}, {0}}}),
        "02" + id_hex + "02", "RequestPreprocessingElements(" + h + ")");
  // This variant holds the identifier and nothing more, so the expected hex is the whole encoding
  // of 18 bytes.
  t.add(O::make<"PoolStatusRequest">(id), "03" + id_hex, "PoolStatusRequest(" + h + ")");

  using PA = pm::PreprocessingActionMessage<protocols::LambdaStateMessage>;
  // Kept in a variable because the Lambda row below wraps it again. Its bytes end in 01 for
  // failure and 04, the index of TimedOut in the preprocessing errors.
  const PA lambda_result = PA::make<"ActionResult">(pm::PreprocessingActionResult::err(
      id, cvm_runtime::managers::preprocessing::errors::PreprocessingError::make<"TimedOut">()));
  t.add(lambda_result, "00" + id_hex + "0104", err);
  t.add(PA::make<"Protocol">(id, protocols::LambdaStateMessage{}), "01" + id_hex, "Protocol(" + h + ")");
  using P = pm::PreprocessingProtocolMessage;
  // The argument is there for its type alone: M is deduced from it and the message holds a fresh
  // M{}. The word `template` is required because make is a template member of a type that depends
  // on M.
  auto protocol = [&]<class M>(M) { return pm::PreprocessingActionMessage<M>::template make<"Protocol">(id, M{}); };
  const std::string inner = "(Protocol(" + h + "))";
  t.add(P::make<"Lambda">(lambda_result), "00", "Lambda(" + err + ")");
  // Lambda is 0 and Alpha 1 in this enumeration, the reverse of PreprocessingElement, so an index
  // of one cannot be used for the other. The second 01 is the inner Protocol variant.
  t.add(P::make<"Alpha">(protocol(protocols::AlphaStateMessage{})), "0101", "Alpha" + inner);
  t.add(P::make<"PrepCompare">(protocol(protocols::PrepCompareStateMessage{})), "02", "PrepCompare" + inner);
  t.add(P::make<"PrepDivisionIntegerSecret">(protocol(protocols::PrepDivisionIntegerSecretStateMessage{})), "03",
        "PrepDivisionIntegerSecret" + inner);
  t.add(P::make<"PrepModulo">(protocol(protocols::PrepModuloStateMessage{})), "04", "PrepModulo" + inner);
  t.add(P::make<"PrepShareToParticle">(protocol(protocols::PrepShareToParticleStateMessage{})), "05",
        "PrepShareToParticle" + inner);
  t.add(P::make<"PrepPublicOutputEquality">(protocol(protocols::PrepPublicOutputEqualityStateMessage{})), "06",
        "PrepPublicOutputEquality" + inner);
  // The variant's tag and the state message it carries have different names, as for PrepTrunc
  // below; index and text follow the tag.
  t.add(P::make<"PrepEqualsIntegerSecret">(protocol(protocols::PrepPrivateOutputEqualityStateMessage{})), "07",
        "PrepEqualsIntegerSecret" + inner);
  t.add(P::make<"PrepTruncPr">(protocol(protocols::PrepTruncPrStateMessage{})), "08", "PrepTruncPr" + inner);
  t.add(P::make<"PrepTrunc">(protocol(protocols::PrepModulo2mStateMessage{})), "09", "PrepTrunc" + inner);
  using PM = pm::PreprocessingManagerMessage;
  t.add(PM::make<"Protocol">(P::make<"PrepCompare">(protocol(protocols::PrepCompareStateMessage{}))), "0002",
        "Protocol(PrepCompare(Protocol(" + h + ")))");
  // On the wire the 7 precedes the element (02 for PrepCompare), while the text prints the element
  // first. Both identifiers are the same sample, so this row cannot tell which of them the text
  // shows.
  t.add(PM::make<"InitializeGeneration">(
            pm::InitializeGenerationMessage{id, id, 7, cvm_runtime::messages::PreprocessingElement::PrepCompare}),
        "01" + id_hex + id_hex + "0702", "InitializeGeneration(" + h + ", PREP-COMPARE, 7)");
  t.add(PM::make<"StopGeneration">(id, cvm_runtime::messages::PreprocessingElement::Lambda), "02" + id_hex + "01",
        "StopGeneration(" + h + ", LAMBDA)");

  using T = TransportMessage;
  // The outermost message: its index picks the manager and the next byte is that manager's own
  // variant, so 0002 is preprocessing, then StopGeneration. The rows below step through the
  // managers up to index 4.
  t.add(T::from_preprocessing(PM::make<"StopGeneration">(id, cvm_runtime::messages::PreprocessingElement::Lambda)),
        "0002", "Preprocessing(StopGeneration(" + h + ", LAMBDA))");
  t.add(T::from_dealer(dm::DealerManagerMessage::make<"DeleteSecrets">(
            id, dm::DeleteSecretsDealerMessage::from(ok_result<dm::DeleteSecretsActionResult>()))),
        "0106", "Dealer(DeleteSecrets(" + h + "))");
  t.add(T::from_result(
            rm::ResultManagerMessage::make<"Compute">(id, rm::ComputeResultMessage::make<"StateMachine">(outputs_sm))),
        "0200", "Result(Compute(" + h + "))");
  t.add(T::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
            id, cm::StoreSecretComputeMessage::make<"StateMachine">(
                    signed_sample<cvm_runtime::messages::StoreComputeStateMachineMessage>()))),
        "0300", "Compute(StoreSecret(" + h + ", StateMachine(...)))");
  t.add(T::from_coordination(O::make<"PoolStatusRequest">(id)), "0403", "Coordination(PoolStatusRequest(" + h + "))");
}

// A plain enumeration has no variant_count or debug() for Table to use, so its values are walked
// by number.
TEST(VariantTable, PreprocessingElementKinds) {
  using cvm_runtime::messages::PreprocessingElement;
  // The position in this array is the enumerator's value: a new kind needs its name at the
  // matching place, and both the loop bound and the limit in the last check raised.
  const std::string names[] = {"ALPHA",
                               "LAMBDA",
                               "PREP-COMPARE",
                               "PREP-DIV-INT-SECRET",
                               "PREP-MODULO",
                               "PREP-S2P",
                               "PREP-PUBLIC-OUTPUT-EQUALITY",
                               "PREP-PRIVATE-OUTPUT-EQUALITY",
                               "PREP-TRUNCPR",
                               "PREP-TRUNC"};
  for (std::uint8_t i = 0; i < 10; ++i) {
    const auto e = static_cast<PreprocessingElement>(i);
    EXPECT_EQ(cvm_runtime::messages::contract_name(e), names[i]);
    // The compact form is one byte equal to the value, so renumbering the kinds would change the
    // wire format.
    EXPECT_EQ(compact_hex(e), core::to_hex(std::vector<std::uint8_t>{i}));
    EXPECT_EQ(serde::compact::decode<PreprocessingElement>(std::vector<std::uint8_t>{i}), e);
  }
  // Byte 10 is the first value past the end, and the message must name both it and the permitted
  // range.
  EXPECT_EQ(serde::compact::decode<PreprocessingElement>(std::vector<std::uint8_t>{10}).error().display(),
            "invalid value: integer `10`, expected variant index 0 <= i < 10");
}

}  // namespace
