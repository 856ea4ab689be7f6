/*
 * Runs compiled expressions against a document and holds the record that describes them. Parsing
 * yields a BsonExpression whose evaluator is either scalar or a lazy sequence; execute wraps that
 * evaluator in a KeySource, which starts it on the first request and drops repeated keys.
 * Evaluators pass pointers rather than values, and whatever they create goes into the ValueArena,
 * so the arena and the document must stay alive and unchanged while results are in use. The
 * EvalContext carries the arena, the document and the step budget through each nested evaluation.
 * Errors travel as items of a sequence or as the result of an evaluation.
 */
#include "litedb/expression/expression.hpp"

#include <array>
#include <atomic>
#include <set>
#include <utility>

#include "base/unicode.hpp"
#include "litedb/expression/detail/evaluators.hpp"
#include "litedb/expression/detail/parser.hpp"

namespace litedb::expression {

// ---------------------------------------------------------------------------
// Value arena

namespace {

// Starts at 1 because 0 is the id of an empty ThreadCache, which must match no arena.
std::atomic<std::uint64_t> g_next_arena_id{1};

// The arena this thread stored into last. Arena ids are never reused, so a
// stale entry can never match a newer ValueArena.
struct ThreadCache {
  std::uint64_t id = 0;
  // Untyped because ThreadArena is private to ValueArena; thread_arena casts it back.
  void* arena = nullptr;
};
thread_local ThreadCache t_cache;

// Capacities double from 12 up to the cap: 12, 24, 48 and so on to 3072, then 4096 for each later
// chunk, since 6144 would exceed it.
constexpr std::size_t kFirstChunk = 12;
constexpr std::size_t kLargestChunk = 4096;

}  // namespace

struct ValueArena::ThreadArena {
  // Each chunk is reserved up front and never grows past its capacity, so the
  // values in it never move.
  std::vector<std::vector<BsonValue>> chunks;

  const BsonValue* store(BsonValue value) {
    if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
      const std::size_t capacity = chunks.empty() ? kFirstChunk : std::min(chunks.back().capacity() * 2, kLargestChunk);
      // Growing the outer vector moves the inner ones, which keeps their buffers in place, so
      // pointers handed out earlier stay valid.
      chunks.emplace_back();
      chunks.back().reserve(capacity);
    }
    chunks.back().push_back(std::move(value));
    return &chunks.back().back();
  }
};

ValueArena::ValueArena(Collation collation, std::uint64_t step_limit)
    : id_(g_next_arena_id.fetch_add(1, std::memory_order_relaxed)), collation_(collation), step_limit_(step_limit) {}

ValueArena::~ValueArena() {
  // Only the destroying thread's entry is cleared. Entries of other threads keep a dangling
  // pointer, but the id check keeps it from being used.
  if (t_cache.id == id_) t_cache = {};
}

// The cache remembers one arena per thread, so a thread that alternates between two ValueArenas
// takes the lock at each switch. The lock guards only the map: the ThreadArena it finds is used by
// its own thread alone, and unique_ptr keeps its address fixed when the map rehashes.
ValueArena::ThreadArena& ValueArena::thread_arena() {
  if (t_cache.id == id_) return *static_cast<ThreadArena*>(t_cache.arena);
  std::lock_guard lock(mutex_);
  auto& slot = arenas_[std::this_thread::get_id()];
  if (!slot) slot = std::make_unique<ThreadArena>();
  t_cache = {id_, slot.get()};
  return *slot;
}

const BsonValue* ValueArena::alloc(BsonValue value) { return thread_arena().store(std::move(value)); }

// ---------------------------------------------------------------------------
// Constants and errors

const BsonValue& null_value() {
  static const BsonValue value;
  return value;
}

const BsonValue& bool_value(bool value) {
  static const BsonValue true_value(true);
  static const BsonValue false_value(false);
  return value ? true_value : false_value;
}

DbError eval_error(std::string_view text) { return DbError::eval(text); }

