// The operation table walked row by row: every operation has each of its
// pieces, and the engine, describeOp, the merge and the outline diff do what
// the rows say.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvanta_core/ops/operations.h"
#include "corvanta_core/outline/describe_op.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "engine_fixture.h"
#include "outline/model_generator.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Splits at each single blank, so "a b" gives a and b, and an empty list gives no words. Two
// blanks in a row give an empty word, which the check of the argument keys then reports.
std::vector<std::string> words(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    out.emplace_back(list.substr(0, blank));
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return out;
}

// Required keys come before optional ones. The check of firstRequired relies on this when it takes
// the front of the list.
std::vector<std::string> keysOf(const Operation& operation) {
  std::vector<std::string> keys = words(operation.args.required());
  for (std::string& key : words(operation.args.optional())) keys.push_back(std::move(key));
  return keys;
}

// A call of the operation with every one of its keys set to a text.
Json everyKey(const Operation& operation) {
  // Set to an object explicitly, so an operation without keys yields {} and not null.
  Json args = Json::object();
  for (const std::string& key : keysOf(operation)) args[key] = "k_" + key;
  return args;
}

// The table is ordered by id, model operations first: positions 0 to 19 are model operations and
// data operations follow from 20. A row put in the wrong place fails the index check, and a
// repeated word fails the insertion into the set.
TEST(OperationTable, EveryIdHasOneRowUnderItsOwnWord) {
  EXPECT_EQ(kModelOpCount, 20u);
  EXPECT_EQ(operations().size(), kModelOpCount);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kOpCount; ++i) {
    const Operation& row = operationTable()[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(static_cast<std::size_t>(row.id), i);
    EXPECT_EQ(&operation(row.id), &row);
    EXPECT_EQ(row.name, opWord(row.id));
    EXPECT_EQ(opName(row.name), row.id);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_EQ(isModelOp(row.id), i < kModelOpCount);
    EXPECT_EQ(isDataOp(row.id), i >= kModelOpCount);
    // findOperation answers for model operations only; a data operation gives null even though it
    // has a row.
    EXPECT_EQ(findOperation(row.name), isModelOp(row.id) ? &row : nullptr);
  }
}

// A synonym takes on the name of its operation, so entity_from_csv reads as import_csv, while an
// unknown name keeps its own text. Upper case is not evened out: Set_Entity is unknown.
TEST(OperationTable, NamesAreExactAndSynonymsCallTheSameOperation) {
  const struct {
    const char* name;
    OpId id;
    const char* text;
  } cases[] = {
      {"set_entity", OpId::SetEntity, "set_entity"},
      {"entity_from_csv", OpId::ImportCsv, "import_csv"},
      {"import_csv", OpId::ImportCsv, "import_csv"},
      {"use_pattern", OpId::UsePattern, "use_pattern"},
      {"Set_Entity", OpId::Unknown, "Set_Entity"},
      {"make_table", OpId::Unknown, "make_table"},
      {"", OpId::Unknown, ""},
  };
  for (const auto& c : cases) {
    const OpName name = opName(c.name);
    EXPECT_EQ(name.id(), c.id) << c.name;
    EXPECT_EQ(name.text(), c.text) << c.name;
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ((OpCall{c.name, Json::object()}.name()), name) << c.name;
  }
  // The synonym is resolved by opName, not by this lookup.
  EXPECT_EQ(findOperation("entity_from_csv"), nullptr);
  EXPECT_EQ(opCall(OpId::SetStep, Json{{"n", 1}}), (OpCall{"set_step", Json{{"n", 1}}}));
}

TEST(OperationTable, EveryOperationHasEveryPiece) {
  const AppModel model = shopModel();
  for (const Operation& row : operationTable()) {
    SCOPED_TRACE(std::string(row.name));
    // Arguments: distinct lower-case words.
    const std::vector<std::string> keys = keysOf(row);
    // A set drops repeats, so equal sizes mean that no key is listed twice, not even once as
    // required and once as optional.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const std::string& key : keys) {
      EXPECT_FALSE(key.empty());
      for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << key;
      EXPECT_TRUE(row.args.has(key)) << key;
    }
    EXPECT_FALSE(row.args.has("unrelated"));
    // Without required keys the answer is an empty text, even when there are optional ones.
    EXPECT_EQ(row.args.firstRequired(),
              keys.empty() || row.args.required().empty() ? std::string() : keys.front());
    // Apply: exactly the function of its kind.
    EXPECT_EQ(row.apply.isModel(), isModelOp(row.id));
    EXPECT_EQ(row.apply.modelFunction() != nullptr, isModelOp(row.id));
    EXPECT_EQ(row.apply.dataFunction() != nullptr, isDataOp(row.id));
    // For a data operation both sides are null, as the lines above require.
    EXPECT_EQ(row.run, row.apply.modelFunction());
    // Description: its own sentence, or the generic one said explicitly.
    const Json args = everyKey(row);
    const std::string sentence = describeOp(model, row.name, args);
    const std::string generic = std::string(row.name) + "(";
    // The equality works in both directions: a row without a function has to give the generic
    // "name(" sentence, and a row with one must not.
    EXPECT_EQ(row.describe.function() == nullptr, sentence.starts_with(generic)) << sentence;
    // Merge rule: its own paths, or the operation's name said explicitly.
    const std::vector<std::string> paths = touchedPaths(OpCall{std::string(row.name), args});
    const std::vector<std::string> nameOnly{std::string(row.name)};
    // Likewise a row has no merge function exactly when the operation's name is its only path.
    EXPECT_EQ(row.merge.function() == nullptr, paths == nameOnly);
    EXPECT_FALSE(paths.empty());
    // The outline diff writes structure in its main list, what refers to it
    // deferred, notes last; data operations never come from an outline.
    if (isDataOp(row.id)) {
      EXPECT_EQ(row.outline, OutlineWriter::None);
    }
    // An operation that an outline can write needs its own merge paths.
    if (row.outline != OutlineWriter::None) {
      EXPECT_NE(row.merge.function(), nullptr);
    }
  }
}

