// The fast path for the common chat line: one scan over the bytes with no
// DOM. It takes only lines of the plain shape (a flat object whose
// "message" holds role, content and thinking strings) and gives up on
// anything else, which the full reader then reads with its own checks and
// error texts. It never accepts a line the full reader would refuse, and
// what it accepts it reads as the full reader does (check_ollama_chunk_paths
// holds the two to it). A number of any size is skipped under a key the
// reply does not use, as the full reader skips it.

#include "ollama/ollama_json.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"

namespace kavrik {
namespace {

// A cursor over text it does not own, so the text must outlive it. The public readers skip leading
// white space themselves. After a failed string, count or skip_scalar the cursor may stand in the
// middle of a value, so the caller must give up the line; a failed eat, peek or literal passes
// over white space only, and another reading may be tried.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool eat(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // A string with its escapes decoded; false for anything unusual.
  bool string(std::string& out) {
    if (!eat('"')) {
      return false;
    }
    out.clear();
    // Start of the stretch not yet copied. Plain bytes are copied in blocks, at an escape or at
    // the closing quote, not one by one.
    std::size_t run = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        out.append(text_.substr(run, at_ - run));
        ++at_;
        // Checked on the decoded text as a whole, since the loop lets raw bytes from 0x80 up pass.
        return base::isValidUtf8(out);
      }
      // Without the cast, a byte such as 0xC3 would be negative where char is signed and be
      // refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(text_.substr(run, at_ - run));
      if (!escape(out)) {
        return false;
      }
      run = at_;
    }
    return false;
  }

  // true, false or null.
  bool literal(std::string_view word) {
    skip_space();
    // What follows the word is not looked at: "truex" passes here and fails when the caller next
    // wants a comma or a brace.
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // An unsigned integer that fits 64 bits, written without sign, fraction
  // or exponent.
  std::optional<std::uint64_t> count() {
    skip_space();
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && base_digit(text_[at_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Tests before multiplying, so value never wraps. At 1844674407370955161 a digit 5 still
      // fits and gives UINT64_MAX; a digit 6 lowers the bound to 1844674407370955160 and is
      // refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return std::nullopt;
      }
      value = value * 10 + digit;
      ++at_;
    }
    const std::size_t length = at_ - start;
    // Refuses "-1" (no digits read), "007", "1.5" and "2e3".
    if (length == 0 || (length > 1 && text_[start] == '0') || number_goes_on()) {
      return std::nullopt;
    }
    return value;
  }

  // Any other scalar value, skipped: a string, a plain number, a literal.
  bool skip_scalar() {
    // Objects and arrays match none of the cases and end as a failed number, which sends the line
    // to the full reader.
    skip_space();
    if (peek('"')) {
      std::string ignored;
      return string(ignored);
    }
    if (literal("true") || literal("false") || literal("null")) {
      return true;
    }
    return number();
  }

 private:
  static bool base_digit(char c) { return c >= '0' && c <= '9'; }

  bool number_goes_on() const {
    return at_ < text_.size() &&
           (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E' || base_digit(text_[at_]));
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t start = at_;
    while (at_ < text_.size() && base_digit(text_[at_])) ++at_;
    // A lone "-" and "01" fail here, while "0" and "-0" pass.
    if (at_ == start || (at_ - start > 1 && text_[start] == '0')) return false;
    if (at_ < text_.size() && text_[at_] == '.') {
      const std::size_t fraction = ++at_;
      while (at_ < text_.size() && base_digit(text_[at_])) ++at_;
      if (at_ == fraction) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      const std::size_t exponent = at_;
      while (at_ < text_.size() && base_digit(text_[at_])) ++at_;
      if (at_ == exponent) return false;
    }
    return true;
  }

  std::optional<unsigned> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }

  // Picks the length by range: 0xE9 becomes the two bytes C3 A9, and 0x1F600 the four bytes F0 9F
  // 98 80. The caller has already ruled out surrogates.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // At a backslash: decodes one escape. Lone surrogates give up.
  bool escape(std::string& out) {
    ++at_;
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    auto code = hex4();
    if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
    // A high surrogate needs a low one right after it. For D83D DE00: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, *code);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<Role> known_role(std::string_view word) {
  for (Role role : {Role::System, Role::User, Role::Assistant, Role::Tool}) {
    if (word == role_word(role)) return role;
  }
  return std::nullopt;
}

// The "message" object: role, content and thinking strings only.
bool scan_message(Scanner& scan, Message& message) {
  if (!scan.eat('{')) return false;
  // A key seen twice finds its flag set and falls through to the refusal below, as do an unknown
  // role word and any other key.
  bool role = false, content = false, thinking = false;
  std::string key, value;
  if (!scan.eat('}')) {
    do {
      // Both strings are reused on each round; string() clears its target first, so a moved-from
      // value is fine.
      if (!scan.string(key) || !scan.eat(':') || !scan.string(value)) return false;
      if (key == "role" && !role && known_role(value)) {
        role = true;
        message.role = *known_role(value);
      } else if (key == "content" && !content) {
        content = true;
        message.content = std::move(value);
      } else if (key == "thinking" && !thinking) {
        thinking = true;
        message.thinking = std::move(value);
      } else {
        return false;
      }
    } while (scan.eat(','));
    if (!scan.eat('}')) return false;
  }
  // Only the role is required; a message without content is taken with empty content.
  return role;
}

// The order must match kKeys, because an index found there is cast to Key. The final check in
// scan_plain_ollama_chunk also relies on message being 0 and done being 1.
enum class Key { Message, Done, DoneReason, PromptEvalCount, EvalCount, Load, PromptEval, Eval };
constexpr std::array<std::string_view, 8> kKeys = {
    "message",    "done",          "done_reason",          "prompt_eval_count",
    "eval_count", "load_duration", "prompt_eval_duration", "eval_duration"};

// Null for the three keys that are not counts; scan_member handles those before its default case,
// where the result is dereferenced.
std::optional<std::uint64_t>* count_slot(OllamaChatChunk& chunk, Key key) {
  switch (key) {
    case Key::PromptEvalCount:
      return &chunk.prompt_eval_count;
    case Key::EvalCount:
      return &chunk.eval_count;
    case Key::Load:
      return &chunk.load_duration;
    case Key::PromptEval:
      return &chunk.prompt_eval_duration;
    case Key::Eval:
      return &chunk.eval_duration;
    default:
      return nullptr;
  }
}

bool scan_member(Scanner& scan, OllamaChatChunk& chunk, Key key) {
  switch (key) {
    case Key::Message:
      return scan_message(scan, chunk.message);
    case Key::Done:
      if (scan.literal("true"))
        chunk.done = true;
      else if (!scan.literal("false"))
        return false;
      return true;
    case Key::DoneReason: {
      // A null leaves the field unset, just as if the key were absent.
      if (scan.literal("null")) return true;
      std::string reason;
      if (!scan.string(reason)) return false;
      chunk.done_reason = std::move(reason);
      return true;
    }
    default: {
      if (scan.literal("null")) return true;
      auto value = scan.count();
      if (!value) return false;
      *count_slot(chunk, key) = *value;
      return true;
    }
  }
}

}  // namespace

