/*
 * Checks the digest that stands for one model request: the tool names, a hash of the tool list,
 * and for each message a full hash, a text hash and a short excerpt. Two digests in a row are
 * compared to say why a request no longer extends the one before it. The tests build digests by
 * hand for the comparison, from real tools and messages for the hashing, and through a cache that
 * must agree with a fresh build. The last parts cover the JSON file a digest is kept in and the
 * wording for a changed system prompt.
 */
#include "kavrik_conversation/sessions/request_digest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <base/files.h>
#include <base/sha1.h>
#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

// Builds a digest without hashing anything, so a case can state which parts differ. A message hash
// "2" gets the excerpt "user m2" and, unless text_hashes has an entry at that index, the text hash
// "t2". Different message hashes therefore also mean different texts, except where a case passes
// equal text hashes on purpose.
RequestDigest digest(std::vector<std::string> tools, std::string tools_hash,
                     std::vector<std::string> hashes, std::vector<std::string> text_hashes = {}) {
  RequestDigest d{std::move(tools), std::move(tools_hash), {}};
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const std::string text = i < text_hashes.size() ? text_hashes[i] : "t" + hashes[i];
    d.msgs.push_back(MessageDigest{hashes[i], text, "user m" + hashes[i]});
  }
  return d;
}

TEST(RequestDigestTest, ToolReasons) {
  struct Case {
    RequestDigest previous;
    RequestDigest current;
    std::vector<std::string> reasons;
  };
  // An equal tools_hash gives no reason. When it differs, the names pick the wording: the same
  // list means a description or schema changed, the same set in another sequence counts as
  // reordered, and otherwise the added and removed names are listed. The repeated "a" in {a, a, b}
  // adds no new name, so it too reads as reordered. With nothing removed, the minus sign still
  // stands with nothing after it.
  const std::vector<Case> cases = {
      {digest({"a", "b"}, "1", {}), digest({"a", "b"}, "1", {}), {}},
      {digest({"a", "b"}, "1", {}),
       digest({"a", "b"}, "2", {}),
       {"tools changed: same names, descriptions or schemas differ"}},
      {digest({"a", "b"}, "1", {}), digest({"b", "a"}, "2", {}), {"tools reordered"}},
      {digest({"a", "b"}, "1", {}), digest({"a", "a", "b"}, "2", {}), {"tools reordered"}},
      {digest({"a", "b"}, "1", {}), digest({"a", "b", "c"}, "2", {}), {"tools changed: +c \u2212"}},
      {digest({"a", "b", "c"}, "1", {}),
       digest({"a", "d"}, "2", {}),
       {"tools changed: +d \u2212b,c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_request_change(c.previous, c.current), c.reasons);
}

TEST(RequestDigestTest, MessageReasons) {
  struct Case {
    RequestDigest previous;
    RequestDigest current;
    std::vector<std::string> reasons;
  };
  // Messages added at the end give no reason, since the previous request is then a prefix of the
  // current one. Otherwise the first differing index is reported, counted from 0, against the
  // current message count: {1, 2, 3} to {1, x} differs at 1 of 2. If the current list simply ends
  // early, the index equals its length, so {1, 2, 3} to {1, 2} gives 2 of 2 and "(gone)". Equal
  // text hashes under different message hashes add the note that the text is the same. Tool
  // reasons come before the message reason.
  const std::vector<Case> cases = {
      {digest({}, "", {"1", "2"}), digest({}, "", {"1", "2", "3"}), {}},
      {digest({}, "", {"1", "2", "3"}),
       digest({}, "", {"1", "x"}),
       {"request differs from the previous at message 1 of 2 (user m2 \u21E2 user mx)"}},
      {digest({}, "", {"1", "2", "3"}, {"a", "b"}),
       digest({}, "", {"1", "x"}, {"a", "b"}),
       {"request differs from the previous at message 1 of 2 (user m2 \u21E2 user mx) (same "
        "text; calls, thinking or images differ)"}},
      {digest({}, "", {"1", "2", "3"}),
       digest({}, "", {"1", "2"}),
       {"request differs from the previous at message 2 of 2 (user m3 \u21E2 (gone))"}},
      {digest({"a"}, "1", {"1"}),
       digest({"b"}, "2", {"2"}),
       {"tools changed: +b \u2212a",
        "request differs from the previous at message 0 of 1 (user m1 \u21E2 user m2)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_request_change(c.previous, c.current), c.reasons);
}

TEST(RequestDigestTest, BuiltFromToolsAndMessages) {
  // The second tool's name is a number. It is left out of the name list, yet its JSON still counts
  // towards tools_hash.
  const std::vector<base::Json> tools = {
      {{"type", "function"}, {"function", {{"name", "read_file"}, {"description", "d"}}}},
      {{"type", "function"}, {"function", {{"name", 3}}}}};
  Message calling = Message::assistant("");
  calling.tool_calls = {ToolCall{FunctionCall{"a", base::Json::object()}, {}},
                        ToolCall{FunctionCall{"b", base::Json::object()}, {}}};
  // The text is longer than an excerpt holds. The excerpt shows 80 characters after the role, with
  // the line break turned into one visible sign: 10 + 1 + 69 = 80.
  std::string long_text(100, 'y');
  long_text[10] = '\n';
  const RequestDigest d = build_request_digest(tools, {Message::user(long_text), calling});
  EXPECT_EQ(d.tools, std::vector<std::string>{"read_file"});
  EXPECT_EQ(d.tools_hash, short_hash(base::dumpCompact(base::Json(tools))));
  ASSERT_EQ(d.msgs.size(), 2u);
  EXPECT_EQ(d.msgs[0].excerpt, "user " + std::string(10, 'y') + "\u23CE" + std::string(69, 'y'));
  // The two spaces are right: one follows the role and one precedes the call list, with the empty
  // content between them.
  EXPECT_EQ(d.msgs[1].excerpt, "assistant  [calls a,b]");
  EXPECT_EQ(d.msgs[0].text_hash, short_hash(long_text));
  EXPECT_EQ(d.msgs[1].hash, short_hash(base::dumpCompact(message_to_json(calling))));
  // A short hash is the first 16 hex digits of the SHA-1. The literal on the next line is the
  // known SHA-1 of "abc" cut to that length, so the check does not rest on base::sha1Hex alone.
  EXPECT_EQ(short_hash("abc"), base::sha1Hex("abc").substr(0, 16));
  EXPECT_EQ(short_hash("abc"), "a9993e364706816a");
}

// The digest hashes each message while writing it; it must equal the hash of
// the message's compact JSON text, whatever fields the message has.
TEST(RequestDigestTest, MessageHashesAreThoseOfTheCompactText) {
  // Mixes what JSON has to escape (line break, quotes, tab) with multi-byte characters and long
  // runs, so that hashing piece by piece is compared on long fields as well as short ones.
  Message full = Message::assistant("line one\n\"quoted\" \u00e9\u4e2d " + std::string(3000, 'z'));
  full.thinking = std::string(700, 't') + "\t";
  full.tool_calls = {
      ToolCall{FunctionCall{"edit_file", {{"path", "a.txt"}, {"old", std::string(600, 'o')}}},
               base::Json{{"google", {{"thought_signature", "sig"}}}}},
      ToolCall{FunctionCall{"finish", nullptr}, std::nullopt},
      ToolCall{FunctionCall{"n\u00e4me", base::Json::array({1, 2.5, true})}, std::nullopt}};
  Message tool = Message::tool("read_file", "");
  tool.images = {std::string(1 << 16, 'Q'), "", "abc/+="};
  // Three kinds of invalid UTF-8 in three different fields: a two-byte sequence cut after its
  // first byte, a byte that never occurs in UTF-8, and an encoded surrogate. The hash must still
  // match the one taken from the dumped text.
  Message bad_content = Message::user("caf\xc3");
  Message bad_argument = Message::assistant("x");
  bad_argument.tool_calls = {
      ToolCall{FunctionCall{"run_bash", {{"command", "echo \xff"}}}, std::nullopt}};
  Message bad_image = Message::user("");
  bad_image.images = {"ok", "\xed\xa0\x80"};
  // A plain message closes the list, so anything carried over from the malformed ones before it
  // would show as a wrong hash there.
  const std::vector<Message> messages = {
      Message::system(""), Message::user("hi"), full,      tool,
      bad_content,         bad_argument,        bad_image, Message::user("after")};
  const std::vector<base::Json> tools = {
      {{"type", "function"}, {"function", {{"name", "a"}, {"description", "\xff"}}}}};
  const RequestDigest d = build_request_digest(tools, messages);
  ASSERT_EQ(d.msgs.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(d.msgs[i].hash, short_hash(base::dumpCompact(message_to_json(messages[i])))) << i;
    EXPECT_EQ(d.msgs[i].text_hash, short_hash(messages[i].content)) << i;
  }
  EXPECT_EQ(d.tools_hash, short_hash(base::dumpCompact(base::Json(tools))));
  // With no tools, the hash is that of the text "[]", not that of an empty string.
  EXPECT_EQ(build_request_digest({}, {}).tools_hash, short_hash("[]"));
}

// A run of requests as a turn loop makes them: each one's digest from the
// cache is the one built afresh, whatever changed since the previous one,
// down to what only the compact text shows (key order, a float's sign or
// kind).
TEST(RequestDigestTest, TheCacheGivesTheDigestsBuiltAfresh) {
  auto call = [](base::Json arguments) {
    Message message = Message::assistant("calling");
    message.tool_calls = {ToolCall{FunctionCall{"edit_file", std::move(arguments)}, std::nullopt}};
    return message;
  };
  const base::Json tool_a = {{"type", "function"}, {"function", {{"name", "a"}}}};
  const base::Json tool_b = {{"type", "function"}, {"function", {{"name", "b"}}}};
  base::Json described = tool_b;
  described["function"]["description"] = "now described";
  // Holds the same pairs as the call in base_list but inserts b before a, which changes the
  // compact text and so the hash.
  base::Json reordered = base::Json::object();
  reordered["b"] = 1;
  reordered["a"] = 2;
  Message with_image = Message::user("look");
  with_image.images = {"abc"};
  Message with_extra = call({{"a", 2}, {"b", 1}});
  with_extra.tool_calls[0].extra_content = base::Json{{"sig", "x"}};

  const std::vector<Message> base_list = {Message::system("prompt"), Message::user("task"),
                                          call({{"a", 2}, {"b", 1}}),
                                          Message::tool("edit_file", "done")};
  struct Request {
    std::vector<base::Json> tools;
    std::vector<Message> messages;
  };
  // Order matters here, because the cache sees each request as the successor of the one before it.
  // The first two are equal, the third grows by one message, and the later ones change, shrink or
  // empty the tools and messages.
  std::vector<Request> requests;
  requests.push_back({{tool_a, tool_b}, base_list});
  requests.push_back({{tool_a, tool_b}, base_list});
  std::vector<Message> longer = base_list;
  longer.push_back(Message::assistant("next"));
  requests.push_back({{tool_a, tool_b}, longer});
  // Each round differs from the one before it only in the arguments of message 2. Some neighbours
  // are equal as numbers, such as -0.0 and 0.0, but not as text. The last round restores the
  // original arguments.
  for (const base::Json& arguments :
       {reordered, base::Json{{"a", 2}, {"b", 1.0}}, base::Json{{"a", 2}, {"b", -0.0}},
        base::Json{{"a", 2}, {"b", 0.0}}, base::Json{{"a", 2}, {"b", 1}}}) {
    std::vector<Message> changed = longer;
    changed[2] = call(arguments);
    requests.push_back({{tool_a, tool_b}, changed});
  }
  // Two messages change at once, one in its text and one only in its thinking, while the messages
  // around them stay as they were.
  std::vector<Message> edited = longer;
  edited[1].content = "task, edited";
  edited[3].thinking = "thought";
  requests.push_back({{tool_a, tool_b}, edited});
  // The list shrinks from five messages to three. The next request then drops the call's extra
  // content and at the same time describes the second tool.
  requests.push_back({{tool_a, tool_b}, {edited[0], with_image, with_extra}});
  requests.push_back({{tool_a, described}, {edited[0], with_image, call({{"a", 2}, {"b", 1}})}});
  requests.push_back({{described, tool_a}, {}});
  requests.push_back({{}, base_list});

  // One cache serves the whole run; a new one per request would have no previous request to reuse
  // from.
  RequestDigestCache cache;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(cache.build(requests[i].tools, requests[i].messages),
              build_request_digest(requests[i].tools, requests[i].messages))
        << "request " << i;
  }
  // The same requests with shared tool lists, each list handed over twice.
  RequestDigestCache shared;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // A new pointer is made for each request, even when the tools equal the previous ones, and the
    // same pointer is then passed twice. Both a new list and a repeated one must give the fresh
    // result.
    auto tools = std::make_shared<const std::vector<base::Json>>(requests[i].tools);
    const RequestDigest expected = build_request_digest(requests[i].tools, requests[i].messages);
    EXPECT_EQ(shared.build(tools, requests[i].messages), expected) << "request " << i;
    EXPECT_EQ(shared.build(tools, requests[i].messages), expected) << "request " << i << " again";
  }
  // The same requests with every digest handed back before the next build,
  // starting from a digest of other values.
  RequestDigestCache recycling;
  // This digest has seven messages and two tools, more messages than any request in the run, so
  // leftovers from a recycled digest would show up in the comparison.
  recycling.recycle(digest({"x", "y"}, "z", {"1", "2", "3", "4", "5", "6", "7"}));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    RequestDigest built = recycling.build(requests[i].tools, requests[i].messages);
    EXPECT_EQ(built, build_request_digest(requests[i].tools, requests[i].messages))
        << "request " << i;
    // The digest is moved away only after it has been compared.
    recycling.recycle(std::move(built));
  }
}

TEST(RequestDigestTest, FileRoundTripAndStrictReading) {
  base::testing::TempDir home;
  const auto folder = home.path() / "sessions";
  const RequestDigest d = digest({"a"}, "h", {"1"});
  // Nothing creates the folder beforehand, so saving has to do it. The exact text below fixes the
  // field order, the two-space indent and the lack of a final line break.
  save_request_digest(folder, "s", d);
  EXPECT_EQ(*base::readFile(folder / "s.request.json"),
            "{\n  \"tools\": [\n    \"a\"\n  ],\n  \"tools_hash\": \"h\",\n  \"msgs\": [\n    {\n"
            "      \"hash\": \"1\",\n      \"text_hash\": \"t1\",\n      \"excerpt\": \"user m1\"\n"
            "    }\n  ]\n}");
  EXPECT_EQ(read_request_digest(folder, "s"), d);
  EXPECT_EQ(read_request_digest(folder, "other"), std::nullopt);
  // An unknown key is accepted. The texts after it must fail: a missing field, a repeated key, a
  // tool name that is not a string, an incomplete message entry, text after the object, and very
  // deep nesting, which has to come back as a failure and not exhaust the stack.
  EXPECT_TRUE(parse_request_digest(R"({"tools":[],"tools_hash":"","msgs":[],"date":"x"})"));
  EXPECT_FALSE(parse_request_digest(R"({"tools":[],"tools_hash":""})"));
  EXPECT_FALSE(parse_request_digest(R"({"tools":[],"tools_hash":"","tools_hash":"","msgs":[]})"));
  EXPECT_FALSE(parse_request_digest(R"({"tools":[1],"tools_hash":"","msgs":[]})"));
  EXPECT_FALSE(parse_request_digest(R"({"tools":[],"tools_hash":"","msgs":[{"hash":"1"}]})"));
  EXPECT_FALSE(parse_request_digest(R"({"tools":[],"tools_hash":"","msgs":[]} x)"));
  EXPECT_FALSE(parse_request_digest(std::string(100000, '[')));
}

TEST(RequestDigestTest, ReorderedToolsKeepTheirNamesButNotTheHash) {
  const base::Json a = {{"type", "function"}, {"function", {{"name", "a"}}}};
  const base::Json b = {{"type", "function"}, {"function", {{"name", "b"}}}};
  const RequestDigest first = build_request_digest({a, b}, {});
  // The names follow the order of the request, and the hash covers the list in that order, so a
  // swap alone is enough to change it.
  const RequestDigest second = build_request_digest({b, a}, {});
  EXPECT_EQ(second.tools, (std::vector<std::string>{"b", "a"}));
  EXPECT_NE(first.tools_hash, second.tools_hash);
  EXPECT_EQ(explain_request_change(first, second), (std::vector<std::string>{"tools reordered"}));
}

TEST(DescribePromptChangeTest, Cases) {
  const std::string hundred(100, 'a');
  // Positions and lengths count characters, not bytes: in the accented case the first difference
  // comes after two accented letters, x and a line break, so at 4 of 7. When one prompt is a
  // prefix of the other, the position is the shorter length. The excerpts show up to 60 characters
  // before the difference and 60 from it on: in the last case 60 a's, then X and 59 a's. The dots
  // appear even when the whole prompt fits.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"same", "same", "system prompt unchanged (4 chars)"},
      {"", "", "system prompt unchanged (0 chars)"},
      {"abc", "abcdef",
       "system prompt changed at char 3 of 3\u21926: \u2026abc\u2026 \u21E2 \u2026abcdef\u2026"},
      {"abcdef", "abc",
       "system prompt changed at char 3 of 6\u21923: \u2026abcdef\u2026 \u21E2 \u2026abc\u2026"},
      {"\u00e9\u00e9x\nold", "\u00e9\u00e9x\nnew",
       "system prompt changed at char 4 of 7\u21927: \u2026\u00e9\u00e9x\u23CEold\u2026 "
       "\u21E2 \u2026\u00e9\u00e9x\u23CEnew\u2026"},
      {hundred + "X" + hundred, hundred + "Y" + hundred,
       "system prompt changed at char 100 of 201\u2192201: \u2026" + std::string(60, 'a') + "X" +
           std::string(59, 'a') + "\u2026 \u21E2 \u2026" + std::string(60, 'a') + "Y" +
           std::string(59, 'a') + "\u2026"},
  };
  for (const auto& [old_prompt, new_prompt, text] : cases) {
    EXPECT_EQ(describe_prompt_change(old_prompt, new_prompt), text) << old_prompt;
  }
}

}  // namespace
}  // namespace kavrik
