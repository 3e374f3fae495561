#pragma once
// Reading formula trees. A tree is plain JSON (see syntax.h for its shape)
// and is stored in the model, so a tree read back may come from another
// program or a damaged file: FormulaNode answers "absent" (null, an empty
// list, NodeKind::Unknown) for any key that is missing or of the wrong type,
// and never throws. The node kinds and their words live here and nowhere
// else; the builders in syntax.h write them.
//
// Threading: a FormulaNode is a view; the tree must outlive it and not change
// meanwhile.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/word.h"

namespace corvanta {

enum class NodeKind : std::uint8_t { Num, Str, Bool, Name, Path, Fn, Op, Unknown };

template <>
struct WordsOf<NodeKind> {
  static constexpr std::array<std::string_view, 7> kWords = {"num",  "str", "bool", "name",
                                                             "path", "fn",  "op"};
};

class FormulaNode {
 public:
  explicit FormulaNode(const base::Json& node);

  // Unknown unless the node is an object whose "k" is a known kind.
  NodeKind kind() const { return _kind; }
  bool is(NodeKind kind) const { return _kind == kind; }
  const base::Json& json() const { return _node; }

  // "v": the literal of num, str and bool, the written name of name; null
  // when absent.
  const base::Json& value() const;
  // "v" when it is a text, else null.
  const std::string* text() const;
  // "s" when it is a list, else null: the path's segments.
  const base::Json* segments() const;
  // The first segment when it is a text, else "".
  std::string firstSegment() const;
  // "f" when it is a text, else null: the function's name.
  const std::string* function() const;
  // "o" when it is a text, else null: the operator.
  const std::string* op() const;
  // "a" when it is a list, else null: arguments or operands.
  const base::Json* argList() const;
  // "a" when it is a list, else an empty list.
  const base::Json& args() const;

 private:
  const base::Json* member(const char* key) const;

  const base::Json& _node;
  NodeKind _kind = NodeKind::Unknown;
};

// The kind of a node, as FormulaNode(node).kind().
NodeKind nodeKind(const base::Json& node);

}  // namespace corvanta
