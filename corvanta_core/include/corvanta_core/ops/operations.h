#pragma once
// The table of operations: every operation a caller may name is registered
// here once, with all that the rest of the engine needs to know about it:
//   - its arguments: the key whose absence is refused first, and the other
//     keys it reads (the keys of the call it journals among them);
//   - how it applies: a model operation changes the context's working model
//     and the record tables through the context's connection, answers one
//     line of text, and refuses only by throwing OpError (only the engine
//     runs it, inside its savepoint); a data operation works on records,
//     files or patterns inside the engine's batch and answers an OpResult;
//   - the sentence that describes a pending call of it (describeOp);
//   - the parts of the model a call of it touches (the outline merge);
//   - whether and where the outline diff writes calls of it.
// Each piece is a type without a default, so a row that leaves one out does
// not compile; "none" and "the generic sentence" are said explicitly.
//
// The model operations come first, in the order in which they are listed to
// a caller that names an unknown one; the row of each id is at its index.
//
// Threading: the table is constant; operations run on the GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/op_id.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {

class Data;
class OpSentence;

using OpFunction = std::string (*)(OpContext& ctx, const Args& args);
using DataFunction = OpResult (*)(Data& data, const Args& args,
                                  const std::optional<std::string>& turn);

// The argument keys of an operation, each list written as words separated by
// one blank: `required` begins with the key the operation asks for first when
// it is missing ("" when none is required), `optional` holds the rest.
class ArgKeys {
 public:
  constexpr explicit ArgKeys(std::string_view required, std::string_view optional)
      : _required(required), _optional(optional) {}

  constexpr std::string_view required() const { return _required; }
  constexpr std::string_view optional() const { return _optional; }
  // The first required key; "" when none is.
  constexpr std::string_view firstRequired() const {
    return _required.substr(0, _required.find(' '));
  }
  // Whether the key is one of the operation's keys.
  bool has(std::string_view key) const;

 private:
  std::string_view _required;
  std::string_view _optional;
};

// How an operation applies: exactly one of the two functions is set.
class Apply {
 public:
  static constexpr Apply model(OpFunction function) { return Apply(function, nullptr, true); }
  static constexpr Apply data(DataFunction function) { return Apply(nullptr, function, false); }

  constexpr bool isModel() const { return _isModel; }

  constexpr OpFunction modelFunction() const { return _model; }
  constexpr DataFunction dataFunction() const { return _data; }

 private:
  constexpr Apply(OpFunction model, DataFunction data, bool isModel)
      : _model(model), _data(data), _isModel(isModel) {}

  OpFunction _model;
  DataFunction _data;
  bool _isModel;
};

// The sentence of a pending call, or the generic "<op>(<key>: <value>, ...)".
class Description {
 public:
  using Function = std::string (*)(const OpSentence& sentence);

  constexpr explicit Description(Function function) : _function(function) {}
  static constexpr Description generic() { return Description(nullptr); }

  // Null for the generic sentence.
  constexpr Function function() const { return _function; }

 private:
  Function _function;
};

// The touched paths of a call ("<E>.<x>", "<E>.*", "<name>#note", ...), or,
// for an operation the merge does not follow, the operation's name alone.
class MergeRule {
 public:
  using Function = std::vector<std::string> (*)(const base::Json& args);

  constexpr explicit MergeRule(Function function) : _function(function) {}
  static constexpr MergeRule opNameOnly() { return MergeRule(nullptr); }

  // Null when only the operation's name is touched.
  constexpr Function function() const { return _function; }

 private:
  Function _function;
};

// Which list of the outline diff holds calls of the operation: the main
// list (structure), the deferred list (what refers to the structure), the
// notes at the end, or none (the diff never writes it).
enum class OutlineWriter : std::uint8_t { Main, Deferred, Notes, None };

class Operation {
 public:
  constexpr Operation(OpId id, ArgKeys args, Apply apply, Description describe, MergeRule merge,
                      OutlineWriter outline)
      : id(id),
        name(opWord(id)),
        args(args),
        apply(apply),
        run(apply.modelFunction()),
        describe(describe),
        merge(merge),
        outline(outline) {}

  OpId id;
  // The stored word.
  std::string_view name;
  ArgKeys args;
  Apply apply;
  // The function of a model operation; null for a data operation.
  OpFunction run;
  Description describe;
  MergeRule merge;
  OutlineWriter outline;
};

// Every operation, at the index of its id.
const std::array<Operation, kOpCount>& operationTable();

// The twenty model operations in table order.
std::span<const Operation, kModelOpCount> operations();

// The row of a known operation.
const Operation& operation(OpId id);

// The model operation of that exact name, or null.
const Operation* findOperation(std::string_view name);

// All model operation names in table order joined by ", ".
std::string operationNames();

}  // namespace corvanta
