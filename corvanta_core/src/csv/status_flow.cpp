/*
 * Decides whether a column is a status column and, if so, guesses its flow of states. The cells
 * are first reduced to distinct normalised names, which are then sorted by rank and split into
 * main and side states. Final states are picked last, because the fallback needs the sorted main
 * list. The word tables are compared with normalised names, not with the raw cell texts.
 */
#include "csv/status_flow.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "csv/repeated_cells.h"

namespace corvanta::detail {
namespace {

constexpr std::array<std::string_view, 15> kOpening = {
    "new",    "open",   "draft",   "pending", "received", "todo",    "to_do",    "requested",
    "quoted", "booked", "planned", "lead",    "enquiry",  "inquiry", "submitted"};
constexpr std::array<std::string_view, 13> kClosing = {
    "done",     "closed",  "complete",  "completed", "finished", "paid", "delivered",
    "resolved", "shipped", "collected", "invoiced",  "archived", "won"};
constexpr std::array<std::string_view, 11> kCancelling = {
    "cancelled", "canceled",  "void",    "voided", "rejected", "declined",
    "abandoned", "withdrawn", "expired", "lost",   "failed"};

constexpr std::size_t kMaxValueLength = 30;
constexpr std::size_t kMinStates = 2;
constexpr std::size_t kMaxStates = 12;

template <std::size_t N>
bool isStateOneOf(const std::array<std::string_view, N>& words, std::string_view state) {
  return std::find(words.begin(), words.end(), state) != words.end();
}

// Unlisted words get 1, which puts them between opening and closing words: new, packing, done rank
// 0, 1, 2.
int rank(std::string_view state) {
  if (isStateOneOf(kOpening, state)) return 0;
  if (isStateOneOf(kClosing, state)) return 2;
  if (isStateOneOf(kCancelling, state)) return 3;
  return 1;
}

// Distinct state names in order of first appearance; nothing as soon as a
// value cannot be a state or there are too many.
std::optional<std::vector<std::string>> distinctStates(const std::vector<std::string_view>& cells) {
  std::vector<std::string> states;
  RepeatedCells repeated;
  for (const std::string_view cell : cells) {
    if (cell.empty() || repeated.seen(cell)) continue;
    std::string state = normaliseName(cell);
    // One unfit value rejects the whole column. The length is that of the cell as written, in code
    // points, not of its normalised name.
    if (!isValidName(state) || base::codePointCount(cell) > kMaxValueLength) return std::nullopt;
    // Remembered before the duplicate check, so a second spelling of a known state is also
    // normalised only once.
    repeated.add(cell);
    if (std::find(states.begin(), states.end(), state) != states.end()) continue;
    // Reached only by a state not yet listed, so twelve states pass and a thirteenth rejects the
    // column.
    if (states.size() == kMaxStates) return std::nullopt;
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace

std::optional<GuessedFlow> guessStatusFlow(std::string_view name,
                                           const std::vector<std::string_view>& cells) {
  if (name != "status" && name != "state" && name != "stage") return std::nullopt;
  std::optional<std::vector<std::string>> states = distinctStates(cells);
  if (!states || states->size() < kMinStates) return std::nullopt;
  std::stable_sort(states->begin(), states->end(),
                   [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  GuessedFlow flow;
  std::vector<std::string> side;
  for (const std::string& state : *states) {
    (isStateOneOf(kCancelling, state) ? side : flow.main).push_back(state);
  }
  // Cancelling words alone, such as void and lost, make no flow. The check also keeps back() below
  // valid.
  if (flow.main.empty()) return std::nullopt;
  for (const std::string& state : flow.main) {
    if (isStateOneOf(kClosing, state)) flow.final.push_back(state);
  }
  // Without a closing word the last main state ends the flow: new, packing gives packing.
  if (flow.final.empty()) flow.final.push_back(flow.main.back());
  flow.all = flow.main;
  flow.all.insert(flow.all.end(), side.begin(), side.end());
  flow.final.insert(flow.final.end(), side.begin(), side.end());
  return flow;
}

}  // namespace corvanta::detail
