/*
 * Turns a glob pattern into the automaton that Glob::matches() runs. Glob::parse() decodes the
 * pattern to code points, GlobParser builds a tree of nodes by recursive descent, and
 * compileSequence() turns that tree into states. Compilation goes from the end of the pattern to
 * its start, because a state needs the index of the one that follows it. Syntax errors travel back
 * as failed results, and no Glob is made then.
 */
#include "stenza/glob.h"

#include <algorithm>

#include <fmt/format.h>

#include "bridge/glob_machine.h"

namespace stenza {
namespace detail {

// The lead byte gives the length, and each following byte adds six bits. For C3 A9 the length is
// 2, the lead keeps 3, and (3 << 6) | 0x29 gives E9.
std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xE  ? 3
                 : (byte >> 3) == 0x1E ? 4
                                       : 0;
    // This also covers a sequence cut off by the end of the text: its lead byte is then taken
    // alone.
    if (length == 0 || i + length > text.size()) {
      // A stray byte stands for itself, so that no input is unmatchable.
      out.push_back(byte);
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace detail

namespace {

using Machine = Glob::Machine;

struct Node;
using Sequence = std::vector<Node>;
// Which fields count depends on kind: literal for a literal, ranges and negated for a class,
// alternatives for a group.
struct Node {
  enum class Kind { literal, question, star, doubleStar, doubleStarSlash, charClass, group };
  Kind kind = Kind::literal;
  char32_t literal = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negated = false;
  std::vector<Sequence> alternatives;
};

class GlobParser {
 public:
  explicit GlobParser(std::vector<char32_t> pattern) : _p(std::move(pattern)) {}

  base::Result<Sequence> parseAll() { return parseSequence(false); }

 private:
  base::Result<Sequence> parseSequence(bool inGroup) {
    Sequence sequence;
    while (_i < _p.size()) {
      char32_t c = _p[_i];
      // The delimiter is left for parseGroup() to consume. Outside a group "," and "}" are plain
      // literals.
      if (inGroup && (c == ',' || c == '}')) return sequence;
      auto node = parseNode();
      if (!node) return tl::unexpected(node.error());
      sequence.push_back(std::move(*node));
    }
    return sequence;
  }

  base::Result<Node> parseNode() {
    char32_t c = _p[_i];
    switch (c) {
      case '*':
        return parseStars();
      case '?':
        ++_i;
        return Node{Node::Kind::question};
      case '[':
        return parseClass();
      case '{':
        return parseGroup();
      case '\\':
        // The character after a backslash is taken literally, so "\*" matches a star.
        if (_i + 1 >= _p.size()) return syntaxError("trailing backslash", _i);
        _i += 2;
        return Node{Node::Kind::literal, _p[_i - 1]};
      default:
        ++_i;
        return Node{Node::Kind::literal, c};
    }
  }

  base::Result<Node> parseStars() {
    if (_i + 1 < _p.size() && _p[_i + 1] == '*') {
      _i += 2;
      if (_i < _p.size() && _p[_i] == '/') {
        ++_i;
        return Node{Node::Kind::doubleStarSlash};
      }
      return Node{Node::Kind::doubleStar};
    }
    ++_i;
    return Node{Node::Kind::star};
  }

  // Reads one class member, escaped or not. The open position serves only the error message.
  base::Result<char32_t> classChar(std::size_t open) {
    if (_i >= _p.size()) return syntaxError("unterminated character class", open);
    if (_p[_i] == '\\') {
      if (_i + 1 >= _p.size()) return syntaxError("unterminated character class", open);
      _i += 2;
      return _p[_i - 1];
    }
    return _p[_i++];
  }

  base::Result<Node> parseClass() {
    std::size_t open = _i++;
    Node node{Node::Kind::charClass};
    if (_i < _p.size() && (_p[_i] == '!' || _p[_i] == '^')) {
      node.negated = true;
      ++_i;
    }
    bool first = true;
    while (true) {
      if (_i >= _p.size()) return syntaxError("unterminated character class", open);
      // A "]" in first place, also after "!" or "^", is a member: "[]a]" holds "]" and "a".
      if (_p[_i] == ']' && !first) break;
      first = false;
      auto low = classChar(open);
      if (!low) return tl::unexpected(low.error());
      char32_t high = *low;
      // A "-" right before "]" is a plain member, so "[a-]" holds "a" and "-", while "[a-c]" is a
      // range.
      if (_i + 1 < _p.size() && _p[_i] == '-' && _p[_i + 1] != ']') {
        ++_i;
        auto end = classChar(open);
        if (!end) return tl::unexpected(end.error());
        high = *end;
        if (high < *low) return syntaxError("range out of order in character class", open);
      }
      // A single character is stored as a range with equal ends.
      node.ranges.emplace_back(*low, high);
    }
    ++_i;
    return node;
  }

  base::Result<Node> parseGroup() {
    // Parsing and compiling recurse once per level; a bound keeps any
    // pattern from exhausting the stack.
    if (_depth >= kMaxGroupDepth) {
      return syntaxError(fmt::format("alternatives nested deeper than {} levels", kMaxGroupDepth),
                         _i);
    }
    std::size_t open = _i++;
    Node node{Node::Kind::group};
    // Error returns leave the depth raised, which does no harm as parsing ends with the first
    // error.
    ++_depth;
    while (true) {
      auto alternative = parseSequence(true);
      if (!alternative) return tl::unexpected(alternative.error());
      node.alternatives.push_back(std::move(*alternative));
      // parseSequence() stops at ",", "}" or the end of the pattern, so what is left here is one
      // of the two delimiters.
      if (_i >= _p.size()) return syntaxError("unterminated alternatives", open);
      if (_p[_i++] == '}') {
        --_depth;
        return node;
      }
    }
  }

  static constexpr int kMaxGroupDepth = 64;

  static tl::unexpected<base::Error> syntaxError(std::string_view what, std::size_t position) {
    // Positions count code points from 0, not bytes.
    return base::fail("glob_syntax", fmt::format("{} at position {}", what, position));
  }

  std::vector<char32_t> _p;
  std::size_t _i = 0;
  int _depth = 0;
};

using State = Machine::State;
using Kind = Machine::Kind;
using Test = Machine::Test;

int compileSequence(Machine& machine, const Sequence& sequence, int next);

// Builds "zero or more": the fork either takes one tested character and comes back, or goes on to
// next. The fork is added first because the step needs its index, and is filled in by index since
// add() may move the states.
int loopOver(Machine& machine, Test test, int next) {
  int fork = machine.add(State{Kind::fork});
  State step{Kind::test, test};
  step.out = fork;
  int stepIndex = machine.add(std::move(step));
  machine.states[fork].out = stepIndex;
  machine.states[fork].alt = next;
  return fork;
}

// Returns the index of the node's entry state; whatever the node matches leads on to next.
int compileNode(Machine& machine, const Node& node, int next) {
  switch (node.kind) {
    case Node::Kind::literal: {
      State state{Kind::test, Test::literal, node.literal};
      state.out = next;
      return machine.add(std::move(state));
    }
    case Node::Kind::question: {
      State state{Kind::test, Test::anyButSlash};
      state.out = next;
      return machine.add(std::move(state));
    }
    case Node::Kind::star:
      return loopOver(machine, Test::anyButSlash, next);
    case Node::Kind::doubleStar:
      return loopOver(machine, Test::any, next);
    case Node::Kind::doubleStarSlash: {
      // Nothing at all, or any run that ends with "/".
      State slash{Kind::test, Test::literal, U'/'};
      slash.out = next;
      int slashIndex = machine.add(std::move(slash));
      int anyRun = loopOver(machine, Test::any, slashIndex);
      State fork{Kind::fork};
      fork.out = next;
      fork.alt = anyRun;
      return machine.add(std::move(fork));
    }
    case Node::Kind::charClass: {
      State state{Kind::test, Test::charClass};
      state.ranges = node.ranges;
      state.negated = node.negated;
      state.out = next;
      return machine.add(std::move(state));
    }
    case Node::Kind::group: {
      // A parsed group has at least one alternative, an empty one for "{}", so back() is valid.
      // For "{a,b,c}" the chain starts as c, then becomes a fork of b and c, then a fork of a and
      // that; all end in next.
      int chain = compileSequence(machine, node.alternatives.back(), next);
      for (auto it = node.alternatives.rbegin() + 1; it != node.alternatives.rend(); ++it) {
        State fork{Kind::fork};
        fork.out = compileSequence(machine, *it, next);
        fork.alt = chain;
        chain = machine.add(std::move(fork));
      }
      return chain;
    }
  }
  return next;
}

// An empty sequence adds no state and returns next itself, which lets an empty alternative match
// nothing.
int compileSequence(Machine& machine, const Sequence& sequence, int next) {
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it)
    next = compileNode(machine, *it, next);
  return next;
}

}  // namespace

Glob::Glob(std::string pattern, std::shared_ptr<const Machine> machine)
    : _pattern(std::move(pattern)), _machine(std::move(machine)) {}

base::Result<Glob> Glob::parse(std::string_view pattern) {
  GlobParser parser(detail::decodeUtf8(pattern));
  auto sequence = parser.parseAll();
  if (!sequence) return tl::unexpected(sequence.error());
  auto machine = std::make_shared<Machine>();
  // Added first, as everything compiled after it leads here. An empty pattern starts in this state
  // and matches only empty text.
  int accept = machine->add(State{Kind::accept});
  machine->start = compileSequence(*machine, *sequence, accept);
  return Glob(std::string(pattern), std::move(machine));
}

}  // namespace stenza
