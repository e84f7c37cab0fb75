// The walk over a program's operations: each call frame (the program, or one call of a function)
// evaluates the operations an output or a return value needs, operands first, with an explicit
// stack, so a long chain of operations cannot exhaust the thread's stack. Only function calls
// nest, and their depth is limited.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "cluster/interpreter/interpreter.hpp"
#include "literals.hpp"
#include "scalar_ops.hpp"

namespace cluster::interpreter {

namespace {

namespace mir = compiler_backend::models::mir;
using mir::InstructionId;
using mir::Operation;
using mir::OperationKind;

InterpreterError error(InterpreterErrorKind kind, std::string detail) { return {kind, std::move(detail)}; }

// The operations whose values `op` consumes, in the order it reads them.
std::vector<InstructionId> operands_of(const Operation& op) {
  // This list and the reads in `apply` must agree: `apply` fetches operands with `at`, which
  // throws for an id that was not listed here and so never evaluated. A new kind whose fields
  // match no branch falls to the last one and counts as having no operands, as inputs, literals,
  // argument references and random draws do.
  return std::visit(
      [](const auto& r) -> std::vector<InstructionId> {
        using R = std::decay_t<decltype(r)>;
        // Types are tested by name before the test for `left` and `right` fields, which takes in
        // zip and the scalar two-operand kinds together. If-else lists both arms, so both are
        // evaluated, and a division by zero in the arm not chosen still fails the run.
        if constexpr (std::is_same_v<R, mir::Reduce>)
          return {r.inner, r.initial};
        else if constexpr (std::is_same_v<R, mir::Map> || std::is_same_v<R, mir::Unzip>)
          return {r.inner};
        else if constexpr (requires {
                             r.left;
                             r.right;
                           })
          return {r.left, r.right};
        else if constexpr (std::is_same_v<R, mir::Cast>)
          return {r.target};
        else if constexpr (std::is_same_v<R, mir::QuonFunctionCall>)
          return r.args;
        else if constexpr (std::is_same_v<R, mir::ArrayAccessor> || std::is_same_v<R, mir::TupleAccessor>)
          return {r.source};
        else if constexpr (std::is_same_v<R, mir::New>)
          return r.elements;
        else if constexpr (std::is_same_v<R, mir::IfElse>)
          return {r.this_, r.arg_0, r.arg_1};
        else if constexpr (std::is_same_v<R, mir::Reveal>)
          return {r.this_};
        else if constexpr (std::is_same_v<R, mir::Not>)
          return {r.operand};
        else
          return {};
      },
      op.variant());
}

// True when every element of `value` is a residue in [0, p).
bool in_field(const FieldValue& value, const BigInt& p) {
  // An empty array passes, since it holds no element that could be out of range.
  if (const auto* a = value.as_array()) {
    for (const auto& e : a->values)
      if (!in_field(e, p)) return false;
    return true;
  }
  if (const auto* t = value.as_tuple()) return in_field(t->left(), p) && in_field(t->right(), p);
  if (const auto* blob = value.get_if<QuonValueKind::SecretBlob>()) {
    for (const auto& e : blob->value)
      if (e < 0 || e >= p) return false;
    return true;
  }
  return std::visit(
      [&](const auto& payload) {
        // Zero is accepted and p itself is refused: with p = 7 the residues 0 to 6 pass. A payload
        // that is not a `BigInt` counts as outside the field.
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, BigInt>) return payload >= 0 && payload < p;
        return false;
      },
      value.variant());
}

// The residue of a single-element leaf, or null for arrays, tuples and blobs. The pointer leads
// into `value`, so it must not outlive it.
const BigInt* scalar_residue(const FieldValue& value) {
  if (!value.is_primitive() || value.discriminant() == QuonValueKind::SecretBlob) return nullptr;
  return std::visit(
      [](const auto& payload) -> const BigInt* {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, BigInt>) return &payload;
        return nullptr;
      },
      value.variant());
}

// One object serves one run. The step count, the random node count and the generator carry on
// across all frames and outputs, while computed values belong to a `Frame`. Program, inputs and
// field are held by reference and must outlive the object.
class Evaluator {
 public:
  Evaluator(const ProgramMIR& program, const Inputs& inputs, const Field& field, const Options& options)
      : program_(program), inputs_(inputs), field_(field), limits_(options.limits), rng_(options.random_seed) {}

