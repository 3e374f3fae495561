/*
 * Builds the one-line message of a KernelError and provides factories for some of its kinds.
 * format() visits the variant with KernelErrorFormatter, where the overload for the held
 * alternative adds a prefix or lays out its fields.
 */
#include "kavrik_conversation/errors/kernel_error.h"

#include <fmt/format.h>

namespace kavrik {
namespace {

std::string time_out_text(bool mid_reply) {
  return fmt::format("no reply from the model server within the read timeout ({})",
                     mid_reply ? "mid-reply" : "before the first token");
}

// std::visit needs a matching overload for every alternative of the variant, so a new error kind
// must get one here or the code won't compile.
struct KernelErrorFormatter {
  std::string operator()(const KernelError::Io& e) const {
    return fmt::format("io error at {}: {}", e.path, e.source.message());
  }
  std::string operator()(const KernelError::Json& e) const {
    if (e.line == 0) {
      return e.message;
    }
    return fmt::format("{} at line {} column {}", e.message, e.line, e.column);
  }
  // Shown without a prefix, so the text has to make sense by itself.
  std::string operator()(const KernelError::Http& e) const { return e.text; }
  std::string operator()(const KernelError::Config& e) const { return "config: " + e.text; }
  std::string operator()(const KernelError::Ollama& e) const { return "model server: " + e.text; }
  std::string operator()(const KernelError::Unreachable& e) const {
    return "not reachable (" + e.text + ")";
  }
  std::string operator()(const KernelError::Timeout& e) const { return time_out_text(e.mid_reply); }
  std::string operator()(const KernelError::Status& e) const {
    return fmt::format("HTTP {}: {}", e.status, e.body);
  }
  std::string operator()(const KernelError::Aborted& e) const { return "agent stopped: " + e.text; }
  std::string operator()(const KernelError::ChildTerminated& e) const {
    return "child sandbox fuse: " + e.text;
  }
  std::string operator()(const KernelError::SkillNotFound& e) const {
    return "skill `" + e.name + "` not found";
  }
  std::string operator()(const KernelError::SkillFormat& e) const {
    return "skill file " + e.path + ": " + e.text;
  }
  std::string operator()(const KernelError::ToolArgs& e) const {
    return "tool `" + e.tool + "`: " + e.text;
  }
  std::string operator()(const KernelError::UnknownTool& e) const {
    return "unknown tool `" + e.name + "`";
  }
  std::string operator()(const KernelError::Unimplemented& e) const {
    return "not yet ported from Pellimar: " + e.text;
  }
};

}  // namespace

// The factories take their texts by value and move them in, so a caller with a temporary pays for
// no copy.
KernelError KernelError::io(std::string path, std::error_code source) {
  return Io{std::move(path), source};
}

KernelError KernelError::json(std::string message, std::size_t line, std::size_t column) {
  return Json{std::move(message), line, column};
}

KernelError KernelError::http(std::string text) { return Http{std::move(text)}; }

KernelError KernelError::config(std::string text) { return Config{std::move(text)}; }

std::string KernelError::format(const Variant& variant) {
  return std::visit(KernelErrorFormatter{}, variant);
}

}  // namespace kavrik
