// Simulation of the glob automaton over a text: the set of live states
// advances one character at a time, so no pattern can make matching
// backtrack.

#include <algorithm>

#include "bridge/glob_machine.h"

namespace stenza {
namespace {

using Machine = Glob::Machine;

bool accepts(const Machine::State& state, char32_t c) {
  switch (state.test) {
    case Machine::Test::literal:
      return c == state.literal;
    case Machine::Test::anyButSlash:
      return c != U'/';
    case Machine::Test::any:
      return true;
    case Machine::Test::charClass: {
      // Tested before negation, so even "[!a]" does not match a slash.
      if (c == U'/') return false;
      bool inClass = std::any_of(state.ranges.begin(), state.ranges.end(), [c](const auto& range) {
        return range.first <= c && c <= range.second;
      });
      return inClass != state.negated;
    }
  }
  return false;
}

// Adds the state and everything reachable from it without consuming.
void addClosure(const Machine& machine, int index, std::vector<char>& seen,
                std::vector<int>& live) {
  // The seen marks are shared by the calls made for one character, so a state enters the live set
  // once and cycles of forks end.
  std::vector<int> stack{index};
  while (!stack.empty()) {
    int current = stack.back();
    stack.pop_back();
    // A negative index is a link that was left unset.
    if (current < 0 || seen[static_cast<std::size_t>(current)]) continue;
    seen[static_cast<std::size_t>(current)] = 1;
    const auto& state = machine.states[static_cast<std::size_t>(current)];
    if (state.kind == Machine::Kind::fork) {
      stack.push_back(state.alt);
      stack.push_back(state.out);
      continue;
    }
    live.push_back(current);
  }
}

}  // namespace

bool Glob::matches(std::string_view text) const {
  const Machine& machine = *_machine;
  std::vector<char> seen(machine.states.size(), 0);
  std::vector<int> live;
  addClosure(machine, machine.start, seen, live);
  for (char32_t c : detail::decodeUtf8(text)) {
    std::vector<int> next;
    // Marks hold for one character only; a state may be live again after the next.
    std::fill(seen.begin(), seen.end(), 0);
    for (int index : live) {
      const auto& state = machine.states[static_cast<std::size_t>(index)];
      // The accepting state consumes nothing, so it drops out if text remains: the pattern must
      // match the whole text.
      if (state.kind == Machine::Kind::test && accepts(state, c)) {
        addClosure(machine, state.out, seen, next);
      }
    }
    if (next.empty()) return false;
    live = std::move(next);
  }
  // For empty text the live set is still the start's closure, so a pattern such as "*" accepts it.
  return std::any_of(live.begin(), live.end(), [&](int index) {
    return machine.states[static_cast<std::size_t>(index)].kind == Machine::Kind::accept;
  });
}

}  // namespace stenza