  // The state of one activation: the program's own, or a single call of a function. Each call gets
  // a fresh frame, so the same operation id in two calls gives two separate values.
  struct Frame {
    const mir::InstructionMap& instructions;
    // Null in the program's own frame.
    const mir::QuonFunction* function;
    // Arguments by parameter name, already converted to the parameter types.
    std::map<std::string, FieldValue> args;
    // 0 for the program, and one more than the caller's for a function call.
    std::uint32_t depth;
    // Finished operations only. An entry is written once, after conversion to the operation's
    // declared type, and its presence is what makes later uses skip the work.
    std::map<InstructionId, FieldValue> values;
  };

  std::expected<FieldValue, InterpreterError> evaluate(Frame& frame, InstructionId root);

  Frame program_frame() { return Frame{program_.instructions, nullptr, {}, 0, {}}; }

 private:
  std::expected<FieldValue, InterpreterError> apply(Frame& frame, const Operation& op);
  std::expected<FieldValue, InterpreterError> call(const Frame& caller, InstructionId function_id,
                                                   std::vector<FieldValue> args, std::size_t arity);
  std::expected<FieldValue, InterpreterError> random_value(const QuonType& type);
  BigInt random_below(const BigInt& bound);

  const ProgramMIR& program_;
  const Inputs& inputs_;
  const Field& field_;
  Limits limits_;
  // Shared by all random operations, so what each one gets depends on the order of evaluation as
  // well as on the seed. Changing the order of the walk changes the values for a given seed.
  std::mt19937_64 rng_;
  std::uint64_t steps_ = 0;
  std::uint64_t random_nodes_ = 0;
};

// Depth-first walk in which an operation is met twice: the first visit marks it and pushes its
// operands, the second, when they are all done, applies it. For c = a + b the stack goes [c], [c,
// a, b], [c, a], [c], so the last operand is computed first.
std::expected<FieldValue, InterpreterError> Evaluator::evaluate(Frame& frame, InstructionId root) {
  std::vector<std::pair<InstructionId, bool>> stack{{root, false}};
  // The operations that have been expanded but not finished, which are those on the path from
  // `root` to the current one.
  std::set<InstructionId> in_progress;
  while (!stack.empty()) {
    // Copied rather than referenced, because pushing operands below can reallocate the stack.
    const auto [id, expanded] = stack.back();
    // An operation can be on the stack more than once, for example for a + a, where both operands
    // are pushed before either has a value. The first one popped computes it and the other is
    // dropped here.
    if (frame.values.contains(id)) {
      stack.pop_back();
      continue;
    }
    const auto found = frame.instructions.find(id);
    if (found == frame.instructions.end()) {
      return std::unexpected(
          error(InterpreterErrorKind::MissingOperation, "no operation with id " + std::to_string(id)));
    }
    const Operation& op = found->second;
    if (!expanded) {
      // Must come before the operands are pushed, while `back()` is still this operation.
      stack.back().second = true;
      in_progress.insert(id);
      for (InstructionId operand : operands_of(op)) {
        if (frame.values.contains(operand)) continue;
        // An unfinished operation that is needed again is its own ancestor. Without this test the
        // loop would go on pushing the same ids for ever. An operand shared by two finished
        // branches is no cycle, since ids leave the set when their value is stored.
        if (in_progress.contains(operand)) {
          return std::unexpected(
              error(InterpreterErrorKind::Cycle,
                    "operation " + std::to_string(id) + " depends on itself through " + std::to_string(operand)));
        }
        stack.emplace_back(operand, false);
      }
      continue;
    }
    // Counts applied operations, not visits, over all frames. With a limit of 3 the fourth
    // operation fails. A map over 4 elements whose function needs 3 operations costs 12 steps,
    // plus one for the map itself.
    if (++steps_ > limits_.max_steps) {
      return std::unexpected(error(InterpreterErrorKind::LimitExceeded,
                                   "more than " + std::to_string(limits_.max_steps) + " operations evaluated"));
    }
    auto value = apply(frame, op);
    // Gives the result the operation's declared type. Reveal and cast rely on this line for their
    // whole effect, and it also catches an array whose size differs from the declared one.
    if (value) value = retype(std::move(*value), op.ty());
    if (!value) {
      // Each level puts its own place in front, so an error from inside a function reads from the
      // outside in: output, operation, function, inner operation. The kind is left as it was.
      InterpreterError e = std::move(value.error());
      e.detail =
          "operation " + std::to_string(id) + " (" + std::string(mir::operation_name(op.kind())) + "): " + e.detail;
      return std::unexpected(std::move(e));
    }
    frame.values.emplace(id, std::move(*value));
    in_progress.erase(id);
    stack.pop_back();
  }
  // The root leaves the stack only once its value is stored, so `at` finds it. The result is a
  // copy, because the frame may still need the value for another output.
  return frame.values.at(root);
}