std::expected<void, DbError> EvalContext::step(std::uint64_t steps) const {
  // A refused charge stays counted. With a limit of 10 and 8 steps used, charging 3 fails and
  // leaves 11, so a later charge of 1 fails too.
  if (budget == nullptr || budget->charge(steps)) return {};
  return std::unexpected(eval_error("Expression takes too many steps"));
}

namespace {

// One step per value, entry key and 64 bytes of text or bytes.
std::uint64_t copy_cost(const BsonValue& value) {
  // Integer division makes text shorter than 64 bytes cost 1, while 130 bytes cost 1 + 2 = 3.
  if (const auto* text = value.as_string()) return 1 + text->size() / 64;
  if (const auto* bytes = value.as_binary()) return 1 + bytes->size() / 64;
  std::uint64_t cost = 1;
  if (const auto* array = value.as_array()) {
    for (const auto& element : *array) cost += copy_cost(element);
  } else if (const auto* document = value.as_document()) {
    // The document { a: 5 } costs 3: one for the document, one for the key and one for the number.
    for (const auto& entry : *document) cost += 1 + entry.key.size() / 64 + copy_cost(entry.value);
  }
  return cost;
}

}  // namespace

std::expected<void, DbError> EvalContext::charge_copy(const BsonValue& value) const {
  // Without a budget there is nothing to charge, so the walk over the whole value is skipped.
  if (budget == nullptr) return {};
  return step(copy_cost(value));
}

// ---------------------------------------------------------------------------
// Sequences

namespace {

class EmptySource final : public SequenceSource {
 public:
  std::optional<ValueResult> next() override { return std::nullopt; }
  std::unique_ptr<SequenceSource> clone() const override { return std::make_unique<EmptySource>(); }
};

// Yields one pointer, then ends. Null doubles as the end mark, so a source made from null is
// empty, and a clone taken after the value was read is empty as well.
class SingleSource final : public SequenceSource {
 public:
  explicit SingleSource(const BsonValue* value) : value_(value) {}
  std::optional<ValueResult> next() override {
    if (value_ == nullptr) return std::nullopt;
    return std::exchange(value_, nullptr);
  }
  std::unique_ptr<SequenceSource> clone() const override { return std::make_unique<SingleSource>(value_); }

 private:
  const BsonValue* value_;
};

// Yields its error once, then ends. Clones share the stored error and keep done_, so a clone of a
// finished source does not report it again.
class ErrorSource final : public SequenceSource {
 public:
  explicit ErrorSource(DbError error) : error_(std::make_shared<DbError>(std::move(error))) {}
  std::optional<ValueResult> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    return std::unexpected(*error_);
  }
  std::unique_ptr<SequenceSource> clone() const override {
    auto copy = std::make_unique<ErrorSource>(*this);
    return copy;
  }

 private:
  std::shared_ptr<const DbError> error_;
  bool done_ = false;
};

// Hands out pointers to the array's own elements without copying them, so the array must outlive
// the source. A clone copies index_ and goes on from the same element.
class ArraySource final : public SequenceSource {
 public:
  explicit ArraySource(const bson::BsonArray* array) : array_(array) {}
  std::optional<ValueResult> next() override {
    if (index_ >= array_->size()) return std::nullopt;
    return &(*array_)[index_++];
  }
  std::unique_ptr<SequenceSource> clone() const override { return std::make_unique<ArraySource>(*this); }

 private:
  const bson::BsonArray* array_;
  std::size_t index_ = 0;
};

// Bytes have no BsonValue to point at, so each one read is stored in the arena as an Int32. A
// clone that reads the same bytes stores them again.
class BinarySource final : public SequenceSource {
 public:
  BinarySource(const bson::BsonBinary* bytes, const EvalContext& context) : bytes_(bytes), context_(context) {}
  std::optional<ValueResult> next() override {
    if (index_ >= bytes_->size()) return std::nullopt;
    return context_.alloc(BsonValue(static_cast<std::int32_t>((*bytes_)[index_++])));
  }
  std::unique_ptr<SequenceSource> clone() const override { return std::make_unique<BinarySource>(*this); }

