/*
 * Parses a cron expression of five or six fields into sorted lists of allowed values. The text is
 * split at whitespace, and each field is split at commas into items that are checked for form and
 * range. Only when every field has passed are the items expanded to numbers, so a range error in a
 * late field is reported before an expansion error in an early one.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "stenza/cron.h"
#include "stenza/errors.h"

namespace stenza {
namespace {

struct FieldSpec {
  const char* name;
  int min;
  int max;
};

// In the order of a six-field expression, which is also the order of the slots in
// parseCronExpression. Day of week runs to 7 so that Sunday may be written 0 or 7.
constexpr FieldSpec kFields[] = {
    {"second", 0, 59},       {"minute", 0, 59}, {"hour", 0, 23},
    {"day of month", 1, 31}, {"month", 1, 12},  {"day of week", 0, 7},
};

// One item of a field: "*" or N or N-M, optionally followed by "/S".
struct Item {
  std::string text;
  bool star = false;
  int first = 0;
  std::optional<int> last;
  std::optional<int> step;
};

// Takes one or two digits and moves rest past them. Three digits fail as a whole: "123" is not
// read as 12.
bool readNumber(std::string_view& rest, int& value) {
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  if (digits < 1 || digits > 2) return false;
  value = std::stoi(std::string(rest.substr(0, digits)));
  rest.remove_prefix(digits);
  return true;
}

// The whole text must fit the pattern, so names such as MON, or a range after a star, give
// nullopt.
std::optional<Item> matchItem(std::string_view text) {
  Item item{std::string(text)};
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '*') {
    item.star = true;
    rest.remove_prefix(1);
  } else {
    if (!readNumber(rest, item.first)) return std::nullopt;
    if (!rest.empty() && rest.front() == '-') {
      rest.remove_prefix(1);
      int last = 0;
      if (!readNumber(rest, last)) return std::nullopt;
      item.last = last;
    }
  }
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    int step = 0;
    if (!readNumber(rest, step)) return std::nullopt;
    item.step = step;
  }
  if (!rest.empty()) return std::nullopt;
  return item;
}

// Empty parts are kept: "1,,2" yields an empty middle part, which matchItem then rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<Item> checkField(std::string_view field, const FieldSpec& spec,
                             std::string_view whole) {
  std::vector<Item> items;
  for (auto part : split(field, ',')) {
    auto item = matchItem(part);
    if (!item) {
      throw FormatError(fmt::format("Invalid {} field \"{}\" in cron expression \"{}\"", spec.name,
                                    field, whole));
    }
    std::vector<int> numbers;
    if (!item->star) numbers.push_back(item->first);
    if (item->last) numbers.push_back(*item->last);
    for (int number : numbers) {
      if (number < spec.min || number > spec.max) {
        throw FormatError(fmt::format("{} value {} is outside {}-{} in cron expression \"{}\"",
                                      spec.name, number, spec.min, spec.max, whole));
      }
    }
    // A zero step would divide by zero for a star and never advance through a range.
    if (item->step && *item->step == 0) {
      throw FormatError(fmt::format("Step of 0 in {} field \"{}\" of cron expression \"{}\"",
                                    spec.name, field, whole));
    }
    items.push_back(std::move(*item));
  }
  return items;
}

void addItemValues(const Item& item, const FieldSpec& spec, std::vector<int>& values) {
  if (item.star) {
    int step = item.step.value_or(1);
    for (int v = spec.min; v <= spec.max; ++v) {
      if (v % step == 0) values.push_back(v);
    }
    return;
  }
  if (!item.last) {
    // A step needs a star or a range, so "5/10" is rejected.
    if (item.step) throw FormatError(fmt::format("Unable to parse: {}", item.first));
    values.push_back(item.first);
    return;
  }
  // Ranges do not wrap around: hours 22-2 must be written 22-23,0-2.
  if (item.first > *item.last) throw FormatError("Unable to parse: " + item.text);
  // Here the step counts from the first value: 10-20/4 gives 10, 14 and 18.
  for (int v = item.first; v <= *item.last; v += item.step.value_or(1)) values.push_back(v);
}

std::vector<int> fieldValues(const std::vector<Item>& items, const FieldSpec& spec) {
  std::vector<int> values;
  for (const auto& item : items) addItemValues(item, spec, values);
  // Only day of week has this maximum. Mapping 0 to 7 must come before the sort, so that "0,7"
  // ends as a single 7.
  if (spec.max == 7) {
    std::replace(values.begin(), values.end(), 0, 7);
  }
  std::sort(values.begin(), values.end());
  // unique drops only equal neighbours, so it depends on the sort above. The sorted result is what
  // latestTick searches.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

}  // namespace

CronSchedule parseCronExpression(std::string_view text) {
  auto fields = fieldsOf(text);
  if (fields.size() != 5 && fields.size() != 6) {
    throw FormatError(fmt::format("Cron expression must have 5 or 6 fields, got {}: \"{}\"",
                                  fields.size(), text));
  }
  // With five fields, the first one is the minute, so both tables are entered at index 1.
  std::size_t offset = fields.size() == 6 ? 0 : 1;
  std::vector<std::vector<Item>> checked;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    checked.push_back(checkField(fields[i], kFields[i + offset], text));
  }
  // Slot 0 stays unset for a five-field expression, which latestTick takes to mean second 0.
  std::optional<std::vector<int>> slots[6];
  for (std::size_t i = 0; i < fields.size(); ++i) {
    slots[i + offset] = fieldValues(checked[i], kFields[i + offset]);
  }
  return CronSchedule{slots[0], slots[1], slots[2], slots[3], slots[4], slots[5]};
}

}  // namespace stenza