// Neither describeOp nor touchedPaths follows the synonym to import_csv. Both answer under the
// word as given, so the merge sees that word as the single path touched.
TEST(OperationTable, UnknownNamesReadAsTheirOwnText) {
  const AppModel model = shopModel();
  EXPECT_EQ(describeOp(model, "entity_from_csv", Json{{"path", "a.csv"}}),
            "entity_from_csv(path: a.csv)");
  EXPECT_EQ(describeOp(model, "make_table", Json{{"name", "x"}}), "make_table(name: x)");
  EXPECT_EQ(touchedPaths(OpCall{"make_table", Json{{"name", "x"}}}),
            std::vector<std::string>{"make_table"});
  EXPECT_EQ(touchedPaths(OpCall{"entity_from_csv", Json{{"path", "x"}}}),
            std::vector<std::string>{"entity_from_csv"});
}

// What the outline diff writes, over many pairs of models.
class DiffCalls {
 public:
  void add(const AppModel& from, const AppModel& to) {
    // The target model is rendered as an outline and parsed again before the diff, so the calls
    // come from what survives in the text.
    for (const OpCall& call : outlineDiff(from, parseOutline(outline(to)))) {
      const OpName name = call.name();
      // A fatal failure leaves only this method; the calling test goes on with its next pair.
      ASSERT_TRUE(name.isKnown()) << call.op;
      const Operation& row = operation(name.id());
      EXPECT_NE(row.outline, OutlineWriter::None) << call.op;
      for (const auto& [key, value] : call.args.items()) {
        EXPECT_TRUE(row.args.has(key)) << call.op << " writes " << key;
      }
      ++_seen[name.id()];
    }
  }
  int seen(OpId id) const {
    // Looked up with find, because indexing would insert an entry and is not possible in a const
    // method.
    auto found = _seen.find(id);
    return found == _seen.end() ? 0 : found->second;
  }

 private:
  std::map<OpId, int> _seen;
};

// The model with its first entity and the first field of its second entity
// under new names, everything else as it was.
AppModel renamed(AppModel model) {
  // Works on a copy whose ids stay as they were. The size checks let small generated models
  // through: with a single entity only that one is renamed, and an empty model comes back
  // unchanged.
  if (!model.entities.empty()) model.entities[0].name += "_renamed";
  if (model.entities.size() > 1 && !model.entities[1].fields.empty()) {
    model.entities[1].fields[0].name += "_renamed";
  }
  return model;
}

// Checks both directions. add refuses a call whose row names no outline writer or lacks the key,
// and the closing loop demands that each row with a writer was seen at least once.
TEST(OperationTable, OutlineDiffWritesExactlyTheOperationsTheTableNames) {
  DiffCalls calls;
  const AppModel empty;
  const AppModel shop = shopModel();
  calls.add(empty, shop);
  calls.add(shop, empty);
  calls.add(shop, renamed(shop));
  // Each seed adds three diffs, so 90 come on top of the three for the shop; the last pair goes
  // from seed 30 to 31.
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    const AppModel model = outline_testing::generatedModel(seed);
    calls.add(empty, model);
    calls.add(model, outline_testing::generatedModel(seed + 1));
    calls.add(model, renamed(model));
  }
  for (const Operation& row : operationTable()) {
    if (row.outline == OutlineWriter::None) continue;
    EXPECT_GT(calls.seen(row.id), 0) << row.name << " is never written by the outline diff";
  }
}

class OperationTableRunTest : public EngineTest {};

TEST_F(OperationTableRunTest, EveryOperationAsksFirstForItsFirstRequiredKey) {
  for (const Operation& row : operationTable()) {
    SCOPED_TRACE(std::string(row.name));
    const std::string op(row.name);
    // The one key given is unknown to every operation, yet the missing required key has to be
    // reported first.
    const Json args{{"unrelated", "x"}};
    // Goes through applyAll because it takes data operations as well; applyOne answers unknown_op
    // for them.
    const BatchResult batch = _app->applyAll({OpCall{op, args}});
    ASSERT_EQ(batch.results.size(), 1u);
    const OpResult& result = batch.results[0];
    // Without required keys the call may succeed or fail for another reason, but not for a missing
    // argument.
    if (row.args.firstRequired().empty()) {
      EXPECT_NE(result.code, "missing_argument") << result.text;
      continue;
    }
    EXPECT_EQ(result.text, "error missing_argument: " + op + " needs \"" +
                               std::string(row.args.firstRequired()) + "\"");
    if (isModelOp(row.id)) {
      EXPECT_EQ(apply(op, args).text, result.text);
    }
  }
  // None of these calls may leave a journal row, including those without required keys.
  EXPECT_EQ(journalRows(), 0);
}

TEST_F(OperationTableRunTest, SynonymRunsTheSameOperationUnderItsOwnName) {
  // The error names the synonym that was called, while the key it asks for, path, comes from the
  // row of import_csv.
  const BatchResult batch = _app->applyAll({OpCall{"entity_from_csv", Json{{"x", "y"}}}});
  ASSERT_EQ(batch.results.size(), 1u);
  EXPECT_EQ(batch.results[0].text, "error missing_argument: entity_from_csv needs \"path\"");
  // A data operation is not a model operation of the engine's own.
  EXPECT_EQ(apply("find", Json{{"entity", "x"}}).code, "unknown_op");
}

}  // namespace
}  // namespace corvanta::testing