 private:
  const bson::BsonBinary* bytes_;
  // Held by value because items are requested after the evaluator that made this source has
  // returned, when its context may be gone.
  EvalContext context_;
  std::size_t index_ = 0;
};

}  // namespace

ValueSequence::ValueSequence() : source_(std::make_unique<EmptySource>()) {}

ValueSequence ValueSequence::of(const BsonValue* value) { return ValueSequence(std::make_unique<SingleSource>(value)); }

ValueSequence ValueSequence::of_error(DbError error) {
  return ValueSequence(std::make_unique<ErrorSource>(std::move(error)));
}

// Stops early when the sequence runs out. Errors among the dropped items are lost.
void ValueSequence::skip(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!source_->next()) return;
  }
}

// Counts from zero: nth(0) is the next item, and nth(2) drops two and returns the third. The
// dropped items cannot be read again.
std::optional<ValueResult> ValueSequence::nth(std::size_t n) {
  skip(n);
  return next();
}

// The sequence points into the value, so the value must outlive it.
ValueSequence values_iter(const BsonValue& value, const EvalContext& context) {
  if (const auto* array = value.as_array()) return ValueSequence(std::make_unique<ArraySource>(array));
  if (const auto* bytes = value.as_binary()) return ValueSequence(std::make_unique<BinarySource>(bytes, context));
  return ValueSequence::of(&value);
}

ValueResult require_scalar(const ExpressionFn& fn, const EvalContext& context) {
  if (!fn.is_scalar()) {
    return std::unexpected(eval_error("Expression is not a scalar expression and can return more than one result"));
  }
  return fn.scalar()->eval(context);
}

// ---------------------------------------------------------------------------
// Basic evaluators

namespace {

// The inner scalar runs at once, and its failure is the result of eval rather than an item. The
// items themselves are produced on demand.
class ItemsEvaluator final : public SequenceEvaluator {
 public:
  explicit ItemsEvaluator(ScalarFn inner) : inner_(std::move(inner)) {}
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return std::unexpected(std::move(value.error()));
    return values_iter(**value, context);
  }

 private:
  ScalarFn inner_;
};

// Drains the whole sequence into one array stored in the arena. The first error item discards what
// was collected and becomes the result.
class ArrayEvaluator final : public ScalarEvaluator {
 public:
  explicit ArrayEvaluator(SequenceFn inner) : inner_(std::move(inner)) {}
  ValueResult eval(const EvalContext& context) const override {
    auto sequence = inner_->eval(context);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    bson::BsonArray items;
    for (auto& item : *sequence) {
      if (!item) return std::unexpected(std::move(item.error()));
      // Charged before the copy, so nested ARRAY and ITEMS calls over large values run out of
      // steps before they run out of memory.
      if (auto step = context.charge_copy(*item); !step) return std::unexpected(std::move(step.error()));
      items.push_back(*item);
    }
    return context.alloc(BsonValue(std::move(items)));
  }

 private:
  SequenceFn inner_;
};

class RootEvaluator final : public ScalarEvaluator {
 public:
  ValueResult eval(const EvalContext& context) const override {
    if (context.root == nullptr) return std::unexpected(eval_error("Field is invalid here"));
    return context.root;
  }
};

// Differs from RootEvaluator once for_element is involved: that replaces current with the element
// and keeps root. For a whole document both are the same pointer.
class CurrentEvaluator final : public ScalarEvaluator {
 public:
  ValueResult eval(const EvalContext& context) const override {
    if (context.current == nullptr) return std::unexpected(eval_error("Field is invalid here"));
    return context.current;
  }
};

// The result points into the evaluator itself, so it stays valid only while some expression, clone
// or sequence still holds this evaluator.
class ConstantEvaluator final : public ScalarEvaluator {
 public:
  explicit ConstantEvaluator(BsonValue value) : value_(std::move(value)) {}
  ValueResult eval(const EvalContext&) const override { return &value_; }

 private:
  BsonValue value_;
};