std::optional<OllamaChatChunk> scan_plain_ollama_chunk(std::string_view line) {
  Scanner scan(line);
  OllamaChatChunk chunk;
  // The role is only a start value; a line is accepted only if its message names one.
  chunk.message = Message{Role::Assistant, {}, {}, {}, {}, {}};
  std::array<bool, kKeys.size()> seen{};
  std::string key;
  if (!scan.eat('{') || scan.peek('}')) return std::nullopt;
  do {
    if (!scan.string(key) || !scan.eat(':')) return std::nullopt;
    const auto known = std::find(kKeys.begin(), kKeys.end(), key);
    if (known == kKeys.end()) {
      if (!scan.skip_scalar()) return std::nullopt;
      // In a do-while loop this jumps to the condition, so the comma after a skipped member is
      // still consumed.
      continue;
    }
    const auto index = static_cast<std::size_t>(known - kKeys.begin());
    // A repeated known key gives up the line; repeated unknown keys are simply skipped.
    if (seen[index] || !scan_member(scan, chunk, static_cast<Key>(index))) return std::nullopt;
    seen[index] = true;
  } while (scan.eat(','));
  // Nothing but white space may follow the object, and both message and done must have been there.
  if (!scan.eat('}') || !scan.at_end() || !seen[0] || !seen[1]) return std::nullopt;
  return chunk;
}

}  // namespace kavrik