// Runs a function in a frame of its own. This is where the native stack nests, through `evaluate`,
// `apply` and back to here, so the depth limit also bounds the recursion.
std::expected<FieldValue, InterpreterError> Evaluator::call(const Frame& caller, InstructionId function_id,
                                                            std::vector<FieldValue> args, std::size_t arity) {
  const mir::QuonFunction* fn = program_.function(function_id);
  if (!fn) {
    return std::unexpected(
        error(InterpreterErrorKind::MissingFunction, "no function with id " + std::to_string(function_id)));
  }
  // `arity` is what the calling operation supplies: 1 for a map, 2 for a reduce, the number of
  // listed arguments for a direct call. The check also keeps the indexing in the loop below in
  // range.
  if (fn->args.size() != arity || args.size() != arity) {
    return std::unexpected(error(InterpreterErrorKind::TypeMismatch,
                                 "function " + fn->function + " takes " + std::to_string(fn->args.size()) +
                                     " arguments, given " + std::to_string(args.size())));
  }
  // With a limit of 64, depth 64 still runs and 65 fails. The elements of a map are called one
  // after another at the same depth, so a long array does not use up the limit. A function that
  // calls itself cannot end through an if-else, as both arms are evaluated, and is stopped by a
  // limit or an earlier error.
  if (caller.depth + 1 > limits_.max_call_depth) {
    return std::unexpected(error(InterpreterErrorKind::LimitExceeded,
                                 "calls nested deeper than " + std::to_string(limits_.max_call_depth)));
  }
  Frame frame{fn->instructions, fn, {}, caller.depth + 1, {}};
  for (std::size_t k = 0; k < arity; ++k) {
    auto arg = retype(std::move(args[k]), fn->args[k].type);
    if (!arg) return arg;
    // If two parameters share a name, the later one wins.
    frame.args.insert_or_assign(fn->args[k].name, std::move(*arg));
  }
  auto result = evaluate(frame, fn->return_instruction_id);
  if (!result) {
    result.error().detail = "in function " + fn->function + ": " + result.error().detail;
    return result;
  }
  // The declared return type is applied here, and the calling operation's own type afterwards in
  // the caller's `evaluate`.
  return retype(std::move(*result), fn->return_type);
}

// A number in [0, bound), for a positive `bound`. The number of generator words depends only on
// `bound`, which keeps runs with one seed in step.
BigInt Evaluator::random_below(const BigInt& bound) {
  // At least 64 bits more than `bound` has, so the remainder below favours small results by a
  // negligible amount. A 64-bit bound has its top bit at 63, which gives 128 bits, or two words; a
  // 128-bit bound takes three.
  const unsigned bits = boost::multiprecision::msb(bound) + 65;
  BigInt x = 0;
  for (unsigned got = 0; got < bits; got += 64) x = (x << 64) | BigInt(rng_());
  return x % bound;
}

// Builds a value by recursion over the type, drawing leaves from left to right.
std::expected<FieldValue, InterpreterError> Evaluator::random_value(const QuonType& type) {
  // Each leaf, array and tuple costs one node, and the count is never reset during a run. An array
  // of 3 integers costs 4. The test comes before the node is built, so a huge declared size stops
  // at the limit.
  if (++random_nodes_ > limits_.max_random_nodes) {
    return std::unexpected(error(InterpreterErrorKind::LimitExceeded,
                                 "random values larger than " + std::to_string(limits_.max_random_nodes) + " nodes"));
  }
  if (const auto a = type.as_array()) {
    // Grown element by element with no reservation: reserving `a->size` would allocate by the
    // declared size before the node limit could act.
    std::vector<FieldValue> elements;
    for (std::uint64_t i = 0; i < a->size; ++i) {
      auto e = random_value(a->inner_type);
      if (!e) return e;
      elements.push_back(std::move(*e));
    }
    auto built = FieldValue::new_array(a->inner_type, std::move(elements));
    if (!built) return std::unexpected(error(InterpreterErrorKind::TypeMismatch, "random array"));
    return std::move(*built);
  }
  if (const auto t = type.as_tuple()) {
    auto left = random_value(t->left_type);
    if (!left) return left;
    auto right = random_value(t->right_type);
    if (!right) return right;
    return FieldValue::new_tuple(std::move(*left), std::move(*right));
  }
  const QuonValueKind kind = type.discriminant();
  // A boolean takes the lowest bit of one word, since a draw from the whole field would give
  // residues other than 0 and 1.
  if (reading_of(kind) == Reading::Boolean) return make_scalar(kind, BigInt(rng_() & 1));
  const bool non_zero =
      kind == QuonValueKind::SecretNonZeroInteger || kind == QuonValueKind::SecretNonZeroUnsignedInteger;
  // For the non-zero kinds the draw from [0, p - 1) is moved up by one: with p = 7 it gives 0 to
  // 5, then 1 to 6. Signed kinds need no special care, because the residues above h are the
  // negative integers.
  BigInt x = non_zero ? BigInt(random_below(field_.prime() - 1) + 1) : random_below(field_.prime());
  // A blob type also arrives here and fails with `TypeMismatch`, as it has no single residue.
  return make_scalar(kind, std::move(x));
}

