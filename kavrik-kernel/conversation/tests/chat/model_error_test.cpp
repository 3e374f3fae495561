/*
 * Fixes the wording of model errors and the conversion from kernel errors. The texts are compared
 * in full, so a change of wording fails here.
 */
#include "kavrik_conversation/chat/model_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

TEST(ModelErrorTest, DisplaysFixedTexts) {
  struct Case {
    ModelError error;
    std::string text;
  };
  // The flag of ReadTimeout tells whether a token had already arrived: false reads as before the
  // first token, true as mid-reply. An empty HTTP body still leaves the colon and the space.
  const std::vector<Case> cases = {
      {ModelError::Http{404, "model not found"}, "HTTP 404: model not found"},
      {ModelError::Http{500, ""}, "HTTP 500: "},
      {ModelError::NotReachable{"Connection refused"}, "not reachable (Connection refused)"},
      {ModelError::ReadTimeout{false},
       "no reply from the model within the read timeout (before the first token)"},
      {ModelError::ReadTimeout{true},
       "no reply from the model within the read timeout (mid-reply)"},
      {ModelError::cancelled(), "cancelled by user"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ModelErrorTest, KernelErrorsConvertAtTheClientBoundary) {
  struct Case {
    KernelError from;
    ModelErrorKind kind;
    std::string text;
  };
  // Unreachable, Timeout and Status each have a matching kind. The JSON and Ollama errors become
  // Other and keep their full text, so the line and column of a syntax error survive the
  // conversion.
  const std::vector<Case> cases = {
      {KernelError::Unreachable{"refused"}, ModelErrorKind::NotReachable,
       "not reachable (refused)"},
      {KernelError::Timeout{true}, ModelErrorKind::ReadTimeout,
       "no reply from the model within the read timeout (mid-reply)"},
      {KernelError::Status{503, "busy"}, ModelErrorKind::Http, "HTTP 503: busy"},
      {KernelError::json("expected value", 1, 2), ModelErrorKind::Other,
       "expected value at line 1 column 2"},
      {KernelError::Ollama{"gone"}, ModelErrorKind::Other, "model server: gone"},
  };
  for (const Case& c : cases) {
    const ModelError error = model_error_from_kernel_error(c.from);
    EXPECT_EQ(error.kind(), c.kind) << c.text;
    EXPECT_EQ(error.text(), c.text);
  }
}

}  // namespace
}  // namespace kavrik
