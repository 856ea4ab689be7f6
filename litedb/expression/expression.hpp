#pragma once
// The parsed form of a LiteDB expression and the machinery that evaluates it.
//
// A BsonExpression keeps its canonical text, the root fields it reads and a
// compiled evaluator. Evaluators are immutable and shared, so one expression can
// be evaluated on several threads at once. Evaluation hands out pointers: into
// the document, into the parameters, into constants, or into the ValueArena of
// the storage operation, which owns every value that evaluation creates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "litedb/expression/errors.hpp"

namespace litedb::expression {

using bson::BsonDocument;
using bson::BsonValue;

// The database's collation, carried along unchanged: strings always compare by
// UTF-16 code units in expressions.
struct Collation {
  std::uint32_t lcid = 0;
  std::uint32_t sort_options = 0;
};

// How many steps one execution of an expression may take (see StepBudget).
inline constexpr std::uint64_t kDefaultStepLimit = 1'000'000;

// Owns the values that evaluation creates during one storage operation. Each
// thread stores into an arena of its own, found without a lock once the thread
// has stored here before. Stored values never move until the ValueArena dies.
class ValueArena {
 public:
  // `step_limit` bounds each execution of an expression in this operation (see
  // StepBudget).
  explicit ValueArena(Collation collation = {}, std::uint64_t step_limit = kDefaultStepLimit);
  ~ValueArena();
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  const BsonValue* alloc(BsonValue value);
  Collation collation() const { return collation_; }
  std::uint64_t step_limit() const { return step_limit_; }

 private:
  struct ThreadArena;
  ThreadArena& thread_arena();

  std::uint64_t id_;
  Collation collation_;
  std::uint64_t step_limit_;
  std::mutex mutex_;  // taken only when a thread stores here for the first time
  std::unordered_map<std::thread::id, std::unique_ptr<ThreadArena>> arenas_;
};

// Bounds the work of one evaluation. Forms over sequences nest, so a short
// expression can ask for exponentially many steps (every MAP level multiplies
// the items); an evaluation that runs out of steps fails instead of hanging.
class StepBudget {
 public:
  explicit StepBudget(std::uint64_t limit = kDefaultStepLimit) : limit_(limit) {}
  // False once more than the limit has been charged.
  bool charge(std::uint64_t steps = 1) {
    const std::uint64_t before = used_.fetch_add(steps, std::memory_order_relaxed);
    return before <= limit_ && steps <= limit_ - before;
  }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

struct EvalContext {
  // The source sequence: this one document, or nothing when null.
  const BsonValue* source = nullptr;
  const BsonDocument* parameters = nullptr;
  ValueArena* arena = nullptr;
  const BsonValue* root = nullptr;
  const BsonValue* current = nullptr;
  Collation collation;
  // Charged once per element that a form, a filter or a collection takes,
  // and for the size of every value copied or joined; unlimited when null.
  StepBudget* budget = nullptr;

  const BsonValue* alloc(BsonValue value) const { return arena->alloc(std::move(value)); }
  // Fails with an evaluation error once the budget is spent.
  std::expected<void, DbError> step(std::uint64_t steps = 1) const;
  // Charges for a deep copy of `value`: its elements, entries and text.
  std::expected<void, DbError> charge_copy(const BsonValue& value) const;
  // The context for evaluating an inner expression on one element.
  EvalContext for_element(const BsonValue* element) const {
    EvalContext inner = *this;
    inner.source = root;
    inner.current = element;
    return inner;
  }
};

using ValueResult = std::expected<const BsonValue*, DbError>;

// Shared constants: missing values and Boolean results allocate nothing.
const BsonValue& null_value();
const BsonValue& bool_value(bool value);

// One item source behind a ValueSequence.
class SequenceSource {
 public:
  virtual ~SequenceSource() = default;
  // nullopt at the end.
  virtual std::optional<ValueResult> next() = 0;
  virtual std::unique_ptr<SequenceSource> clone() const = 0;
};

// One item of a ValueSequence: the value it yields, or the error evaluating
// it gave.
class SequenceItem {
 public:
  explicit SequenceItem(ValueResult result) : result_(std::move(result)) {}
  // Whether the item is a value rather than an error.
  explicit operator bool() const { return result_.has_value(); }
  const BsonValue& operator*() const { return **result_; }
  const BsonValue* operator->() const { return *result_; }
  DbError& error() { return result_.error(); }

 private:
  ValueResult result_;
};

// An owned, lazy, one-pass sequence of values or errors. Walked with
//   for (auto& item : sequence) {
//     if (!item) return std::unexpected(std::move(item.error()));
//     use(*item);
//   }
class ValueSequence {
 public:
  class Iterator {
   public:
    using value_type = SequenceItem;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(ValueSequence& sequence) : sequence_(&sequence) { ++*this; }
    SequenceItem& operator*() const { return *current_; }
    SequenceItem* operator->() const { return &*current_; }
    Iterator& operator++() {
      current_.reset();
      if (auto next = sequence_->next()) current_.emplace(std::move(*next));
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    ValueSequence* sequence_ = nullptr;
    mutable std::optional<SequenceItem> current_;
  };

