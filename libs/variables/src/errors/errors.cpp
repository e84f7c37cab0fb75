/*
 * Turns the error values of secret encoding, decoding, masking and particle creation into text.
 * Every class here keeps its current alternative in a variant, v_, and the methods only read it.
 * display() builds a sentence for people, debug() builds the alternative's label with its payload
 * in parentheses, and cause(), defined here for two classes, gives the text of a wrapped error. An
 * error that wraps another calls the same method on it, so a nested failure reads from the
 * outermost step to the innermost.
 */
#include "basic_types/types/debug_text.hpp"
#include "variables/errors/decoding_error.hpp"
#include "variables/errors/encode_variable_error.hpp"
#include "variables/errors/encoding_error.hpp"
#include "variables/errors/mask_error.hpp"
#include "variables/errors/particle_creation_error.hpp"
#include "variables/errors/reconstruct_blinding_factors_error.hpp"
#include "variables/errors/recovered_output_error.hpp"

namespace variables {

namespace {
// Joins several lambdas into one callable by inheriting from each of them and bringing their call
// operators into a single overload set. Without the using line the operators would sit in separate
// bases and a call would be ambiguous. An alternative that no lambda accepts stops the build, so
// extending a variant forces the visits over it to be extended too.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Lambda types cannot be spelled out, so the parameter list has to be deduced from the braces at
// the call. C++20 deduces it for aggregates by itself; C++17 needs this guide.
template <class... F>
overloaded(F...) -> overloaded<F...>;
}  // namespace

// ---- EncodeVariableError ----

std::string EncodeVariableError::display() const {
  // std::visit needs the same return type from every lambda. A bare literal would be returned as a
  // const char*, so that lambda states std::string, while the concatenation already is one. A
  // kind_name of "Boolean" gives "Boolean can not contain elements".
  return std::visit(
      overloaded{
          [](const MissingData&) -> std::string { return "the variable could not be transformed, data was missing"; },
          [](const UnsupportedContainment& e) { return e.kind_name + " can not contain elements"; },
      },
      v_);
}

// Passes kind_name through debug_quoted, where display() pastes it in as it is.
std::string EncodeVariableError::debug() const {
  return std::visit(overloaded{
                        [](const MissingData&) -> std::string { return "MissingData"; },
                        [](const UnsupportedContainment& e) {
                          return "UnsupportedContainment(" + basic_types::debug_quoted(e.kind_name) + ")";
                        },
                    },
                    v_);
}

// ---- EncodingError ----

std::string EncodingError::display() const {
  // PrimeTooSmall is worded from the caller's side: the integer does not fit the modulus in use.
  // An EncodeVariableError passes through without a prefix, while the two basic_types errors get
  // one. The encoder tests compare several of these texts literally, so a change of wording breaks
  // them.
  return std::visit(
      overloaded{
          [](const PrimeTooSmall&) -> std::string { return "supplied integer secret is too big"; },
          [](const OutOfBounds&) -> std::string { return "out of bounds"; },
          [](const SecretBranchNotFound&) -> std::string { return "secret for a tuple's branch not found"; },
          [](const basic_types::UnimplementedError& e) { return "not implemented: " + e.display(); },
          [](const EncodeVariableError& e) { return e.display(); },
          [](const basic_types::TypeError& e) { return "type error: " + e.display(); },
      },
      v_);
}

// The labels are not always class names: UnimplementedError prints as "Unimplemented",
// EncodeVariableError as "TransformVariableError" and TypeError as "Type".
std::string EncodingError::debug() const {
  return std::visit(overloaded{
                        [](const PrimeTooSmall&) -> std::string { return "PrimeTooSmall"; },
                        [](const OutOfBounds&) -> std::string { return "OutOfBounds"; },
                        [](const SecretBranchNotFound&) -> std::string { return "SecretBranchNotFound"; },
                        [](const basic_types::UnimplementedError& e) { return "Unimplemented(" + e.debug() + ")"; },
                        [](const EncodeVariableError& e) { return "TransformVariableError(" + e.debug() + ")"; },
                        [](const basic_types::TypeError& e) { return "Type(" + e.debug() + ")"; },
                    },
                    v_);
}

// Uses get_if, which gives null unless that alternative is held. Unlike the visits, this chain is
// not checked by the compiler: a new wrapping alternative left out here would silently report no
// cause.
std::optional<std::string> EncodingError::cause() const {
  if (const auto* e = std::get_if<basic_types::UnimplementedError>(&v_)) return e->display();
  if (const auto* e = std::get_if<basic_types::TypeError>(&v_)) return e->display();
  // display() already shows this error's whole text, so returning that text again would repeat the
  // message. The answer is therefore the cause one level further down, if it has one.
  if (const auto* e = std::get_if<EncodeVariableError>(&v_)) return e->cause();
  // PrimeTooSmall, OutOfBounds and SecretBranchNotFound wrap nothing and end here.
  return std::nullopt;
}

// ---- DecodingError ----

std::string DecodingError::display() const {
  // The first five alternatives give fixed text, so the message tells the kind of failure but not
  // the element or bytes that caused it.
  return std::visit(overloaded{
                        [](const Unsupported&) -> std::string { return "unsupported decoding"; },
                        [](const FromBigIntError&) -> std::string { return "bigint error decoding a biguint"; },
                        [](const FromUtf8Error&) -> std::string { return "utf8 error decoding a string"; },
                        [](const ModularDecoding&) -> std::string { return "modular number decoding failed"; },
                        [](const OutOfBounds&) -> std::string { return "out of bounds"; },
                        [](const basic_types::UnimplementedError& e) { return "not implemented: " + e.display(); },
                        [](const EncodeVariableError& e) { return e.display(); },
                        [](const basic_types::TypeError& e) { return "type error: " + e.display(); },
                    },
                    v_);
}

// OutOfBounds and the three wrapped errors print exactly as in EncodingError::debug(), so this
// text alone does not tell whether encoding or decoding failed.
std::string DecodingError::debug() const {
  return std::visit(overloaded{
                        [](const Unsupported&) -> std::string { return "Unsupported"; },
                        [](const FromBigIntError&) -> std::string { return "FromBigIntError"; },
                        [](const FromUtf8Error&) -> std::string { return "FromUtf8Error"; },
                        [](const ModularDecoding&) -> std::string { return "ModularDecoding"; },
                        [](const OutOfBounds&) -> std::string { return "OutOfBounds"; },
                        [](const basic_types::UnimplementedError& e) { return "Unimplemented(" + e.debug() + ")"; },
                        [](const EncodeVariableError& e) { return "TransformVariableError(" + e.debug() + ")"; },
                        [](const basic_types::TypeError& e) { return "Type(" + e.debug() + ")"; },
                    },
                    v_);
}

// Keeps the rule of EncodingError::cause(): wrapped errors give their text, EncodeVariableError is
// skipped over to its own cause, and the five plain alternatives give nullopt.
std::optional<std::string> DecodingError::cause() const {
  if (const auto* e = std::get_if<basic_types::UnimplementedError>(&v_)) return e->display();
  if (const auto* e = std::get_if<basic_types::TypeError>(&v_)) return e->display();
  if (const auto* e = std::get_if<EncodeVariableError>(&v_)) return e->cause();
  return std::nullopt;
}

// ---- MaskError ----

std::string MaskError::display() const {
  // The prefix names the step that failed and the wrapped error supplies the detail after it.
  return std::visit(
      overloaded{
          [](const MaskCountMismatch&) -> std::string { return "the number of masks doesn't match the chunk count"; },
          [](const MaskNotFound&) -> std::string { return "mask not found"; },
          [](const math::DivByZero& e) { return "arithmetic error: " + e.display(); },
          [](const math::ModularDecodingError& e) { return "decoding: " + e.display(); },
          [](const basic_types::UnimplementedError& e) { return "not implemented: " + e.display(); },
          [](const basic_types::TypeError& e) { return "type error: " + e.display(); },
      },
      v_);
}

// "Arithmetic" and "Decoding" name the role the math error plays in masking, not its class.
std::string MaskError::debug() const {
  return std::visit(overloaded{
                        [](const MaskCountMismatch&) -> std::string { return "MaskCountMismatch"; },
                        [](const MaskNotFound&) -> std::string { return "MaskNotFound"; },
                        [](const math::DivByZero& e) { return "Arithmetic(" + e.debug() + ")"; },
                        [](const math::ModularDecodingError& e) { return "Decoding(" + e.debug() + ")"; },
                        [](const basic_types::UnimplementedError& e) { return "Unimplemented(" + e.debug() + ")"; },
                        [](const basic_types::TypeError& e) { return "Type(" + e.debug() + ")"; },
                    },
                    v_);
}

// ---- ReconstructBlindingFactorsError ----

std::string ReconstructBlindingFactorsError::display() const {
  // Both alternatives wrap another error, so each lambda concatenates and none has to state its
  // return type.
  return std::visit(overloaded{
                        [](const shamir::SecretSharerError& e) { return "recovery: " + e.display(); },
                        [](const math::ModularDecodingError& e) { return "decoding: " + e.display(); },
                    },
                    v_);
}

std::string ReconstructBlindingFactorsError::debug() const {
  return std::visit(overloaded{
                        [](const shamir::SecretSharerError& e) { return "Recovery(" + e.debug() + ")"; },
                        [](const math::ModularDecodingError& e) { return "Decoding(" + e.debug() + ")"; },
                    },
                    v_);
}

// ---- ParticleCreationError ----

std::string ParticleCreationError::display() const {
  // Prefixes add up with nesting. A ModularDecodingError inside a ReconstructBlindingFactorsError
  // reads "failed to reconstruct blinding factors: decoding: " and then its own text.
  return std::visit(
      overloaded{
          [](const ReconstructBlindingFactorsError& e) {
            return "failed to reconstruct blinding factors: " + e.display();
          },
          [](const MaskError& e) { return "failed to mask secret: " + e.display(); },
          [](const InputBlindingFactorsNotFound& e) {
            return "failed to find input blinding factors: " + e.input_name;
          },
          [](const BlindingFactorsMissing& e) { return "missing blinding factors for secret: " + e.input_name; },
          [](const BlindingFactorOffsets& e) {
            return "blinding factor offsets do not match the elements of secret: " + e.input_name;
          },
          [](const DuplicatePartyShares& e) {
            // The party is shown in base58 here, while debug() uses the identifier's own debug
            // form.
            return "duplicate blinding factor shares from party " + e.party.to_base58();
          },
      },
      v_);
}

// Labels nest like the prefixes of display(): the same decoding failure gives
// "ReconstructBlindingFactors(Decoding(...))". Input names are quoted here, so an empty name or
// one with blanks can still be told from the text around it.
std::string ParticleCreationError::debug() const {
  return std::visit(
      overloaded{
          [](const ReconstructBlindingFactorsError& e) { return "ReconstructBlindingFactors(" + e.debug() + ")"; },
          [](const MaskError& e) { return "MaskSecret(" + e.debug() + ")"; },
          [](const InputBlindingFactorsNotFound& e) {
            return "InputBlindingFactorsNotFound(" + basic_types::debug_quoted(e.input_name) + ")";
          },
          [](const BlindingFactorsMissing& e) {
            return "BlindingFactorsMissing(" + basic_types::debug_quoted(e.input_name) + ")";
          },
          [](const BlindingFactorOffsets& e) {
            return "BlindingFactorOffsets(" + basic_types::debug_quoted(e.input_name) + ")";
          },
          [](const DuplicatePartyShares& e) { return "DuplicatePartyShares(" + e.party.debug() + ")"; },
      },
      v_);
}

// ---- RecoveredOutputError ----

std::string RecoveredOutputError::display() const {
  // A type error is passed on without the "type error: " prefix that the encoding, decoding and
  // mask errors add. The refused type is printed in its debug form in both methods.
  return std::visit(overloaded{
                        [](const NotAllowed& e) { return e.type.debug() + " is not allowed as recovered output"; },
                        [](const basic_types::TypeError& e) { return e.display(); },
                    },
                    v_);
}

// Labels the type error as "Type(...)", so the two alternatives can be told apart here even though
// display() does not mark it.
std::string RecoveredOutputError::debug() const {
  return std::visit(overloaded{
                        [](const NotAllowed& e) { return "NotAllowed(" + e.type.debug() + ")"; },
                        [](const basic_types::TypeError& e) { return "Type(" + e.debug() + ")"; },
                    },
                    v_);
}

}  // namespace variables