// A missing parameter reads as Null, not as an error. The execute methods pass an empty parameter
// document.
class ParameterEvaluator final : public ScalarEvaluator {
 public:
  explicit ParameterEvaluator(std::string name) : name_(std::move(name)) {}
  ValueResult eval(const EvalContext& context) const override {
    if (context.parameters != nullptr) {
      if (const BsonValue* value = context.parameters->get(name_)) return value;
    }
    return &null_value();
  }

 private:
  std::string name_;
};

class SourceEvaluator final : public SequenceEvaluator {
 public:
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    if (context.source == nullptr) return ValueSequence();
    return ValueSequence::of(context.source);
  }
};

class ArrayLiteralEvaluator final : public ScalarEvaluator {
 public:
  explicit ArrayLiteralEvaluator(std::vector<ScalarFn> elements) : elements_(std::move(elements)) {}
  ValueResult eval(const EvalContext& context) const override {
    bson::BsonArray values;
    values.reserve(elements_.size());
    for (const auto& element : elements_) {
      auto value = element->eval(context);
      if (!value) return value;
      // Elements are deep copies, so a large value named twice is charged twice.
      if (auto step = context.charge_copy(**value); !step) return std::unexpected(std::move(step.error()));
      values.push_back(**value);
    }
    return context.alloc(BsonValue(std::move(values)));
  }

 private:
  std::vector<ScalarFn> elements_;
};

}  // namespace

SequenceFn make_items(ScalarFn inner) { return std::make_shared<ItemsEvaluator>(std::move(inner)); }
ScalarFn make_array(SequenceFn inner) { return std::make_shared<ArrayEvaluator>(std::move(inner)); }
ScalarFn make_root() {
  // The evaluator has no state, so one shared instance serves all root paths.
  static const ScalarFn root = std::make_shared<RootEvaluator>();
  return root;
}
ScalarFn make_current() {
  static const ScalarFn current = std::make_shared<CurrentEvaluator>();
  return current;
}
ExpressionFn null_expression_fn() {
  // Default-constructed expressions share this constant, so creating one allocates no evaluator.
  static const ScalarFn null_constant = make_constant(BsonValue());
  return ExpressionFn{null_constant};
}
ScalarFn make_constant(BsonValue value) { return std::make_shared<ConstantEvaluator>(std::move(value)); }
ScalarFn make_parameter(std::string name) { return std::make_shared<ParameterEvaluator>(std::move(name)); }
SequenceFn make_source() {
  static const SequenceFn source = std::make_shared<SourceEvaluator>();
  return source;
}
ScalarFn make_array_literal(std::vector<ScalarFn> elements) {
  return std::make_shared<ArrayLiteralEvaluator>(std::move(elements));
}

// ---------------------------------------------------------------------------
// The expression record

std::string_view to_string(BsonExpressionType type) {
  // Indexed by the numeric value of the type. The types start at 1, hence the empty first slot. A
  // new type needs its name at the matching index, because the lookup below does no range check.
  static constexpr std::array<std::string_view, 31> kNames = {
      "",
      "Double",
      "Int",
      "String",
      "Boolean",
      "Null",
      "Array",
      "Document",
      "Parameter",
      "Call",
      "Path",
      "Modulo",
      "Add",
      "Subtract",
      "Multiply",
      "Divide",
      "Equal",
      "Like",
      "Between",
      "GreaterThan",
      "GreaterThanOrEqual",
      "LessThan",
      "LessThanOrEqual",
      "NotEqual",
      "In",
      "Or",
      "And",
      "Map",
      "Filter",
      "Sort",
      "Source",
  };
  return kNames[static_cast<std::size_t>(type)];
}

void FieldSet::insert(std::string_view name) {
  // The first spelling wins: after "Name", inserting "name" changes nothing.
  if (!contains(name)) names_.emplace_back(name);
}

void FieldSet::merge(const FieldSet& other) {
  for (const auto& name : other.names_) insert(name);
}

bool FieldSet::contains(std::string_view name) const {
  // A linear scan, so building a set of n names takes on the order of n * n comparisons.
  for (const auto& existing : names_) {
    if (bson::eq_ignore_case(existing, name)) return true;
  }
  return false;
}

