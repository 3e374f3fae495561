/*
 * Keeps remembered facts as a JSON array in one file under a home folder and recalls them by
 * shared words. Storing appends an object with text and local time while a folder lock is held.
 * Recall scores each fact by the distinct words it has in common with the query, and falls back to
 * the newest facts when that yields no answer.
 */
#include "kavrik_tools/tools/memory_tools.h"

#include <algorithm>
#include <system_error>
#include <tuple>
#include <vector>

#include <base/files.h>
#include <base/regex.h>
#include <base/text.h>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/sessions/json_file.h"
#include "tools/store_file.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDefaultRecallLimit = 3;
constexpr std::size_t kNewestFacts = 3;

fs::path memory_file(const fs::path& home_dir) { return home_dir / "memory.json"; }

const base::Regex& word_pattern() {
  static const base::Regex pattern = base::Regex::fixed("\\w+", base::Regex::Mode::Unicode);
  return pattern;
}

// A missing or non-string member reads as empty, so a malformed element becomes a blank record
// instead of raising an error.
std::string string_member(const base::Json& element, const char* key) {
  if (!element.is_object()) {
    return "";
  }
  const auto found = element.find(key);
  return found != element.end() && found->is_string() ? found->get<std::string>() : "";
}

bool has_text(const base::Json& element) {
  if (!element.is_object()) {
    return false;
  }
  const auto found = element.find("text");
  return found != element.end() && found->is_string();
}

struct RecallRecord {
  std::size_t score = 0;
  std::string text;
  std::string ts;
};

std::string newest_facts(const base::Json& elements) {
  // Facts are appended, so the newest stand last: with five elements the loop starts at index 2.
  // An element without text is skipped but still uses up one of the three places.
  const std::size_t first = elements.size() > kNewestFacts ? elements.size() - kNewestFacts : 0;
  std::string answer;
  for (std::size_t i = first; i < elements.size(); ++i) {
    if (!has_text(elements[i])) {
      continue;
    }
    if (!answer.empty()) {
      answer += '\n';
    }
    answer += elements[i]["text"].get<std::string>();
  }
  return answer;
}

}  // namespace

base::Json load_memory(const fs::path& home_dir) {
  return detail::read_store_array(memory_file(home_dir)).elements;
}

// Words are distinct and lower-cased: "Tea, tea and milk" gives and, milk, tea. A failed match
// gives an empty set.
std::set<std::string> word_set(std::string_view text) {
  const std::string lower =
      base::toLower(base::isValidUtf8(text) ? std::string(text) : base::repairUtf8(text));
  std::set<std::string> words;
  const auto matches = word_pattern().findAll(lower);
  if (!matches) {
    return words;
  }
  for (const base::RegexMatch& match : *matches) {
    words.emplace(match.str());
  }
  return words;
}

ToolResult memory_store_result(const fs::path& home_dir, std::string_view text,
                               base::WallTime now) {
  std::error_code ignored;
  fs::create_directories(home_dir, ignored);
  // The lock spans read, append and replace; without it two stores could read the same array and
  // the later write would lose the other's fact.
  const detail::FolderLock lock(home_dir);
  detail::StoreArray file = detail::read_store_array(memory_file(home_dir));
  base::Json fact = base::Json::object();
  fact["text"] = std::string(text);
  fact["ts"] = base::formatLocal(now, "%Y-%m-%d %H:%M");
  file.elements.push_back(std::move(fact));
  if (auto written = detail::replace_store(memory_file(home_dir), file.elements, file.unreadable);
      !written) {
    return ToolResult::error("[memory_store error: " + written.error().text() + "]");
  }
  return ToolResult::ok("[saved " + std::to_string(file.elements.size()) + " facts]");
}

std::string memory_store_tool(const fs::path& home_dir, std::string_view text, base::WallTime now) {
  return memory_store_result(home_dir, text, now).text;
}

std::string memory_recall_tool(const fs::path& home_dir, std::string_view query,
                               std::optional<std::size_t> limit) {
  const base::Json elements = load_memory(home_dir);
  const std::set<std::string> query_words = word_set(query);
  std::vector<RecallRecord> records;
  records.reserve(elements.size());
  for (const base::Json& element : elements) {
    RecallRecord record{0, string_member(element, "text"), string_member(element, "ts")};
    for (const std::string& word : word_set(record.text)) {
      // The count is 0 or 1 per word, so the query "green tea" scores 2 against "tea is green, tea
      // is hot".
      record.score += query_words.count(word);
    }
    records.push_back(std::move(record));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const RecallRecord& a, const RecallRecord& b) {
                     // The operands are swapped to sort downwards: by score, then text, then time.
                     // Equal scores are therefore ordered by text, not by age.
                     return std::tie(b.score, b.text, b.ts) < std::tie(a.score, a.text, a.ts);
                   });
  std::string answer;
  const std::size_t wanted = limit.value_or(kDefaultRecallLimit);
  std::size_t taken = 0;
  for (const RecallRecord& record : records) {
    // Scores fall from here on, so the first zero ends the search for matches. A limit of zero
    // takes none and so leads to the newest facts below.
    if (taken == wanted || record.score == 0) {
      break;
    }
    if (!answer.empty()) {
      answer += '\n';
    }
    answer += "[" + record.ts + "] " + record.text;
    ++taken;
  }
  if (answer.empty()) {
    answer = newest_facts(elements);
  }
  return answer.empty() ? "(no memory)" : answer;
}

}  // namespace kavrik
