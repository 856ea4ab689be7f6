/*
 * Validates JSON text against a schema held in memory and describes each mismatch with the path
 * where it was found. The public checks parse the text, pick the schema that belongs to the
 * command, event or record, and pass both to check(), which calls itself through check_object and
 * check_array for nested values and appends to one shared list. Mismatches are returned as texts,
 * as is a command or event without a shape; text that is not JSON, a missing definition or a
 * schema construct the checker cannot read throws instead.
 */
#pragma once
// Checks what the commands send against the JSON Schema that the build makes
// from the front end's types (frontend/src/lib/bindings-types.ts, written to
// <build>/frontend/answer-schema.json): a misspelt, missing or mistyped key in
// an answer fails the test that produced it. It reads the part of JSON Schema
// that generator writes: objects with properties, required and
// additionalProperties; arrays with items (one schema, or one per place) and
// minItems/maxItems; the JSON types; enum and const; anyOf; and $ref into the
// definitions.

#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

namespace quelb::commands::testing {

class AnswerSchema {
 public:
  explicit AnswerSchema(boost::json::value schema) : schema_(std::move(schema)) {}

  // The build's schema, read once.
  static const AnswerSchema& of_build() {
    // A function-local static is initialised under the language's own lock, so tests on several
    // threads may call this. If the lambda throws, the static stays uninitialised and the next
    // call tries again.
    static const AnswerSchema schema = [] {
      // The macro is joined to the literal beside it, so the build has to define it as a quoted
      // string.
      const std::string path = QUELB_BINARY_DIR "/frontend/answer-schema.json";
      std::ifstream in(path);
      if (!in) throw std::runtime_error("the build wrote no " + path);
      return AnswerSchema(boost::json::parse(std::string(std::istreambuf_iterator<char>(in), {})));
    }();
    return schema;
  }

  // The commands that have an answer shape.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const auto& member : properties_of("CommandAnswers")) names.emplace_back(member.key());
    return names;
  }

  // What is wrong with `json` as the answer of `command`, one text a problem;
  // empty when it conforms.
  std::vector<std::string> check_answer(std::string_view command, std::string_view json) const {
    return check_member("CommandAnswers", command, json);
  }

  // What is wrong with `json` as the payload of the event `event`. A streamed
  // command's events are "<channel>:progress" and "<channel>:finished" of
  // that command (`streamed_command`, empty for a named event).
  std::vector<std::string> check_event(std::string_view event, std::string_view json,
                                       std::string_view streamed_command = {}) const {
    if (streamed_command.empty()) return check_member("EventPayloads", event, json);
    // "ch:1:progress" gives "progress". Without a colon rfind returns npos, and npos + 1 wraps to
    // 0, so the whole event name is taken as the kind.
    const auto kind = event.substr(event.rfind(':') + 1);
    // A cancellation carries null whatever the command is, so this is settled before the command's
    // own shape is looked up.
    if (kind == "cancelled") return check_value(parse(json), boost::json::object{{"type", "null"}}, std::string(event));
    const auto* streamed = properties_of("StreamedCommands").if_contains(streamed_command);
    if (streamed == nullptr) return {"no shape for the streamed command " + std::string(streamed_command)};
    // The entry may be just a $ref, which has no "properties" of its own, so it is resolved before
    // the part for this kind of event is sought.
    const auto& shape = resolve(streamed->as_object());
    const auto* part = shape.at("properties").as_object().if_contains(kind);
    if (part == nullptr) return {"no shape for the event " + std::string(event)};
    return check_value(parse(json), part->as_object(), std::string(event));
  }

  // What is wrong with `json` as a CommandError.
  std::vector<std::string> check_error(std::string_view json) const {
    return check_value(parse(json), definition("CommandError"), "error");
  }

  // What is wrong with `json` as the record `name` of the definitions.
  std::vector<std::string> check_record(std::string_view name, std::string_view json) const {
    return check_value(parse(json), definition(name), std::string(name));
  }

 private:
  // definition(), properties_of() and resolve() hand out references into this value, so it must
  // stay unchanged while a check runs.
  boost::json::value schema_;

