#pragma once
// Pieces that kavrik's readers of JSON records share, so that their error
// texts read alike: how a value is named in "invalid type" texts, a syntax
// error turned into KernelError::Json with line and column, and the look-up
// of a member that may be missing.
//
// Threading: pure functions.

#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik::detail {

// The member `key` of an object; nullptr when the value is no object or has
// no such member. The pointer lives as long as the value is not changed.
inline const base::Json* json_member(const base::Json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// "null", "boolean `true`", "integer `3`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value(const base::Json& value);

// The parser's reason with the line and column (1-based line) where the
// text went wrong.
KernelError json_syntax_error(std::string_view text, const base::Json::parse_error& error);

// nlohmann's DOM builder with a watcher told of every object and array as
// it opens and closes and of every key, so that a reader can refuse what
// the built value would hide (a field given twice, nesting too deep) by
// throwing from the watcher. A SAX subclass rather than a parse callback:
// the callback form copies every value once more.
template <typename Watcher>
class WatchedDomParser : public nlohmann::detail::json_sax_dom_parser<base::Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<base::Json>;

  WatchedDomParser(base::Json& result, Watcher& watcher) : Base(result, true), watcher_(watcher) {}

  bool start_object(std::size_t elements) {
    watcher_.push(true);
    return Base::start_object(elements);
  }
  bool end_object() {
    watcher_.pop();
    return Base::end_object();
  }
  bool start_array(std::size_t elements) {
    watcher_.push(false);
    return Base::start_array(elements);
  }
  bool end_array() {
    watcher_.pop();
    return Base::end_array();
  }
  bool key(std::string& name) {
    watcher_.key(name);
    return Base::key(name);
  }
  // A number too large for a double ends the parse; a watcher that can
  // tell where it stands is shown the number first (`end` is the offset
  // just past it) and may throw to have it dealt with.
  template <class Exception>
  bool parse_error(std::size_t end, const std::string& token, const Exception& error) {
    if constexpr (std::is_base_of_v<base::Json::out_of_range, Exception> &&
                  requires { watcher_.number_overflow(end, token); }) {
      watcher_.number_overflow(end, token);
    }
    return Base::parse_error(end, token, error);
  }

 private:
  Watcher& watcher_;
};

// Parses the whole text (white space around the value allowed) under the
// watcher. Throws parse_error for bad syntax and whatever the watcher throws.
template <typename Watcher>
base::Json parse_watched(std::string_view text, Watcher& watcher) {
  base::Json value;
  WatchedDomParser<Watcher> parser(value, watcher);
  base::Json::sax_parse(text, &parser);
  return value;
}

}  // namespace kavrik::detail