// Computes one operation from operands that `evaluate` has already stored in the frame. It neither
// stores the result nor checks it against the declared type; both happen in `evaluate` after it
// returns.
std::expected<FieldValue, InterpreterError> Evaluator::apply(Frame& frame, const Operation& op) {
  // Returns a reference into the frame. It stays valid during nested calls, because they write to
  // their own frames and map entries do not move.
  const auto value = [&](InstructionId id) -> const FieldValue& { return frame.values.at(id); };
  const auto element_type = [&](const QuonType& ty) -> std::expected<QuonType, InterpreterError> {
    const auto parts = ty.as_array();
    if (!parts)
      return std::unexpected(
          error(InterpreterErrorKind::TypeMismatch, "output type " + ty.display() + " is not an array"));
    return parts->inner_type;
  };
  // The pointer is borrowed from the frame, so the elements must be copied and not moved out;
  // other operations may read the same array.
  const auto array_of = [&](InstructionId id) -> std::expected<const FieldValue::Array*, InterpreterError> {
    const auto* a = value(id).as_array();
    if (!a)
      return std::unexpected(
          error(InterpreterErrorKind::TypeMismatch, "operand " + std::to_string(id) + " is not an array"));
    return a;
  };
  const auto scalar = [&](InstructionId id) -> std::expected<detail::Scalar, InterpreterError> {
    const FieldValue& v = value(id);
    const BigInt* r = scalar_residue(v);
    if (!r)
      return std::unexpected(
          error(InterpreterErrorKind::TypeMismatch, "operand " + std::to_string(id) + " is not a scalar"));
    // The residue travels with the reading of its kind, because the same residue can mean
    // different integers: with p = 7, residue 6 is -1 when signed and 6 when unsigned.
    return detail::Scalar{*r, reading_of(v.discriminant())};
  };
  // The element type is passed in instead of being taken from the first element, so an empty list
  // still gives an array of the right type.
  const auto make_array = [](QuonType inner,
                             std::vector<FieldValue> elements) -> std::expected<FieldValue, InterpreterError> {
    for (auto& e : elements) {
      auto converted = retype(std::move(e), inner);
      if (!converted) return converted;
      e = std::move(*converted);
    }
    auto built = FieldValue::new_array(std::move(inner), std::move(elements));
    if (!built) return std::unexpected(error(InterpreterErrorKind::TypeMismatch, "array elements of different types"));
    return std::move(*built);
  };

  return std::visit(
      [&](const auto& r) -> std::expected<FieldValue, InterpreterError> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, mir::InputReference>) {
          const auto found = inputs_.find(r.refers_to);
          if (found == inputs_.end()) {
            return std::unexpected(error(InterpreterErrorKind::MissingInput, "no input named \"" + r.refers_to + "\""));
          }
          // Checked when the program reads the input, so a bad value in an input that is never
          // needed goes unreported. Values are refused and not reduced: a signed -1 must be given
          // as p - 1.
          if (!in_field(found->second, field_.prime())) {
            return std::unexpected(error(InterpreterErrorKind::InputOutOfRange,
                                         "input \"" + r.refers_to + "\" holds a value outside the field"));
          }
          return found->second;
        } else if constexpr (std::is_same_v<R, mir::LiteralReference>) {
          for (const auto& literal : program_.literals) {
            // The first literal with the name is used.
            if (literal.name == r.refers_to) return detail::parse_literal(literal.value, literal.type, field_);
          }
          return std::unexpected(error(InterpreterErrorKind::BadLiteral, "no literal named \"" + r.refers_to + "\""));
        } else if constexpr (std::is_same_v<R, mir::QuonFunctionArgRef>) {
          const auto found = frame.args.find(r.refers_to);
          // The null test must come first, as the program's own frame has no function. The id test
          // refuses a reference to another function's parameter even when a parameter of the same
          // name exists here.
          if (!frame.function || frame.function->id != r.function_id || found == frame.args.end()) {
            return std::unexpected(
                error(InterpreterErrorKind::MissingArgument,
                      "no argument \"" + r.refers_to + "\" of function " + std::to_string(r.function_id) + " here"));
          }
          return found->second;
        } else if constexpr (std::is_same_v<R, mir::QuonFunctionCall>) {
          std::vector<FieldValue> args;
          // Copies, since the caller's frame keeps its values for other operations.
          for (InstructionId id : r.args) args.push_back(value(id));
          return call(frame, r.function_id, std::move(args), r.args.size());
        } else if constexpr (std::is_same_v<R, mir::Map>) {
          auto inner = element_type(r.ty);
          if (!inner) return std::unexpected(inner.error());
          auto source = array_of(r.inner);
          if (!source) return std::unexpected(source.error());
          std::vector<FieldValue> results;
          // The first element that fails ends the map. For an empty array the function is never
          // looked up, so a missing one goes unnoticed.
          for (const FieldValue& e : (*source)->values) {
            auto mapped = call(frame, r.function_id, {e}, 1);
            if (!mapped) return mapped;
            results.push_back(std::move(*mapped));
          }
          return make_array(std::move(*inner), std::move(results));
        } else if constexpr (std::is_same_v<R, mir::Reduce>) {
          auto source = array_of(r.inner);
          if (!source) return std::unexpected(source.error());
          // A copy, so that moving the accumulator into the call leaves the stored initial value
          // intact for other readers.
          FieldValue accumulator = value(r.initial);
          // Folds from the left. With initial 10, elements 1, 2, 3 and a function that subtracts,
          // the accumulator goes 9, 7, 4. An empty array gives the initial value.
          for (const FieldValue& e : (*source)->values) {
            auto next = call(frame, r.function_id, {std::move(accumulator), e}, 2);
            if (!next) return next;
            accumulator = std::move(*next);
          }
          return accumulator;
        } else if constexpr (std::is_same_v<R, mir::Zip>) {
          auto inner = element_type(r.ty);
          if (!inner) return std::unexpected(inner.error());
          auto left = array_of(r.left);
          if (!left) return std::unexpected(left.error());
          auto right = array_of(r.right);
          if (!right) return std::unexpected(right.error());
          // The loop below runs to the left array's size and indexes both, so unequal sizes have
          // to stop here. [1, 2] and [3, 4] become [(1, 3), (2, 4)].
          if ((*left)->values.size() != (*right)->values.size()) {
            return std::unexpected(error(InterpreterErrorKind::IndexOutOfRange, "zipped arrays have different sizes"));
          }
          std::vector<FieldValue> pairs;
          for (std::size_t i = 0; i < (*left)->values.size(); ++i) {
            pairs.push_back(FieldValue::new_tuple((*left)->values[i], (*right)->values[i]));
          }
          return make_array(std::move(*inner), std::move(pairs));
        } else if constexpr (std::is_same_v<R, mir::Unzip>) {
          // Both element types come from the declared output type, which makes unzipping an empty
          // array possible.
          const auto halves = r.ty.as_tuple();
          if (!halves) return std::unexpected(error(InterpreterErrorKind::TypeMismatch, "output type is not a tuple"));
          auto left_inner = element_type(halves->left_type);
          if (!left_inner) return std::unexpected(left_inner.error());
          auto right_inner = element_type(halves->right_type);
          if (!right_inner) return std::unexpected(right_inner.error());
          auto source = array_of(r.inner);
          if (!source) return std::unexpected(source.error());
          std::vector<FieldValue> lefts;
          std::vector<FieldValue> rights;
          for (const FieldValue& e : (*source)->values) {
            const auto* t = e.as_tuple();
            if (!t)
              return std::unexpected(error(InterpreterErrorKind::TypeMismatch, "unzipped element is not a tuple"));
            lefts.push_back(t->left());
            rights.push_back(t->right());
          }
          auto l = make_array(std::move(*left_inner), std::move(lefts));
          if (!l) return l;
          auto rr = make_array(std::move(*right_inner), std::move(rights));
          if (!rr) return rr;
          return FieldValue::new_tuple(std::move(*l), std::move(*rr));
        } else if constexpr (std::is_same_v<R, mir::ArrayAccessor>) {
          auto source = array_of(r.source);
          if (!source) return std::unexpected(source.error());
          // Valid indexes end at size - 1: index 3 of an array of 3 is refused.
          if (r.index >= (*source)->values.size()) {
            return std::unexpected(error(
                InterpreterErrorKind::IndexOutOfRange,
                "index " + std::to_string(r.index) + " of an array of " + std::to_string((*source)->values.size())));
          }
          return (*source)->values[r.index];
        } else if constexpr (std::is_same_v<R, mir::TupleAccessor>) {
          const auto* t = value(r.source).as_tuple();
          if (!t) return std::unexpected(error(InterpreterErrorKind::TypeMismatch, "operand is not a tuple"));
          return r.index == mir::TupleIndex::Left ? t->left() : t->right();
        } else if constexpr (std::is_same_v<R, mir::New>) {
          if (const auto parts = r.ty.as_array()) {
            std::vector<FieldValue> elements;
            for (InstructionId id : r.elements) elements.push_back(value(id));
            // The number of elements is not compared with the declared size here; a difference
            // shows up as `TypeMismatch` when `evaluate` applies the type.
            return make_array(parts->inner_type, std::move(elements));
          }
          if (r.ty.is_tuple() && r.elements.size() == 2) {
            return FieldValue::new_tuple(value(r.elements[0]), value(r.elements[1]));
          }
          return std::unexpected(
              error(InterpreterErrorKind::TypeMismatch,
                    "cannot build " + r.ty.display() + " from " + std::to_string(r.elements.size()) + " elements"));
        } else if constexpr (std::is_same_v<R, mir::Random>) {
          return random_value(r.ty);
        } else if constexpr (std::is_same_v<R, mir::IfElse>) {
          auto condition = scalar(r.this_);
          if (!condition) return std::unexpected(condition.error());
          // Any non-zero residue chooses `arg_0`. This only selects between two finished values.
          return condition->residue != 0 ? value(r.arg_0) : value(r.arg_1);
        } else if constexpr (std::is_same_v<R, mir::Reveal>) {
          // The residue passes through unchanged; the change from secret to public kind is made by
          // the conversion in `evaluate`.
          return value(r.this_);
        } else if constexpr (std::is_same_v<R, mir::Cast>) {
          // As with reveal, only the kind changes. With p = 7 a signed -1 is residue 6, so cast to
          // unsigned it reads as 6.
          return value(r.target);
        } else if constexpr (std::is_same_v<R, mir::Not>) {
          auto operand = scalar(r.operand);
          if (!operand) return std::unexpected(operand.error());
          auto result = detail::negate(*operand);
          if (!result) return std::unexpected(result.error());
          return make_scalar(r.ty.discriminant(), std::move(*result));
        } else {
          // The scalar two-operand kinds.
          auto left = scalar(r.left);
          if (!left) return std::unexpected(left.error());
          auto right = scalar(r.right);
          if (!right) return std::unexpected(right.error());
          // `R::kind` picks the arithmetic or comparison, and the field supplies the modulus. An
          // operation type without `left`, `right` and `kind` that has no branch above fails to
          // compile here.
          auto result = detail::binary(R::kind, *left, *right, field_);
          if (!result) return std::unexpected(result.error());
          return make_scalar(r.ty.discriminant(), std::move(*result));
        }
      },
      op.variant());
}

}  // namespace

std::expected<Outputs, InterpreterError> evaluate(const ProgramMIR& program, const Inputs& inputs, const Field& field,
                                                  const Options& options) {
  // One evaluator and one frame serve all outputs, so an operation that two outputs need runs
  // once. In particular, two outputs that read the same random operation get the same number.
  Evaluator evaluator(program, inputs, field, options);
  auto frame = evaluator.program_frame();
  Outputs outputs;
  for (const auto& output : program.outputs) {
    auto value = evaluator.evaluate(frame, output.instruction_id);
    // The output's type is declared separately from that of the operation it names, so the value
    // is converted once more.
    if (value) value = retype(std::move(*value), output.type);
    if (!value) {
      value.error().detail = "output \"" + output.name + "\": " + value.error().detail;
      // The first failing output ends the run, and the outputs already computed are dropped.
      return std::unexpected(std::move(value.error()));
    }
    outputs.push_back(NamedOutput{output.name, output.party, std::move(*value)});
  }
  return outputs;
}

}  // namespace cluster::interpreter
