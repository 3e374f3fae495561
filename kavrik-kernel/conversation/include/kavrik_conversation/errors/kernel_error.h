#pragma once
// KernelError: the agent kernel's error type. Construction steps, tools,
// skills and the front ends return it; its display text (what(), text()) is
// what the command line, the ACP agent and the HTTP API print, so every
// variant's wording is fixed here and nowhere else. Log lines use the debug
// form instead, which names the variant and its fields.
//
// A KernelError is an immutable value: safe to copy, share and throw.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <variant>

namespace kavrik {

// In declaration order; the numeric values match KernelError::Variant's indices.
enum class KernelErrorKind {
  Io,
  Json,
  Http,
  Config,
  Ollama,
  Unreachable,
  Timeout,
  Status,
  Aborted,
  ChildTerminated,
  SkillNotFound,
  SkillFormat,
  ToolArgs,
  UnknownTool,
  Unimplemented,
};

class KernelError : public std::exception {
 public:
  struct Io {
    std::string path;
    std::error_code source;
  };
  // A JSON reader error; line 0 means the error has no position.
  struct Json {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
  };
  // An HTTP client failure, shown as the client described it.
  struct Http {
    std::string text;
  };
  struct Config {
    std::string text;
  };
  struct Ollama {
    std::string text;
  };
  struct Unreachable {
    std::string text;
  };
  struct Timeout {
    bool mid_reply = false;
  };
  struct Status {
    std::uint16_t status = 0;
    std::string body;
  };
  struct Aborted {
    std::string text;
  };
  struct ChildTerminated {
    std::string text;
  };
  struct SkillNotFound {
    std::string name;
  };
  struct SkillFormat {
    std::string path;
    std::string text;
  };
  struct ToolArgs {
    std::string tool;
    std::string text;
  };
  struct UnknownTool {
    std::string name;
  };
  struct Unimplemented {
    std::string text;
  };

  using Variant = std::variant<Io, Json, Http, Config, Ollama, Unreachable, Timeout, Status,
                               Aborted, ChildTerminated, SkillNotFound, SkillFormat, ToolArgs,
                               UnknownTool, Unimplemented>;

  // Any one variant converts implicitly, so that `return KernelError::Config{"x"};`
  // reads naturally where a KernelError (or a Result of one) is expected.
  template <typename V>
  requires std::is_constructible_v<Variant, V&&> &&
      (!std::is_same_v<std::remove_cvref_t<V>, KernelError>)
          KernelError(V&& variant)  // NOLINT(google-explicit-constructor)
      : variant_(std::forward<V>(variant)), text_(format(variant_)) {}

  // Short-hand constructors for the variants made most often.
  static KernelError io(std::string path, std::error_code source);
  static KernelError json(std::string message, std::size_t line = 0, std::size_t column = 0);
  static KernelError http(std::string text);
  static KernelError config(std::string text);

  KernelErrorKind kind() const { return static_cast<KernelErrorKind>(variant_.index()); }
  const Variant& variant() const { return variant_; }
  // The held variant of type V, or null when the error is another variant.
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

  // The display text.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // The debug form: the variant's name, then its named fields inside braces
  // (`Status { status: 404, body: "x" }`) or its one value in parentheses
  // (`Config("x")`); texts are quoted with their special characters escaped.
  std::string debug() const;
  // The same, one field per line indented by four blanks, each line ending
  // with a comma.
  std::string debug_pretty() const;

  // The display text of one variant; never fails, never shortens.
  static std::string format(const Variant& variant);

 private:
  Variant variant_;
  std::string text_;
};

}  // namespace kavrik
