/*
 * Checks the texts a KernelError produces and how its variant can be asked for. An error is made
 * either by a named function such as io or json, or by converting a variant's own struct such as
 * Status, and both routes end in the same type. From there kind and get_if identify the variant,
 * text and what give the message, and debug and debug_pretty show the variant with its fields.
 */
#include "kavrik_conversation/errors/kernel_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// A JSON error names its position only when it was given one, so the second json row ends after
// its message. An empty HTTP body still leaves the colon and the space, giving "HTTP 500: ". The
// Timeout flag only selects the words in brackets.
TEST(KernelErrorTest, EveryVariantDisplaysItsFixedText) {
  struct Case {
    KernelError error;
    KernelErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {KernelError::io("/tmp/x", std::make_error_code(std::errc::no_such_file_or_directory)),
       KernelErrorKind::Io, "io error at /tmp/x: No such file or directory"},
      {KernelError::json("expected value", 3, 7), KernelErrorKind::Json,
       "expected value at line 3 column 7"},
      {KernelError::json("EOF while parsing"), KernelErrorKind::Json, "EOF while parsing"},
      {KernelError::http("error sending request"), KernelErrorKind::Http, "error sending request"},
      {KernelError::config("x"), KernelErrorKind::Config, "config: x"},
      {KernelError::Ollama{"no models"}, KernelErrorKind::Ollama, "model server: no models"},
      {KernelError::Unreachable{"connection refused"}, KernelErrorKind::Unreachable,
       "not reachable (connection refused)"},
      {KernelError::Timeout{false}, KernelErrorKind::Timeout,
       "no reply from the model server within the read timeout (before the first token)"},
      {KernelError::Timeout{true}, KernelErrorKind::Timeout,
       "no reply from the model server within the read timeout (mid-reply)"},
      {KernelError::Status{404, "model not found"}, KernelErrorKind::Status,
       "HTTP 404: model not found"},
      {KernelError::Status{500, ""}, KernelErrorKind::Status, "HTTP 500: "},
      {KernelError::Aborted{"budget"}, KernelErrorKind::Aborted, "agent stopped: budget"},
      {KernelError::ChildTerminated{"killed"}, KernelErrorKind::ChildTerminated,
       "child sandbox fuse: killed"},
      {KernelError::SkillNotFound{"pdf"}, KernelErrorKind::SkillNotFound, "skill `pdf` not found"},
      {KernelError::SkillFormat{"/s/SKILL.md", "no header"}, KernelErrorKind::SkillFormat,
       "skill file /s/SKILL.md: no header"},
      {KernelError::ToolArgs{"bash", "missing command"}, KernelErrorKind::ToolArgs,
       "tool `bash`: missing command"},
      {KernelError::UnknownTool{"fly"}, KernelErrorKind::UnknownTool, "unknown tool `fly`"},
      {KernelError::Unimplemented{"voice"}, KernelErrorKind::Unimplemented,
       "not yet ported from Pellimar: voice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    // what() returns a C string, so the characters are compared; EXPECT_EQ on the two pointers
    // would compare addresses.
    EXPECT_STREQ(c.error.what(), c.text.c_str());
  }
}

// A body of 10000 characters must reach the message uncut.
TEST(KernelErrorTest, LongBodyIsShownWhole) {
  const std::string body(10000, 'b');
  const KernelError error = KernelError::Status{502, body};
  EXPECT_EQ(error.text(), "HTTP 502: " + body);
  // Checked with ASSERT because the next line dereferences the pointer.
  ASSERT_NE(error.get_if<KernelError::Status>(), nullptr);
  EXPECT_EQ(error.get_if<KernelError::Status>()->status, 502);
  // Asking for a variant the error does not hold gives a null pointer, so callers have to test the
  // result.
  EXPECT_EQ(error.get_if<KernelError::Config>(), nullptr);
}

TEST(KernelErrorTest, DebugFormNamesTheVariantAndItsFields) {
  struct Case {
    KernelError error;
    std::string debug;
    std::string pretty;
  };
  // Where an expected text is not a raw string, its backslashes are doubled, because the output
  // itself contains escapes.
  const std::vector<Case> cases = {
      {KernelError::config("bad \"x\"\n"), R"(Config("bad \"x\"\n"))",
       "Config(\n    \"bad \\\"x\\\"\\n\",\n)"},
      {KernelError::Timeout{true}, "Timeout { mid_reply: true }",
       "Timeout {\n    mid_reply: true,\n}"},
      {KernelError::Status{500, ""}, R"(Status { status: 500, body: "" })",
       "Status {\n    status: 500,\n    body: \"\",\n}"},
      {KernelError::ToolArgs{"bash", "missing"}, R"(ToolArgs { tool: "bash", reason: "missing" })",
       "ToolArgs {\n    tool: \"bash\",\n    reason: \"missing\",\n}"},
      {KernelError::json("expected value", 3, 7),
       R"(Json(Error("expected value", line: 3, column: 7)))",
       "Json(\n    Error(\"expected value\", line: 3, column: 7),\n)"},
      {KernelError::io("/tmp/x", std::make_error_code(std::errc::no_such_file_or_directory)),
       R"(Io { path: "/tmp/x", source: Os { code: 2, message: "No such file or directory" } })",
       "Io {\n    path: \"/tmp/x\",\n    source: Os {\n        code: 2,\n"
       "        message: \"No such file or directory\",\n    },\n}"},
      {KernelError::UnknownTool{"a\tb\x01"}, R"(UnknownTool("a\tb\u{1}"))",
       "UnknownTool(\n    \"a\\tb\\u{1}\",\n)"},
      // C1 controls are escaped as the other control characters are.
      {KernelError::UnknownTool{"a\xC2\x85"}, R"(UnknownTool("a\u{85}"))",
       "UnknownTool(\n    \"a\\u{85}\",\n)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.debug_pretty(), c.pretty);
  }
}

}  // namespace
}  // namespace kavrik