  ValueSequence();  // empty
  explicit ValueSequence(std::unique_ptr<SequenceSource> source) : source_(std::move(source)) {}

  static ValueSequence of(const BsonValue* value);
  static ValueSequence of_error(DbError error);

  std::optional<ValueResult> next() { return source_->next(); }
  Iterator begin() { return Iterator(*this); }
  std::default_sentinel_t end() const { return {}; }
  // Drops n items; an error counts as one item.
  void skip(std::size_t n);
  std::optional<ValueResult> nth(std::size_t n);
  ValueSequence clone() const { return ValueSequence(source_->clone()); }

 private:
  std::unique_ptr<SequenceSource> source_;
};

class ScalarEvaluator {
 public:
  virtual ~ScalarEvaluator() = default;
  virtual ValueResult eval(const EvalContext& context) const = 0;
};

class SequenceEvaluator {
 public:
  virtual ~SequenceEvaluator() = default;
  virtual std::expected<ValueSequence, DbError> eval(const EvalContext& context) const = 0;
};

using ScalarFn = std::shared_ptr<const ScalarEvaluator>;
using SequenceFn = std::shared_ptr<const SequenceEvaluator>;

// The compiled evaluator of an expression: Scalar or Sequence.
struct ExpressionFn {
  std::variant<ScalarFn, SequenceFn> fn;

  bool is_scalar() const { return fn.index() == 0; }
  const ScalarFn& scalar() const { return std::get<0>(fn); }
  const SequenceFn& sequence() const { return std::get<1>(fn); }
};

// The evaluator of a default-constructed expression: the constant Null.
ExpressionFn null_expression_fn();

enum class BsonExpressionType : std::uint8_t {
  Double = 1,
  Int = 2,
  String = 3,
  Boolean = 4,
  Null = 5,
  Array = 6,
  Document = 7,
  Parameter = 8,
  Call = 9,
  Path = 10,
  Modulo = 11,
  Add = 12,
  Subtract = 13,
  Multiply = 14,
  Divide = 15,
  Equal = 16,
  Like = 17,
  Between = 18,
  GreaterThan = 19,
  GreaterThanOrEqual = 20,
  LessThan = 21,
  LessThanOrEqual = 22,
  NotEqual = 23,
  In = 24,
  Or = 25,
  And = 26,
  Map = 27,
  Filter = 28,
  Sort = 29,
  Source = 30,
};

std::string_view to_string(BsonExpressionType type);

// Root field names, compared without case as document keys are; kept in the
// order they were first added.
class FieldSet {
 public:
  void insert(std::string_view name);
  void merge(const FieldSet& other);
  bool contains(std::string_view name) const;
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  std::vector<std::string> names_;
};

class BsonExpression {
 public:
  BsonExpressionType type = BsonExpressionType::Null;
  bool is_immutable = true;
  bool use_source = false;
  FieldSet fields;
  std::unique_ptr<BsonExpression> left;
  std::unique_ptr<BsonExpression> right;
  std::string source = "null";
  ExpressionFn expression = null_expression_fn();
  // How many evaluators deep this expression goes; bounded so that evaluating
  // and dropping an expression cannot run out of stack.
  std::size_t height = 1;
  // The text starts with the bounds "low AND high" of a BETWEEN whose key
  // stands before this expression; such a text cannot be wrapped on its own.
  bool starts_with_between_bounds = false;

  BsonExpression() = default;
  BsonExpression(BsonExpression&&) noexcept = default;
  BsonExpression& operator=(BsonExpression&&) noexcept = default;

  // Parses one expression in root scope; whatever follows it is not examined.
  static std::expected<BsonExpression, ParseError> parse(std::string_view text);

  // The distinct keys of `document` (a Document value) for this expression,
  // evaluated lazily in a context whose values go into `arena`. Both must
  // outlive the sequence.
  ValueSequence execute(ValueArena& arena, const BsonValue& document) const;
  // The one key of a scalar expression (is_scalar()), as execute gives it,
  // without building a sequence: what an index over a field needs for each
  // document it stores.
  ValueResult execute_scalar(ValueArena& arena, const BsonValue& document) const;

  // Shares the evaluator, copies everything else.
  BsonExpression clone() const;

  bool is_scalar() const { return expression.is_scalar(); }

  // A sequence becomes ARRAY(...); a scalar is returned unchanged.
  BsonExpression to_scalar() &&;
  // A scalar becomes path[*] or ITEMS(...); a sequence is returned unchanged.
  BsonExpression to_sequence() &&;

  std::string fmt_debug() const;
};

// Runs a scalar evaluator; a sequence fails without being evaluated.
ValueResult require_scalar(const ExpressionFn& fn, const EvalContext& context);

// The items of a value: an Array's elements, a Binary's bytes as Int32 values,
// any other value alone.
ValueSequence values_iter(const BsonValue& value, const EvalContext& context);

// ITEMS over a scalar evaluator and ARRAY over a sequence evaluator.
SequenceFn make_items(ScalarFn inner);
ScalarFn make_array(SequenceFn inner);

ScalarFn make_root();
ScalarFn make_current();
ScalarFn make_constant(BsonValue value);

DbError eval_error(std::string_view text);

}  // namespace litedb::expression