std::expected<BsonExpression, ParseError> BsonExpression::parse(std::string_view text) {
  // The tokenizer never reports an error, so bad encoding has to be refused before it starts.
  if (!base::unicode::is_valid_utf8(text)) return std::unexpected(ParseError("expression text is not valid UTF-8"));
  Tokenizer tokenizer(text);
  return parse_binary(tokenizer, DocumentScope::Root);
}

// Copies member by member because the unique_ptr children rule out a default copy. A member added
// to the class must be added here too, or clones silently get its default.
BsonExpression BsonExpression::clone() const {
  BsonExpression copy;
  copy.type = type;
  copy.is_immutable = is_immutable;
  copy.use_source = use_source;
  copy.fields = fields;
  if (left) copy.left = std::make_unique<BsonExpression>(left->clone());
  if (right) copy.right = std::make_unique<BsonExpression>(right->clone());
  copy.source = source;
  copy.expression = expression;
  copy.height = height;
  copy.starts_with_between_bounds = starts_with_between_bounds;
  return copy;
}

// Wraps a sequence in a new Call node one level higher. The children left and right are not
// carried over, since the new node describes the ARRAY call and not the operator inside it.
BsonExpression BsonExpression::to_scalar() && {
  if (is_scalar()) return std::move(*this);
  BsonExpression node;
  node.type = BsonExpressionType::Call;
  node.is_immutable = is_immutable;
  node.use_source = use_source;
  node.fields = std::move(fields);
  node.source = "ARRAY(" + source + ")";
  node.expression.fn = make_array(expression.sequence());
  node.height = height + 1;
  return node;
}

// Both spellings evaluate the same way and differ only in type and text: $.a becomes $.a[*], while
// $.a + 1 becomes an ITEMS call around its text.
BsonExpression BsonExpression::to_sequence() && {
  if (!is_scalar()) return std::move(*this);
  BsonExpression node;
  // A grouped path such as "($.a)" keeps the type Path, but "($.a)[*]" would
  // not read back; it is written as the ITEMS call it evaluates as.
  if (type == BsonExpressionType::Path && !source.starts_with('(')) {
    node.type = BsonExpressionType::Path;
    node.source = source + "[*]";
  } else {
    node.type = BsonExpressionType::Call;
    node.source = "ITEMS(" + source + ")";
  }
  node.is_immutable = is_immutable;
  node.use_source = use_source;
  node.fields = std::move(fields);
  node.expression.fn = make_items(expression.scalar());
  node.height = height + 1;
  return node;
}

// Recurses into both children. The evaluator appears only as its kind, and height and
// starts_with_between_bounds are not printed.
std::string BsonExpression::fmt_debug() const {
  std::string out = "BsonExpression { type: ";
  out += to_string(type);
  out += ", is_immutable: ";
  out += is_immutable ? "true" : "false";
  out += ", use_source: ";
  out += use_source ? "true" : "false";
  out += ", fields: {";
  bool first = true;
  for (const auto& name : fields) {
    if (!first) out += ", ";
    first = false;
    bson::append_debug_quoted(out, name);
  }
  out += "}, left: ";
  out += left ? "Some(" + left->fmt_debug() + ")" : "None";
  out += ", right: ";
  out += right ? "Some(" + right->fmt_debug() + ")" : "None";
  out += ", source: ";
  bson::append_debug_quoted(out, source);
  out += ", expression: ";
  out += is_scalar() ? "Scalar(_)" : "Sequence(_)";
  out += " }";
  return out;
}

// ---------------------------------------------------------------------------
// Execution