  static boost::json::value parse(std::string_view json) {
    // The error_code overload is used so that the exception can carry the offending text, which
    // the parser's own would not.
    boost::system::error_code error;
    auto value = boost::json::parse(json, error);
    if (error) throw std::runtime_error("not JSON: " + std::string(json));
    return value;
  }

  const boost::json::object& definition(std::string_view name) const {
    const auto* found = schema_.at("definitions").as_object().if_contains(name);
    if (found == nullptr) throw std::runtime_error("the schema has no definition " + std::string(name));
    return found->as_object();
  }

  const boost::json::object& properties_of(std::string_view name) const {
    return definition(name).at("properties").as_object();
  }

  std::vector<std::string> check_member(std::string_view root, std::string_view name, std::string_view json) const {
    const auto* shape = properties_of(root).if_contains(name);
    if (shape == nullptr) return {"no shape in " + std::string(root) + " for " + std::string(name)};
    return check_value(parse(json), shape->as_object(), std::string(name));
  }

  // "#/definitions/AsyncCallResult%3Cstring%3E": the generator escapes names as in a URI.
  // Every caller passes a part of the schema held here, which outlives the answer.
  const boost::json::object& resolve(const boost::json::object& schema) const {
    // A schema with a $ref is replaced as a whole by its target; keywords written beside the $ref
    // are not read.
    const auto* ref = schema.if_contains("$ref");
    if (ref == nullptr) return schema;  // NOLINT(bugprone-return-const-ref-from-parameter)
    std::string_view text = ref->as_string();
    constexpr std::string_view prefix = "#/definitions/";
    if (!text.starts_with(prefix)) throw std::runtime_error("a reference out of the definitions: " + std::string(text));
    std::string name;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
      // "%3C" becomes "<". The bound asks for two characters after the percent sign, which "%3E"
      // at the very end of the text still meets; a percent sign with fewer behind it is copied as
      // it stands.
      if (text[i] == '%' && i + 2 < text.size()) {
        name += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        name += text[i];
      }
    }
    // A definition may itself be a reference, so the result is resolved again; a chain of
    // references has to end in a schema without $ref.
    return resolve(definition(name));
  }

  static bool is_type(const boost::json::value& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    // This goes by how the parser stored the number: 2 is an integer, while 2.0 is held as a
    // double and passes as "number" but not as "integer".
    if (type == "integer") return value.is_int64() || value.is_uint64();
    if (type == "boolean") return value.is_bool();
    if (type == "null") return value.is_null();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    // Throwing keeps a new type name in the schema from passing for an ordinary mismatch.
    throw std::runtime_error("a type the checker does not know: " + std::string(type));
  }

  static std::string shown(const boost::json::value& value) {
    std::string text = boost::json::serialize(value);
    // The limit counts bytes: a text of 81 is cut to 77 plus the three dots, 80 together.
    return text.size() > 80 ? text.substr(0, 77) + "..." : text;
  }

  // Collects into a fresh list, which lets anyOf try a branch without its problems reaching the
  // caller's list.
  std::vector<std::string> check_value(const boost::json::value& value, const boost::json::object& schema,
                                       const std::string& at) const {
    std::vector<std::string> problems;
    check(value, schema, at, problems);
    return problems;
  }

  void check(const boost::json::value& value, const boost::json::object& unresolved, const std::string& at,
             std::vector<std::string>& problems) const {
    const auto& schema = resolve(unresolved);
    // The first branch without problems settles the value, and both ways out return, so keywords
    // beside anyOf are not looked at.
    if (const auto* any = schema.if_contains("anyOf")) {
      std::string tried;
      for (const auto& branch : any->as_array()) {
        auto branch_problems = check_value(value, branch.as_object(), at);
        if (branch_problems.empty()) return;
        // One problem per branch keeps the message short. The number 3 at "id" against string or
        // null reads: id: 3 fits no choice (id: 3 is not "string"; or id: 3 is not "null").
        tried += (tried.empty() ? "" : "; or ") + branch_problems.front();
      }
      problems.push_back(at + ": " + shown(value) + " fits no choice (" + tried + ")");
      return;
    }
    if (const auto* type = schema.if_contains("type")) {
      bool fits = false;
      // A list such as ["string","null"] accepts a value that fits one of its names.
      if (type->is_array()) {
        for (const auto& one : type->as_array()) fits = fits || is_type(value, one.as_string());
      } else {
        fits = is_type(value, type->as_string());
      }
      if (!fits) {
        problems.push_back(at + ": " + shown(value) + " is not " + boost::json::serialize(*type));
        // With the wrong type the remaining keywords would only add follow-up messages, so
        // checking stops here.
        return;
      }
    }
    if (const auto* constant = schema.if_contains("const"); constant != nullptr && value != *constant) {
      problems.push_back(at + ": " + shown(value) + " is not " + boost::json::serialize(*constant));
    }
    if (const auto* names = schema.if_contains("enum")) {
      bool listed = false;
      for (const auto& name : names->as_array()) listed = listed || value == name;
      if (!listed) problems.push_back(at + ": " + shown(value) + " is none of " + boost::json::serialize(*names));
    }
    // The value's own kind chooses the nested check, so properties and items are applied even
    // where the schema names no type.
    if (value.is_object()) check_object(value.as_object(), schema, at, problems);
    if (value.is_array()) check_array(value.as_array(), schema, at, problems);
  }

  void check_object(const boost::json::object& value, const boost::json::object& schema, const std::string& at,
                    std::vector<std::string>& problems) const {
    static const boost::json::object kNoProperties;
    const auto* listed = schema.if_contains("properties");
    const auto& properties = listed != nullptr ? listed->as_object() : kNoProperties;
    if (const auto* required = schema.if_contains("required")) {
      for (const auto& key : required->as_array()) {
        if (!value.contains(key.as_string()))
          problems.push_back(at + ": the key \"" + std::string(key.as_string()) + "\" is missing");
      }
    }
    // A listed property takes precedence; other keys go to the additionalProperties schema if
    // there is one, and are refused when it is false. If the keyword is absent or true, they pass
    // unchecked.
    const auto* additional = schema.if_contains("additionalProperties");
    for (const auto& member : value) {
      // Paths grow as the check descends: a key adds ".index" and an array place adds "[0]",
      // giving "repos[0].index".
      const std::string where = at + "." + std::string(member.key());
      if (const auto* property = properties.if_contains(member.key())) {
        check(member.value(), property->as_object(), where, problems);
      } else if (additional != nullptr && additional->is_object()) {
        check(member.value(), additional->as_object(), where, problems);
      } else if (additional != nullptr && additional->is_bool() && !additional->as_bool()) {
        problems.push_back(at + ": the key \"" + std::string(member.key()) + "\" is not one of the record's");
      }
    }
  }

  void check_array(const boost::json::array& value, const boost::json::object& schema, const std::string& at,
                   std::vector<std::string>& problems) const {
    // A wrong length does not end the check, so the items present are still examined. One item
    // against a minItems of 2 is reported as "1 items, fewer than 2".
    if (const auto* least = schema.if_contains("minItems");
        least != nullptr && value.size() < least->to_number<std::size_t>()) {
      problems.push_back(at + ": " + std::to_string(value.size()) + " items, fewer than " +
                         boost::json::serialize(*least));
    }
    if (const auto* most = schema.if_contains("maxItems");
        most != nullptr && value.size() > most->to_number<std::size_t>()) {
      problems.push_back(at + ": " + std::to_string(value.size()) + " items, more than " +
                         boost::json::serialize(*most));
    }
    const auto* items = schema.if_contains("items");
    if (items == nullptr) return;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string where = at + "[" + std::to_string(i) + "]";
      if (items->is_array()) {
        // In the one-schema-per-place form, item i is checked against schema i. Items beyond the
        // last schema are passed over here, so a surplus is reported through maxItems alone.
        if (i < items->as_array().size()) check(value[i], items->as_array()[i].as_object(), where, problems);
      } else {
        check(value[i], items->as_object(), where, problems);
      }
    }
  }
};

}  // namespace quelb::commands::testing
