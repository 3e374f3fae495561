#pragma once
// The automaton behind a Glob: states that test one character, states that
// fork without consuming, and the accepting state.

#include <utility>
#include <vector>

#include "stenza/glob.h"

namespace stenza {

struct Glob::Machine {
  enum class Kind { test, fork, accept };
  enum class Test { literal, anyButSlash, any, charClass };
  struct State {
    Kind kind = Kind::accept;
    Test test = Test::literal;
    char32_t literal = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool negated = false;
    int out = -1;
    int alt = -1;
  };
  std::vector<State> states;
  int start = -1;

  int add(State state) {
    states.push_back(std::move(state));
    return static_cast<int>(states.size()) - 1;
  }
};

namespace detail {
std::vector<char32_t> decodeUtf8(std::string_view text);
}

}  // namespace stenza