namespace {

const BsonDocument& empty_parameters() {
  // Static because the context keeps a pointer to it, and a lazy sequence reads that pointer after
  // execute has returned.
  static const BsonDocument parameters;
  return parameters;
}

// Orders pointers by the values they point at, so equal values at different addresses count as one
// key.
struct OrderByCmp {
  bool operator()(const BsonValue* a, const BsonValue* b) const { return BsonValue::cmp(*a, *b) < 0; }
};

// The keys of one document: every candidate that does not compare equal to an
// earlier one, errors included. Nothing runs before the first request.
class KeySource final : public SequenceSource {
 public:
  KeySource(ExpressionFn fn, EvalContext context, std::shared_ptr<StepBudget> budget)
      : fn_(std::move(fn)), context_(context), budget_(std::move(budget)) {
    // Sequences made during evaluation copy the context with this raw pointer; budget_ keeps its
    // target alive for them.
    context_.budget = budget_.get();
  }

  std::optional<ValueResult> next() override {
    if (!started_) {
      // Set before evaluation, so a failure is reported once: the next call finds candidates_
      // still empty and ends.
      started_ = true;
      if (fn_.is_scalar()) {
        auto value = fn_.scalar()->eval(context_);
        if (!value) return std::unexpected(std::move(value.error()));
        // A scalar becomes a sequence of one, so both kinds pass through the loop below and pay
        // the same step.
        candidates_ = ValueSequence::of(*value);
      } else {
        auto sequence = fn_.sequence()->eval(context_);
        if (!sequence) return std::unexpected(std::move(sequence.error()));
        candidates_ = std::move(*sequence);
      }
    }
    // Errors are passed on without entering seen_. For items 1, 2, 1 the loop yields 1 and 2, then
    // takes a third step to drop the repeat and ends.
    while (auto item = candidates_.next()) {
      if (!*item) return item;
      // Skipping repeated keys is work too.
      if (auto step = context_.step(); !step) return std::unexpected(std::move(step.error()));
      if (seen_.insert(**item).second) return item;
    }
    return std::nullopt;
  }

  std::unique_ptr<SequenceSource> clone() const override {
    // The copy shares the budget: its sequences were made with a pointer to it.
    auto copy = std::make_unique<KeySource>(fn_, context_, budget_);
    copy->started_ = started_;
    copy->candidates_ = candidates_.clone();
    // Without the keys already seen, the clone would yield keys that the original had given before
    // the copy.
    copy->seen_ = seen_;
    return copy;
  }

 private:
  ExpressionFn fn_;
  EvalContext context_;
  std::shared_ptr<StepBudget> budget_;
  bool started_ = false;
  ValueSequence candidates_;
  // Holds pointers, not copies, which works because stored values do not move and the document
  // stays in place.
  std::set<const BsonValue*, OrderByCmp> seen_;
};

// The context of an evaluation over one whole document.
EvalContext document_context(ValueArena& arena, const BsonValue& document) {
  // The budget stays null here, which means unlimited, so the callers attach one: execute through
  // the KeySource constructor, execute_scalar directly.
  EvalContext context;
  context.source = &document;
  context.parameters = &empty_parameters();
  context.arena = &arena;
  context.root = &document;
  context.current = &document;
  context.collation = arena.collation();
  return context;
}

}  // namespace

// Each call gets a fresh budget. The KeySource holds its own reference to the evaluator, so the
// sequence may outlive this BsonExpression.
ValueSequence BsonExpression::execute(ValueArena& arena, const BsonValue& document) const {
  EvalContext context = document_context(arena, document);
  return ValueSequence(
      std::make_unique<KeySource>(expression, context, std::make_shared<StepBudget>(arena.step_limit())));
}

// Calling this on a sequence expression throws std::bad_variant_access from scalar(), so check
// is_scalar() first.
ValueResult BsonExpression::execute_scalar(ValueArena& arena, const BsonValue& document) const {
  // The budget can live on the stack because evaluation is finished when this returns, unlike the
  // lazy sequence of execute.
  StepBudget budget(arena.step_limit());
  EvalContext context = document_context(arena, document);
  context.budget = &budget;
  // The same steps as KeySource: the evaluation, then one for the key taken.
  auto value = expression.scalar()->eval(context);
  if (!value) return value;
  // Keeps the limit identical to execute: an evaluation that uses up the limit exactly fails on
  // this extra step in both.
  if (auto step = context.step(); !step) return std::unexpected(std::move(step.error()));
  return value;
}

}  // namespace litedb::expression
