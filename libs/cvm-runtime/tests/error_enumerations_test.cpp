// Every variant of every operation error enumeration: its wire index, its round trip, the size
// pass, its display and debug texts, and the refusal of the first index past the end. The table
// of names, payload kinds and display texts is written out independently of the declarations; a
// variant without a row, or a row without a variant, fails.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/hex.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/retrieve_secret/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/actions/store_secret/errors.hpp"
#include "cvm_runtime/actions/update_permissions/errors.hpp"
#include "cvm_runtime/actions/update_secret/errors.hpp"
#include "cvm_runtime/managers/preprocessing/errors.hpp"
#include "serde/serde.hpp"

namespace {

using namespace cvm_runtime;
using AuthKind = authentication_message::AuthenticationError::Kind;

// The payload shapes a variant can have. The kind in a row is compared with the one kind_of reads
// from the variant's type, and it selects the debug text in expected_debug. A new shape needs an
// enumerator here and a branch in sample_variant, kind_of and expected_debug.
enum class Kind { Unit, Text, Msg, Auth, Encoding, List, Transport };

// What one variant is expected to look like. The pair of enumeration and index is the key: the
// first must equal E::name, the second the variant's position. The row {"ComputeError", 21,
// "TimedOut"} therefore says that alternative 21 has this name and encodes with the byte 0x15.
struct Row {
  std::string enumeration;
  // Both the position in the std::variant and the first byte of the compact form, so reordering a
  // declaration changes the wire and fails here.
  std::size_t index;
  std::string name;
  Kind kind;
  std::optional<std::string> display;  // with the sample payloads below; none where there is no display
};

// Sample payloads: text "t", msg "m", the authentication error Signing, the encoding error
// OutOfBounds, the list ["a", "b"], the transport failure "t".
const Row rows[] = {
    {"StoreSecretError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"StoreSecretError", 1, "SecretsEncoding", Kind::Encoding, "secrets encoding failed"},
    {"StoreSecretError", 2, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"StoreSecretError", 3, "DealerInitialization", Kind::Text, "dealer initialization failed: t"},
    {"StoreSecretError", 4, "DealerUnexpectedFinish", Kind::Unit, "dealer unexpected finish"},
    {"StoreSecretError", 5, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"StoreSecretError", 6, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"StoreSecretError", 7, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"StoreSecretError", 8, "ComputeUnexpectedFinish", Kind::Unit, "compute unexpected finish"},
    {"StoreSecretError", 9, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"StoreSecretError", 10, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"StoreSecretError", 11, "BlindingFactorsNotFound", Kind::Unit, "blinding factors not found"},
    {"StoreSecretError", 12, "BlindingFactorAssignment", Kind::Msg, "blinding factor assignment failed: m"},
    {"StoreSecretError", 13, "ProgramNotFound", Kind::Unit, "program not found"},
    {"StoreSecretError", 14, "SecretSharingInitialization", Kind::Msg, "secret sharing initialization failed: m"},
    {"StoreSecretError", 15, "EmptySecrets", Kind::Unit, "no secrets provided"},
    {"StoreSecretError", 16, "TimedOut", Kind::Unit, "timed out"},
    {"StoreSecretError", 17, "PaymentVerification", Kind::Text, "payment verification failed: t"},
    {"UpdateSecretError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"UpdateSecretError", 1, "SecretsEncoding", Kind::Encoding, "secrets encoding failed"},
    {"UpdateSecretError", 2, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"UpdateSecretError", 3, "DealerInitialization", Kind::Text, "dealer initialization failed: t"},
    {"UpdateSecretError", 4, "DealerUnexpectedFinish", Kind::Unit, "dealer unexpected finish"},
    {"UpdateSecretError", 5, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"UpdateSecretError", 6, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"UpdateSecretError", 7, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"UpdateSecretError", 8, "ComputeUnexpectedFinish", Kind::Unit, "compute unexpected finish"},
    {"UpdateSecretError", 9, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"UpdateSecretError", 10, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"UpdateSecretError", 11, "BlindingFactorsNotFound", Kind::Unit, "blinding factors not found"},
    {"UpdateSecretError", 12, "BlindingFactorAssignment", Kind::Msg, "blinding factor assignment failed: m"},
    {"UpdateSecretError", 13, "ProgramNotFound", Kind::Unit, "program not found"},
    {"UpdateSecretError", 14, "SecretSharingInitialization", Kind::Msg, "secret sharing initialization failed: m"},
    {"UpdateSecretError", 15, "EmptySecrets", Kind::Unit, "secrets empty"},
    {"UpdateSecretError", 16, "Unauthorized", Kind::Unit, "User is not authorized to update secrets"},
    {"UpdateSecretError", 17, "TimedOut", Kind::Unit, "timed out"},
    {"UpdateSecretError", 18, "PaymentVerification", Kind::Text, "payment verification failed: t"},
    {"UpdateSecretError", 19, "Transport", Kind::Transport, "transport: t"},
    {"RetrieveSecretError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"RetrieveSecretError", 1, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"RetrieveSecretError", 2, "DealerInitialization", Kind::Text, "dealer initialization failed: t"},
    {"RetrieveSecretError", 3, "DealerUnexpectedFinish", Kind::Unit, "dealer unexpected finish"},
    {"RetrieveSecretError", 4, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"RetrieveSecretError", 5, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"RetrieveSecretError", 6, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"RetrieveSecretError", 7, "SecretNotStored", Kind::Unit, "secret has not been stored"},
    {"RetrieveSecretError", 8, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"RetrieveSecretError", 9, "BlindingFactorsNotFound", Kind::Unit, "blinding Factors not found"},
    {"RetrieveSecretError", 10, "ComputeUnexpectedFinish", Kind::Unit, "compute unexpected finish"},
    {"RetrieveSecretError", 11, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"RetrieveSecretError", 12, "SecretSharingInitialization", Kind::Msg, "secret sharing initialization failed: m"},
    {"RetrieveSecretError", 13, "Unauthorized", Kind::Unit, "the user is not authorized to access the secret"},
    {"RetrieveSecretError", 14, "TimedOut", Kind::Unit, "timed out"},
    {"DeleteSecretsError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"DeleteSecretsError", 1, "DealerInitialization", Kind::Text, "dealer initialization failed t"},
    {"DeleteSecretsError", 2, "DealerScheduling", Kind::Unit, "scheduling on dealer failed"},
    {"DeleteSecretsError", 3, "ComputeScheduling", Kind::Text, "scheduling on compute failed t"},
    {"DeleteSecretsError", 4, "ComputeInitialization", Kind::Unit, "compute node initialization failed"},
    {"DeleteSecretsError", 5, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"DeleteSecretsError", 6, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"DeleteSecretsError", 7, "BlindingFactorsNotFound", Kind::Unit, "blinding factors not found"},
    {"DeleteSecretsError", 8, "RepositoryDelete", Kind::Msg, "repository delete failed: m"},
    {"DeleteSecretsError", 9, "ComputeUnexpected", Kind::Msg, "compute nodes unexpected: m"},
    {"DeleteSecretsError", 10, "Unauthorized", Kind::Unit, "the user is not authorized to delete the secret"},
    {"DeleteSecretsError", 11, "TimedOut", Kind::Unit, "timed out"},
    {"StoreProgramError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"StoreProgramError", 1, "DealerInitialization", Kind::Text, "dealer initialization failed t"},
    {"StoreProgramError", 2, "DealerScheduling", Kind::Unit, "scheduling on dealer failed"},
    {"StoreProgramError", 3, "ComputeScheduling", Kind::Unit, "scheduling on compute failed"},
    {"StoreProgramError", 4, "ComputeInitialization", Kind::Unit, "compute node initialization failed"},
    {"StoreProgramError", 5, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"StoreProgramError", 6, "ProgramValidationFailed", Kind::Text, "program validation failed: t"},
    {"StoreProgramError", 7, "InvalidProgram", Kind::List, "program is not valid: [\"a\", \"b\"]"},
    {"StoreProgramError", 8, "RepositoryStore", Kind::Msg, "repository store failed: m"},
    {"StoreProgramError", 9, "ComputeUnexpectedError", Kind::Text, "unexpected error: t"},
    {"StoreProgramError", 10, "TimedOut", Kind::Unit, "timed out"},
    {"StoreProgramError", 11, "DuplicateProgramMessage", Kind::Unit, "duplicate program message"},
    {"ComputeError", 0, "DealerAuthentication", Kind::Auth, "dealer authentication error: error while signing"},
    {"ComputeError", 1, "ResultNodeAuthentication", Kind::Auth,
     "result node authentication error: error while signing"},
    {"ComputeError", 2, "SecretsEncoding", Kind::Encoding, "secrets encoding failed: out of bounds"},
    {"ComputeError", 3, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"ComputeError", 4, "DealerInitialization", Kind::Text, "dealer initialization failed t"},
    {"ComputeError", 5, "DealerUnexpectedFinish", Kind::Unit, "dealer unexpected finish"},
    {"ComputeError", 6, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"ComputeError", 7, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"ComputeError", 8, "ProgramNotFound", Kind::Unit, "program not found"},
    {"ComputeError", 9, "SecretsNotStored", Kind::Unit, "secrets have not been stored"},
    {"ComputeError", 10, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"ComputeError", 11, "ParticlesNotStored", Kind::Unit, "particles have not been stored"},
    {"ComputeError", 12, "BlindingFactorsNotStored", Kind::Unit, "blinding Factors have not been stored"},
    {"ComputeError", 13, "ComputeUnexpectedFinish", Kind::Unit, "compute unexpected finish"},
    {"ComputeError", 14, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"ComputeError", 15, "ResultScheduling", Kind::Unit, "schedule result failed"},
    {"ComputeError", 16, "ResultInitialization", Kind::Unit, "result initialization failed"},
    {"ComputeError", 17, "ResultUnexpectedFinish", Kind::Unit, "result unexpected finish"},
    {"ComputeError", 18, "ResultUnexpectedError", Kind::Msg, "result unexpected error: m"},
    {"ComputeError", 19, "SecretSharingInitialization", Kind::Msg, "secret sharer initialization: m"},
    {"ComputeError", 20, "Unauthorized", Kind::Unit, "User is not authorized"},
    {"ComputeError", 21, "TimedOut", Kind::Unit, "timed out"},
    {"ComputeError", 22, "PaymentVerification", Kind::Text, "payment verification failed: t"},
    {"UpdatePermissionsError", 0, "DealerAuthentication", Kind::Auth,
     "dealer authentication error: error while signing"},
    {"UpdatePermissionsError", 1, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"UpdatePermissionsError", 2, "DealerInitialization", Kind::Text, "dealer initialization failed: t"},
    {"UpdatePermissionsError", 3, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"UpdatePermissionsError", 4, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"UpdatePermissionsError", 5, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"UpdatePermissionsError", 6, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"UpdatePermissionsError", 7, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"UpdatePermissionsError", 8, "BlindingFactorsNotFound", Kind::Unit, "blinding factors not found"},
    {"UpdatePermissionsError", 9, "EmptySecrets", Kind::Unit, "secrets empty"},
    {"UpdatePermissionsError", 10, "Unauthorized", Kind::Unit, "User is not authorized to update permissions"},
    {"UpdatePermissionsError", 11, "RepositoryUpdate", Kind::Msg, "repository update failed: m"},
    {"UpdatePermissionsError", 12, "TimedOut", Kind::Unit, "timed out"},
    {"RetrievePermissionsError", 0, "DealerAuthentication", Kind::Auth,
     "dealer authentication error: error while signing"},
    {"RetrievePermissionsError", 1, "DealerScheduling", Kind::Text, "schedule dealer failed: t"},
    {"RetrievePermissionsError", 2, "DealerInitialization", Kind::Text, "dealer initialization failed t"},
    {"RetrievePermissionsError", 3, "DealerUnexpectedFinish", Kind::Unit, "dealer unexpected finish"},
    {"RetrievePermissionsError", 4, "DealerUnexpectedError", Kind::Msg, "dealer unexpected error: m"},
    {"RetrievePermissionsError", 5, "ComputeInitialization", Kind::Unit, "compute initialization failed"},
    {"RetrievePermissionsError", 6, "ComputeScheduling", Kind::Unit, "schedule compute failed"},
    {"RetrievePermissionsError", 7, "ParticleNotFound", Kind::Unit, "particle not found"},
    {"RetrievePermissionsError", 8, "BlindingFactorsNotFound", Kind::Unit, "blinding Factors not found"},
    {"RetrievePermissionsError", 9, "SecretNotStored", Kind::Unit, "secret has not been stored"},
    {"RetrievePermissionsError", 10, "ComputeUnexpectedFinish", Kind::Unit, "compute unexpected finish"},
    {"RetrievePermissionsError", 11, "ComputeUnexpectedError", Kind::Msg, "compute unexpected error: m"},
    {"RetrievePermissionsError", 12, "SecretSharingInitialization", Kind::Msg,
     "secret sharing initialization failed: m"},
    {"RetrievePermissionsError", 13, "Unauthorized", Kind::Unit, "user is not authorized"},
    {"RetrievePermissionsError", 14, "TimedOut", Kind::Unit, "timed out"},
    {"PreprocessingError", 0, "Initialization", Kind::Msg, std::nullopt},
    {"PreprocessingError", 1, "StateMachine", Kind::Msg, std::nullopt},
    {"PreprocessingError", 2, "Shutdown", Kind::Msg, std::nullopt},
    {"PreprocessingError", 3, "Unexpected", Kind::Msg, std::nullopt},
    {"PreprocessingError", 4, "TimedOut", Kind::Unit, std::nullopt},
};

// Builds a variant and fills in whichever payload it has, found by probing for members instead of
// naming types. The three payloads held in a member called error are told apart by what that
// member offers: kind() for authentication, cause() for encoding, text for transport. A variant
// that matches no probe is a unit and is returned as constructed.
template <class V>
V sample_variant() {
  V v{};
  if constexpr (requires { v.text; }) v.text = "t";
  if constexpr (requires { v.msg; }) v.msg = "m";
  if constexpr (requires { v.items; }) v.items = {"a", "b"};
  if constexpr (requires { v.error.kind(); }) v.error = AuthKind::Signing;
  // Only ComputeError puts this cause in its display text, as "secrets encoding failed: out of
  // bounds"; the store and update enumerations leave it out. The debug text names it in all three.
  if constexpr (requires { v.error.cause(); }) v.error = variables::EncodingError::out_of_bounds();
  if constexpr (requires { v.error.text; }) v.error.text = "t";
  return v;
}

// Classifies a variant by its type alone, without looking at the table, so that check_value can
// hold the result against the row. The probes are those of sample_variant in the same order, and
// the first match decides. The two functions must be changed together, or a sample would be filled
// in one way and classified in another.
template <class V>
Kind kind_of() {
  V v{};
  if constexpr (requires { v.text; }) return Kind::Text;
  if constexpr (requires { v.msg; }) return Kind::Msg;
  if constexpr (requires { v.items; }) return Kind::List;
  if constexpr (requires { v.error.kind(); }) return Kind::Auth;
  if constexpr (requires { v.error.cause(); }) return Kind::Encoding;
  if constexpr (requires { v.error.text; }) return Kind::Transport;
  return Kind::Unit;
}

// Derives the debug text from the row's name and kind, assuming the payloads that sample_variant
// fills in. The row for DealerScheduling gives DealerScheduling("t"), and the one for
// DealerUnexpectedError gives DealerUnexpectedError { msg: "m" }. A change to a sample payload has
// to be repeated here.
std::string expected_debug(const Row& r) {
  switch (r.kind) {
    case Kind::Unit:
      return r.name;
    case Kind::Text:
      return r.name + "(\"t\")";
    case Kind::Msg:
      // The one kind printed with a field name in braces; the other payloads are printed in
      // parentheses.
      return r.name + " { msg: \"m\" }";
    case Kind::Auth:
      return r.name + "(Signing)";
    case Kind::Encoding:
      return r.name + "(OutOfBounds)";
    case Kind::List:
      return r.name + "([\"a\", \"b\"])";
    case Kind::Transport:
      // The debug text keeps the name of the wrapped type, while the display text of the same
      // value is "transport: t".
      return r.name + "(TransportError(\"t\"))";
  }
  // Not reached for the enumerators above; it gives the function a return value on every path.
  return {};
}

// Indexes the table by enumeration and position. The pointers refer to the namespace-level array
// rows, so they stay valid for the whole program. If two rows had the same key, the later one
// would replace the earlier.
std::map<std::pair<std::string, std::size_t>, const Row*> row_index() {
  std::map<std::pair<std::string, std::size_t>, const Row*> m;
  for (const Row& r : rows) m[{r.enumeration, r.index}] = &r;
  return m;
}

// The checks of one value of the enumeration, the variant at `index` with its sample payload;
// `kind` is the payload kind of that variant's type. Compiled once per enumeration, not per variant.
template <class E>
void check_value(E e, std::size_t index, Kind kind, const Row& row) {
  EXPECT_EQ(e.variant_name(), row.name);
  // The kind comes from the variant's C++ type and the row's from the table, so a payload whose
  // type changes is caught even where the texts happen to agree.
  EXPECT_EQ(kind, row.kind);
  // The PreprocessingError rows carry no display text, so the comparison is skipped for them. This
  // is a run-time test: display() still has to compile for each enumeration that is checked.
  if (row.display) {
    EXPECT_EQ(e.display(), *row.display);
  }
  EXPECT_EQ(e.debug(), expected_debug(row));
  const auto bytes = serde::compact::encode(e);
  ASSERT_TRUE(bytes);
  // Guards the access to the first byte below.
  ASSERT_FALSE(bytes->empty());
  // The compact form writes a small index as a single byte. The largest index in the table is 22,
  // so the first byte is the whole index and the payload, if there is one, follows it.
  EXPECT_EQ((*bytes)[0], index);
  // The size pass computes the length separately from the encoding, and the two must agree for
  // each payload kind.
  EXPECT_EQ(serde::compact::encoded_size(e), bytes->size());
  const auto back = serde::compact::decode<E>(*bytes);
  // Ends the check here on failure, since the next line reads the decoded value.
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(*back == e);
  E copy = e;  // deep: dropping the source leaves the copy's texts intact
  // Overwrites the source with a default value. If the copy shared its texts with the source, the
  // debug text below would change or read released storage.
  e = E{};
  EXPECT_EQ(copy.debug(), expected_debug(row));
}

// The enumeration's value holding variant `I` with its sample payload.
template <class E, std::size_t I>
E sample_value() {
  E e;
  e.value.template emplace<I>(sample_variant<std::variant_alternative_t<I, decltype(E{}.value)>>());
  return e;
}

// A variant's sample value (made on demand) and the payload kind of its type.
template <class E>
struct Sample {
  // A plain function pointer, so the array in check_enumeration holds no enumeration values; each
  // one is built when its turn comes and dropped after its check.
  E (*make)();
  Kind kind;
};

// Finds the row of variant i, marks it as covered and runs the checks on a fresh sample. A failed
// ASSERT returns from this function only, so the loop in check_enumeration goes on and one run can
// report several bad variants.
template <class E>
void check_indexed(const Sample<E>& sample, std::size_t i,
                   const std::map<std::pair<std::string, std::size_t>, const Row*>& index,
                   std::set<std::pair<std::string, std::size_t>>& covered) {
  // Adds the enumeration and position to the failure messages raised below, which otherwise point
  // at lines shared by all variants.
  SCOPED_TRACE(std::string(E::name) + " variant " + std::to_string(i));
  const auto it = index.find({std::string(E::name), i});
  ASSERT_NE(it, index.end()) << "no row for this variant";
  // Marked before the checks run, so a variant that fails one of them is not reported a second
  // time as a row without a variant.
  covered.insert(it->first);
  check_value<E>(sample.make(), i, sample.kind, *it->second);
}

// Checks one enumeration from its first variant to its last, then the first index past the end.
// The positions it visits are added to covered, which the caller shares between all the
// enumerations and compares with the table at the end.
template <class E>
void check_enumeration(std::set<std::pair<std::string, std::size_t>>& covered) {
  const auto index = row_index();
  const auto samples = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Sample<E>, sizeof...(I)>{
        Sample<E>{&sample_value<E, I>, kind_of<std::variant_alternative_t<I, decltype(E{}.value)>>()}...};
  }
  (std::make_index_sequence<E::variant_count>{});
  for (std::size_t i = 0; i < samples.size(); ++i) check_indexed(samples[i], i, index, covered);
  // The count itself is the first invalid index. ComputeError has variants 0 to 22, so the byte 23
  // must be refused with "integer `23`, expected variant index 0 <= i < 23". The number of
  // variants is thereby pinned on the wire as well, and one byte is enough because the counts are
  // small.
  const std::uint8_t past_end[] = {static_cast<std::uint8_t>(E::variant_count)};
  const auto refused = serde::compact::decode<E>(past_end);
  // The error text may only be read once the decoding is known to have failed.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid value: integer `" + std::to_string(E::variant_count) +
                                           "`, expected variant index 0 <= i < " + std::to_string(E::variant_count));
}

// Works in both directions. Each check_enumeration call fails for a variant that has no row, and
// the loop at the end fails for a row that no variant claimed. An enumeration with rows in the
// table but no call here would have all its rows reported.
TEST(ErrorEnumerations, EveryVariantHasItsRowAndEveryRowItsVariant) {
  std::set<std::pair<std::string, std::size_t>> covered;
  check_enumeration<actions::store_secret::errors::StoreSecretError>(covered);
  check_enumeration<actions::update_secret::errors::UpdateSecretError>(covered);
  check_enumeration<actions::retrieve_secret::errors::RetrieveSecretError>(covered);
  check_enumeration<actions::delete_secrets::errors::DeleteSecretsError>(covered);
  check_enumeration<actions::store_program::errors::StoreProgramError>(covered);
  check_enumeration<actions::compute::errors::ComputeError>(covered);
  check_enumeration<actions::update_permissions::errors::UpdatePermissionsError>(covered);
  check_enumeration<actions::retrieve_permissions::errors::RetrievePermissionsError>(covered);
  check_enumeration<managers::preprocessing::errors::PreprocessingError>(covered);
  // Catches rows the first pass cannot see: one whose index is past the last variant, or whose
  // enumeration name matches none of the types above.
  for (const Row& r : rows) {
    EXPECT_TRUE(covered.contains({r.enumeration, r.index})) << r.enumeration << " has no variant " << r.name;
  }
}

// For values that are expected to encode: the result is dereferenced without a check.
std::string hex_of(const auto& value) { return core::to_hex(*serde::compact::encode(value)); }

// Spells out whole encodings as literal bytes, so the expected form does not depend on the encoder
// or on the table above. An encoding is the variant index, then the payload, where a text or a
// list is preceded by its length.
TEST(ErrorEnumerations, WireExamples) {
  using actions::compute::errors::ComputeError;
  using actions::store_program::errors::StoreProgramError;
  using actions::store_secret::errors::StoreSecretError;
  using managers::preprocessing::errors::PreprocessingError;
  // TimedOut is variant 21 of ComputeError, which is 0x15. A unit variant has no payload, so the
  // index is the whole encoding.
  EXPECT_EQ(hex_of(ComputeError::make<"TimedOut">()), "15");
  // Index 06, length 03, then 61 62 63 for "abc". The field name msg does not appear on the wire.
  EXPECT_EQ(hex_of(ComputeError::make<"DealerUnexpectedError">("abc")), "0603616263");
  // An empty text still writes its length, which sets it apart from a unit variant.
  EXPECT_EQ(hex_of(ComputeError::make<"DealerUnexpectedError">("")), "0600");
  // Variant 22 is 0x16. A text payload is laid out just like a msg payload; the two kinds differ
  // only in the debug text.
  EXPECT_EQ(hex_of(ComputeError::make<"PaymentVerification">("abc")), "1603616263");
  // ComputeError has two variants that carry an authentication error, at 0 and 1. The conversion
  // picks the dealer's, hence 00, followed by 04 for Signing.
  EXPECT_EQ(hex_of(ComputeError::from(AuthKind::Signing)), "0004");
  // Two indices in a row: 02 for the variant and 00 for the encoding error inside it.
  EXPECT_EQ(hex_of(ComputeError::make<"SecretsEncoding">(variables::EncodingError::prime_too_small())), "0200");
  // Index 07, two items, then each item with its own length: 01 61 for "a" and 02 62 63 for "bc".
  EXPECT_EQ(hex_of(StoreProgramError::make<"InvalidProgram">(std::vector<std::string>{"a", "bc"})), "07020161026263");
  EXPECT_EQ(hex_of(PreprocessingError::make<"Initialization">("x")), "000178");
  EXPECT_EQ(hex_of(PreprocessingError::make<"TimedOut">()), "04");
  // The same name has another index here: TimedOut is 14, or 0x0e, in this enumeration and 21 in
  // ComputeError. An index means something only together with its enumeration.
  EXPECT_EQ(hex_of(actions::retrieve_secret::errors::RetrieveSecretError::make<"TimedOut">()), "0e");
  EXPECT_EQ(hex_of(StoreSecretError::make<"DealerScheduling">("ab")), "02026162");
  // Text lengths of 250 and 251 bytes take one- and three-byte prefixes.
  EXPECT_EQ(hex_of(ComputeError::make<"ComputeUnexpectedError">(std::string(250, 'z'))).substr(0, 4), "0efa");
  // After the index 0e, fb announces a two-byte length and fb 00 is 251, low byte first. A length
  // of 250 is still written directly, as fa.
  EXPECT_EQ(hex_of(ComputeError::make<"ComputeUnexpectedError">(std::string(251, 'z'))).substr(0, 8), "0efbfb00");
}

// The causes a value carries stay in this process: they change neither its wire form, nor its
// display text, nor what it equals; a decoded value has none.
TEST(ErrorEnumerations, CausesStayLocal) {
  using actions::store_secret::errors::StoreSecretError;
  const auto plain = StoreSecretError::make<"DealerInitialization">("fetch discovery result error");
  // The same variant and text as plain, so the causes are the only difference between the two
  // values. The empty string in the middle of the list is there to be dropped.
  const auto caused = StoreSecretError::make<"DealerInitialization">("fetch discovery result error")
                          .caused_by({"key not found: k", "", "outbound failure"});
  // The remaining causes keep the order in which they were given.
  EXPECT_EQ(caused.causes, (std::vector<std::string>{"key not found: k", "outbound failure"}));
  EXPECT_EQ(hex_of(caused), hex_of(plain));
  EXPECT_EQ(caused.display(), plain.display());
  // Equality leaves the causes out, so a comparison of whole values cannot tell whether they were
  // kept. The checks below therefore look at the causes member itself.
  EXPECT_EQ(caused, plain);
  const auto back = serde::compact::decode<StoreSecretError>(*serde::compact::encode(caused));
  ASSERT_TRUE(back);
  // The causes were never written, so nothing could bring them back on the receiving side.
  EXPECT_TRUE(back->causes.empty());
  EXPECT_EQ(StoreSecretError(caused).causes, caused.causes);  // copies keep them
}

// Display texts at the edges that the table's sample payloads do not reach: an empty list, quotes
// inside an item, an empty message, a transport text nested in another error, and a cause that is
// left out.
TEST(ErrorEnumerations, DisplayDepartures) {
  using actions::store_program::errors::StoreProgramError;
  EXPECT_EQ(StoreProgramError::make<"InvalidProgram">(std::vector<std::string>{}).display(),
            "program is not valid: []");
  // Items are quoted and their inner quotes escaped, so the text say "hi" appears as "say \"hi\""
  // between the brackets.
  EXPECT_EQ(StoreProgramError::make<"InvalidProgram">(std::vector<std::string>{"say \"hi\""}).display(),
            "program is not valid: [\"say \\\"hi\\\"\"]");
  // An empty message leaves the prefix as it is, with the colon and the trailing space.
  EXPECT_EQ(actions::update_permissions::errors::UpdatePermissionsError::make<"RepositoryUpdate">("").display(),
            "repository update failed: ");
  // The variant holds plain text, so the transport error is turned into its display form first.
  // That explains the inner "transport: " prefix; the outer text has no colon after "failed".
  EXPECT_EQ(actions::delete_secrets::errors::DeleteSecretsError::make<"ComputeScheduling">(
                services::transport::TransportError{"closed"}.display())
                .display(),
            "scheduling on compute failed transport: closed");
  // Another encoding error than the table's sample gives the same text, which shows that this
  // display does not depend on the cause.
  EXPECT_EQ(actions::store_secret::errors::StoreSecretError::make<"SecretsEncoding">(
                variables::EncodingError::prime_too_small())
                .display(),
            "secrets encoding failed");
}

// cause() gives back the authentication error that from() wrapped, and nullopt for a variant that
// carries none.
TEST(ErrorEnumerations, StoreProgramCauseIsTheAuthenticationError) {
  using actions::store_program::errors::StoreProgramError;
  EXPECT_EQ(StoreProgramError::from(AuthKind::FailedPubKeyAuthentication).cause(),
            authentication_message::AuthenticationError(AuthKind::FailedPubKeyAuthentication));
  EXPECT_EQ(StoreProgramError::make<"TimedOut">().cause(), std::nullopt);
}

// Lists each kind with its text and checks that its numeric value is also its wire byte. The
// enumerators' values are therefore part of the format and cannot be reordered freely.
TEST(ErrorEnumerations, AuthenticationErrorTexts) {
  using authentication_message::AuthenticationError;
  const std::pair<AuthKind, std::string> cases[] = {
      {AuthKind::PasswordAuthenticationNotSupported, "password authentication not supported"},
      {AuthKind::FailedPubKeyAuthentication, "failed authentication using public key"},
      {AuthKind::InvalidAuthenticationKeys, "the authentication keys used are invalid/unparseable"},
      {AuthKind::Hashing, "hashing error"},
      {AuthKind::Signing, "error while signing"},
      {AuthKind::MessageSerialization, "unable to serialize/deserialize message"},
  };
  for (const auto& [kind, text] : cases) {
    const AuthenticationError e(kind);
    EXPECT_EQ(e.display(), text);
    // The whole encoding is one byte equal to the enumerator's value; Signing, for example, is 04.
    EXPECT_EQ(hex_of(e), core::to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(kind)}));
    EXPECT_EQ(serde::compact::decode<AuthenticationError>(*serde::compact::encode(e)), e);
  }
  // The six kinds take the indices 0 to 5, so 6 is the first to be refused. A seventh kind would
  // make this check fail and call for a line in the list above.
  const std::uint8_t six[] = {6};
  EXPECT_EQ(serde::compact::decode<AuthenticationError>(six).error().display(),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
}

}  // namespace
