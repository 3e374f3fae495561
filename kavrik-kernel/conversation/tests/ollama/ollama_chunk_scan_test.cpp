/*
 * Checks that the two ways of reading one line of an Ollama chat stream agree: a fast scanner for
 * plain lines and a full JSON reader for the rest. The scanner returns no value for a line it does
 * not take, which leaves the verdict to the full reader. Agreement is tested on a table of shapes,
 * on thousands of generated lines and on stored sample streams. For the last two,
 * `check_ollama_chunk_paths` compares both readers and returns an empty string when they agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kavrik_conversation/ollama/ollama_chat.h"
#include "ollama/ollama_json.h"

namespace kavrik {
namespace {

// Every line the fast path takes must read the same through the full
// reader; lines of other shapes are left to the full reader.
TEST(OllamaChunkScanTest, FastPathAgreesWithTheFullReader) {
  // `fast` says whether the scanner must take the line. False does not mean that the line is
  // invalid, only that the scanner declines it.
  struct Case {
    std::string line;
    bool fast;
  };
  // The scanner takes outer white space, string escapes, null for optional fields and unknown
  // members with simple values. It declines nested values outside `message`, a missing role,
  // `done` given twice, and whatever is not strict JSON, such as 01, a lone surrogate or a raw
  // tab. As a count, 18446744073709551616 is one more than 64 unsigned bits can hold.
  const std::vector<Case> cases = {
      {R"({"model":"m","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":"Hel"},"done":false})",
       true},
      {R"( {"message":{"role":"assistant","content":"","thinking":"hm"},"done":true,"done_reason":"stop","total_duration":12,"load_duration":0,"prompt_eval_count":12,"prompt_eval_duration":5,"eval_count":2,"eval_duration":1500000000} )"
       "\r\n",
       true},
      {R"({"message":{"role":"assistant","content":"a\"b\\c\/d\n\u00e9\ud83d\ude00"},"done":false,"x":-1.5e3,"y":null,"z":true})",
       true},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"done_reason":null,"eval_count":null})",
       true},
      {R"({"message":{"role":"assistant","content":"x","tool_calls":[]},"done":false})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"extra":{"a":1}})", false},
      {R"({"message":{"role":"assistant","reasoning_content":"r"},"done":false})", false},
      {R"({"message":{"role":"robot","content":"x"},"done":false})", false},
      {R"({"message":{"content":"x"},"done":false})", false},
      {R"({"message":{"role":"assistant","content":"x"}})", false},
      {R"({"error":"model not found"})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"done":true})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":-1})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":1.0})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":01})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"eval_count":18446744073709551616})",
       false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false} trailing)", false},
      {R"({"message":{"role":"assistant","content":"\ud800"},"done":false})", false},
      {"{\"message\":{\"role\":\"assistant\",\"content\":\"\xFF\"},\"done\":false}", false},
      {"{\"message\":{\"role\":\"assistant\",\"content\":\"a\tb\"},\"done\":false}", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":False})", false},
      {R"({"message":{"role":"assistant","content":"x"},"done":false,"x":01})", false},
      {R"({})", false},
      {"", false},
  };
  for (const Case& test : cases) {
    const auto fast = scan_plain_ollama_chunk(test.line);
    EXPECT_EQ(fast.has_value(), test.fast) << test.line;
    // Declined lines end here, since there is no scanned value to compare.
    if (!fast) {
      continue;
    }
    const auto full = read_ollama_chunk(test.line);
    ASSERT_TRUE(full.has_value()) << test.line << ": " << full.error().text();
    EXPECT_EQ(fast->message.content, full->message.content) << test.line;
    EXPECT_EQ(fast->message.thinking, full->message.thinking) << test.line;
    EXPECT_EQ(fast->done, full->done) << test.line;
    EXPECT_EQ(fast->done_reason, full->done_reason) << test.line;
    EXPECT_EQ(fast->prompt_eval_count, full->prompt_eval_count) << test.line;
    EXPECT_EQ(fast->eval_count, full->eval_count) << test.line;
    EXPECT_EQ(fast->load_duration, full->load_duration) << test.line;
    EXPECT_EQ(fast->prompt_eval_duration, full->prompt_eval_duration) << test.line;
    EXPECT_EQ(fast->eval_duration, full->eval_duration) << test.line;
    // The scanner declines even an empty `tool_calls`, so a line it took must have no calls in the
    // full reader either.
    EXPECT_TRUE(full->message.tool_calls.empty());
  }
}

// A member the reply does not use is skipped whatever its value, also a
// number too large for a double, on either path and in any key order.
TEST(OllamaChunkScanTest, AnUnusedMemberNeverFailsTheReply) {
  // A double ends near 1.8e308, so 1e400 does not fit. The lines place it after, before and
  // between the used members, and inside a nested value, so that skipping works at each of these
  // places.
  for (
      const char* line : {
          R"({"message":{"role":"assistant","content":"hi"},"done":true,"x":1e400})",
          R"({"message":{"role":"assistant","content":"hi","images":null},"done":true,"x":1e400})",
          R"({"x":1e400,"done":true,"message":{"content":"hi","role":"assistant"}})",
          R"({"x":-1E+999,"message":{"role":"assistant","content":"hi"},"y":[1,{"z":1e400}],"done":true})",
      }) {
    OllamaStreamReader reader(nullptr, {});
    // The line feed completes the line, so it is read here and not left for `finish`.
    reader.on_chunk(std::string(line) + "\n");
    const ChatResult reply = reader.finish();
    ASSERT_TRUE(reply.has_value()) << line << ": " << reply.error().text();
    EXPECT_EQ(reply->message.content, "hi") << line;
    EXPECT_EQ(check_ollama_chunk_paths(line), "") << line;
  }
}

// A number out of range where the reply reads it is an error; skipping one
// elsewhere moves no error position.
TEST(OllamaChunkScanTest, ANumberOutOfRangeWhereTheReplyReadsItIsAnError) {
  // The texts are compared whole, positions included. In the third case column 67 is the closing
  // brace of the line as sent, so skipping the two large numbers must not shorten the text that
  // columns are counted in. `images` is a field the reply reads, so a bad number inside it is an
  // error, unlike one under `x`.
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {R"({"message":{"role":"assistant","content":"x"},"done":true,"eval_count":1e400})",
       "number out of range"},
      {R"({"message":{"role":"assistant","content":"x","images":[1e400]},"done":true})",
       "number out of range"},
      {R"({"x":1e400,"message":{"role":"assistant","content":"x"},"y":-1e999})",
       "missing field `done` at line 1 column 67"},
      {"1e400", "number out of range"},
  };
  for (const auto& c : cases) {
    // The scanner must decline these lines, so that the error text comes from the full reader.
    EXPECT_FALSE(scan_plain_ollama_chunk(c.line).has_value()) << c.line;
    const auto full = read_ollama_chunk(c.line);
    ASSERT_FALSE(full.has_value()) << c.line;
    EXPECT_EQ(full.error().text(), c.error) << c.line;
  }
}

// Lines built from the pieces of chat lines, in every order and shape,
// many of them broken: whatever the fast path takes, the full reader reads
// the same.
class ChunkLines {
 public:
  // A fixed seed repeats the same lines from run to run with one standard library. The
  // distributions and the shuffle may differ between libraries, so no test should rely on one
  // particular line.
  explicit ChunkLines(unsigned seed) : random_(seed) {}

  // Builds one line. Required members are left out now and then, values are sometimes of the wrong
  // type, and the shuffle makes the result independent of key order. Each call advances the
  // generator, so adding or removing a random choice changes all lines after it.
  std::string line() {
    std::vector<std::string> members;
    if (chance(95)) members.push_back(member("message", message()));
    if (chance(90)) {
      members.push_back(
          member("done", chance(90) ? pick({"true", "false"}) : pick({"null", "1", "\"true\""})));
    }
    if (chance(40)) members.push_back(member("done_reason", chance(50) ? "null" : text()));
    for (const char* key : {"prompt_eval_count", "eval_count", "load_duration",
                            "prompt_eval_duration", "eval_duration"}) {
      if (chance(25)) members.push_back(member(key, number()));
    }
    for (const char* key : {"model", "created_at", "total_duration", "x"}) {
      if (chance(30)) members.push_back(member(key, unused_value()));
    }
    // Repeats a member already in the list, key and value alike, to reach the handling of
    // duplicates.
    if (!members.empty() && chance(5)) members.push_back(members[pick_index(members.size())]);
    std::shuffle(members.begin(), members.end(), random_);
    std::string out = space() + object(members) + space();
    // Text after the closing brace makes the whole line invalid, however good the object is.
    if (chance(3)) out += pick({" x", ",", "}"});
    return out;
  }

 private:
  // Draws from 0 to 99, so `chance(95)` holds for 0 to 94.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  // The size must not be 0, since `size - 1` would wrap round; callers test for an empty list
  // first.
  std::size_t pick_index(std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_);
  }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + static_cast<std::ptrdiff_t>(pick_index(choices.size())));
  }
  std::string space() { return chance(80) ? "" : pick({" ", "\t", "\r\n", "  "}); }
  std::string member(const std::string& key, const std::string& value) {
    return space() + "\"" + key + "\"" + space() + ":" + space() + value + space();
  }
  static std::string object(const std::vector<std::string>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
  }
  // Holds the edges of the count type: 18446744073709551615 is the largest unsigned 64-bit value
  // and the next entry is one too many. The others are negative, fractional, too large for a
  // double, or, like 01, not JSON at all.
  std::string number() {
    return pick({"0", "7", "12", "-1", "1.0", "01", "1e3", "1e400", "-1e400",
                 "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
                 "-0", "2E-5", "null"});
  }
  // Returns JSON source, quotes included, so the doubled backslashes here are single ones in the
  // line. About one piece in twenty is broken: a lone surrogate, a raw tab, a byte that is not
  // UTF-8 or an unknown escape.
  std::string text() {
    std::string out = "\"";
    const int pieces = std::uniform_int_distribution<int>(0, 3)(random_);
    for (int i = 0; i < pieces; ++i) {
      out += chance(95) ? pick({"hi", " ", "\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00",
                                "\\/", "\xc3\xa9"})
                        : pick({"\\ud800", "\t", "\xff", "\\x"});
    }
    return out + "\"";
  }
  // Each chance applies to what the earlier ones left over: 10% arrays, 9% objects, then about 32%
  // numbers and 24% each for strings and plain literals.
  std::string unused_value() {
    if (chance(10)) return "[" + number() + "," + text() + "]";
    if (chance(10)) return "{\"a\":" + number() + "}";
    if (chance(40)) return number();
    if (chance(50)) return text();
    return pick({"true", "false", "null"});
  }
  // Now and then the message is not an object at all. The rarer keys, such as `images` and
  // `reasoning_content`, are there to bring in lines beyond the plain shape, and a member may be
  // repeated here as well.
  std::string message() {
    if (chance(3)) return pick({"null", "[]", "\"m\""});
    std::vector<std::string> members;
    if (chance(95)) {
      members.push_back(member("role", chance(90) ? pick({"\"assistant\"", "\"user\"", "\"tool\""})
                                                  : pick({"\"robot\"", "null"})));
    }
    if (chance(85)) members.push_back(member("content", chance(95) ? text() : "null"));
    if (chance(30)) members.push_back(member("thinking", chance(90) ? text() : "null"));
    if (chance(10)) members.push_back(member("images", pick({"null", "[]", "[\"aGk=\"]"})));
    if (chance(5)) members.push_back(member("tool_name", text()));
    if (chance(5)) members.push_back(member("reasoning_content", text()));
    if (!members.empty() && chance(5)) members.push_back(members[pick_index(members.size())]);
    std::shuffle(members.begin(), members.end(), random_);
    return object(members);
  }

  std::mt19937 random_;
};

TEST(OllamaChunkScanTest, TheFastPathAgreesWithTheFullReaderOnGeneratedLines) {
  ChunkLines lines(20261225);
  // Counts the lines the scanner takes. The limits below are 5% and 95% of the 20000 lines:
  // outside them one of the two paths would hardly be tested, and agreement would prove little.
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = lines.line();
    ASSERT_EQ(check_ollama_chunk_paths(line), "") << line;
    taken += scan_plain_ollama_chunk(line).has_value() ? 1 : 0;
  }
  // The lines reach both the fast path and the full reader's decisions.
  EXPECT_GT(taken, 1000);
  EXPECT_LT(taken, 19000);
}

// Every line of the fuzz target's seed streams.
TEST(OllamaChunkScanTest, TheFastPathAgreesWithTheFullReaderOnTheFuzzCorpus) {
  const std::filesystem::path corpus =
      std::filesystem::path(TEST_SOURCE_DIR) / "../../../fuzz/corpus/ollama_stream";
  std::size_t lines = 0;
  // A missing directory makes the iterator throw, so the test fails and does not pass with nothing
  // read.
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    // Splits at line feeds only; in binary mode a carriage return stays in the line, as it would
    // in a stream. A last line without a line feed is read too.
    while (std::getline(in, line)) {
      EXPECT_EQ(check_ollama_chunk_paths(line), "") << entry.path() << ": " << line;
      ++lines;
    }
  }
  // Guards against an empty or nearly empty directory, where the loop would pass without checking
  // much.
  EXPECT_GE(lines, 10u);
}

}  // namespace
}  // namespace kavrik
