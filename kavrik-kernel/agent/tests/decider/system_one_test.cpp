/*
 * Checks the wire format of the decision model without a network: decider_request_body turns a
 * request into compact JSON, and parse_system_one_response turns reply text into typed answers or
 * an error string. The reader passes over members it does not know but refuses known ones that are
 * missing, repeated or of the wrong type. An error names the struct or variant it arose in and,
 * within an answer, the question. Shape errors are compared whole, so their wording is fixed,
 * while syntax errors are checked for a common fragment.
 */
#include "kavrik_agent/decider/system_one.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kavrik {
namespace {

TEST(DeciderRequestBodyTest, CriteriaSortedMembersInOrderNoKeepAlive) {
  DeciderRequest request;
  request.model = "d1:latest";
  // The quotes and the line break must come out escaped, or the body would not be valid JSON.
  request.state = "say \"hi\"\n";
  ChoiceQuestion intent;
  intent.instructions = "What?";
  intent.criteria.emplace("task", "work");
  intent.criteria.emplace("question", "ask");
  intent.criteria.emplace("follow_up", "more");
  // The questions go in as intent, b, a and come out as a, b, intent. The criteria of a choice are
  // sorted by name as well, while those of a score are a list and keep the order x, y.
  request.questions.emplace("intent", intent);
  request.questions.emplace("b", ScoreQuestion{"rate", {"x", "y"}});
  request.questions.emplace("a", NoulQuestion{"how many"});
  EXPECT_EQ(decider_request_body(request),
            R"({"model":"d1:latest","state":"say \"hi\"\n","questions":{)"
            R"("a":{"type":"noul","instructions":"how many"},)"
            R"("b":{"type":"score","instructions":"rate","criteria":["x","y"]},)"
            R"("intent":{"type":"choice","instructions":"What?","criteria":)"
            R"({"follow_up":"more","question":"ask","task":"work"}}}})");

  // An empty question set is still written as an empty object. The keep_alive member goes last and
  // appears just when it is set, which is why the first body has none.
  request.questions.clear();
  request.keep_alive = "5m";
  EXPECT_EQ(decider_request_body(request),
            R"({"model":"d1:latest","state":"say \"hi\"\n","questions":{},"keep_alive":"5m"})");
}

TEST(SystemOneResponseTest, ReadsEveryKind) {
  // This reply gathers what the reader must tolerate: blanks around the document, an unknown
  // member with nested values, a type that does not come first in its answer, an unknown member
  // given twice, and whole numbers where a double is stored.
  const auto response = parse_system_one_response(
      " {\"model\":\"d1\",\"extra\":[1,{\"type\":1}],\"answers\":{"
      "\"intent\":{\"confidence\":0.5,\"type\":\"choice\",\"choice\":\"task\","
      "\"probabilities\":{\"task\":0.7,\"question\":1},\"other\":null,\"other\":1},"
      "\"rate\":{\"type\":\"score\",\"score\":4,\"probabilities\":{},\"confidence\":1},"
      "\"count\":{\"type\":\"noul\",\"noul\":3},"
      "\"twice\":{\"type\":\"noul\",\"noul\":1,\"noul\":2},"
      "\"twice\":{\"type\":\"noul\",\"noul\":9}},"
      "\"usage\":{\"tokens\":3}}\n");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->model, "d1");
  // Five answers are sent but two share the name twice, so four remain.
  ASSERT_EQ(response->answers.size(), 4u);
  const auto& choice = std::get<SystemOneChoice>(response->answers.at("intent"));
  EXPECT_EQ(choice.choice, "task");
  // The reply has the integer 1 here, which is read as the double 1.0.
  EXPECT_EQ(choice.probabilities.at("question"), 1.0);
  EXPECT_EQ(choice.confidence, 0.5);
  const auto& score = std::get<SystemOneScore>(response->answers.at("rate"));
  EXPECT_EQ(score.score, 4.0);
  // A score may come without a legend, which then reads as empty. Its probabilities are not
  // optional, as the table of refusals shows.
  EXPECT_TRUE(score.legend.empty());
  EXPECT_EQ(std::get<SystemOneNoul>(response->answers.at("count")).noul, 3.0);
  // The later answer of a name is kept, with the repeats of the earlier one forgotten.
  EXPECT_EQ(std::get<SystemOneNoul>(response->answers.at("twice")).noul, 9.0);
  ASSERT_TRUE(response->usage);
  // The contents of usage are kept as plain JSON and not checked against a type.
  EXPECT_EQ(response->usage->at("tokens"), 3);
}

TEST(SystemOneResponseTest, OptionalMembersAndArrayForm) {
  const auto bare = parse_system_one_response(R"({"answers":{},"usage":null})");
  ASSERT_TRUE(bare) << bare.error();
  // Just answers is required: a missing model reads as an empty string, and a null usage counts
  // the same as an absent one.
  EXPECT_EQ(bare->model, "");
  EXPECT_FALSE(bare->usage);

  // The reply may also be an array, with the members known by position: model, answers, usage. The
  // answer inside is still an object with named members.
  const auto array = parse_system_one_response(
      R"(["m",{"x":{"type":"score","score":1,"legend":{"1":"low"},"probabilities":{"1":1},)"
      R"("confidence":0.25}},{"n":1}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->model, "m");
  EXPECT_EQ(std::get<SystemOneScore>(array->answers.at("x")).legend.at("1"), "low");
  EXPECT_TRUE(array->usage);

  // Repeats inside `usage` are not the answers' business.
  EXPECT_TRUE(parse_system_one_response(R"(["m",{},{"q":{"type":1,"type":2}}])"));
}

TEST(SystemOneResponseTest, RefusesWhatDoesNotFit) {
  struct Case {
    const char* body;
    const char* error;
  };
  // A repeated known field is refused at the top level and inside an answer: noul given as 1 and
  // then 2 is an error. The same repeat is forgiven in ReadsEveryKind because a later answer of
  // that name replaces the faulty one. The array form needs exactly three elements, so lengths 1
  // and 4 both fail.
  const Case cases[] = {
      {R"({"model":"m"})", "missing field `answers` of struct SystemOneResponse"},
      {R"({"answers":{},"answers":{}})", "duplicate field `answers` of struct SystemOneResponse"},
      {R"({"model":1,"answers":{}})",
       "invalid type: integer `1`, expected a string for field `model` of struct "
       "SystemOneResponse"},
      {R"({"answers":[]})",
       "invalid type: sequence, expected a map for field `answers` of struct SystemOneResponse"},
      {R"("x")", "invalid type: string \"x\", expected struct SystemOneResponse"},
      {R"(["m"])", "invalid length 1, expected struct SystemOneResponse with 3 elements"},
      {R"(["m",{},null,4])", "invalid length 4, expected struct SystemOneResponse with 3 elements"},
      {R"({"answers":{"q":{"noul":1}}})",
       "missing field `type` of internally tagged enum SystemOneAnswer (answer `q`)"},
      {R"({"answers":{"q":{"type":"maybe"}}})",
       "unknown variant `maybe`, expected one of `choice`, `score`, `noul` for internally "
       "tagged enum SystemOneAnswer (answer `q`)"},
      {R"({"answers":{"q":{"type":"noul","type":"noul","noul":1}}})",
       "duplicate field `type` of internally tagged enum SystemOneAnswer (answer `q`)"},
      {R"(["m",{"q":{"type":"noul","noul":1,"noul":2}}])",
       "duplicate field `noul` of struct variant SystemOneAnswer::Noul (answer `q`)"},
      {R"({"answers":{"q":3}})",
       "invalid type: integer `3`, expected internally tagged enum SystemOneAnswer (answer `q`)"},
      {R"({"answers":{"q":{"type":"choice","choice":"a","probabilities":{}}}})",
       "missing field `confidence` of struct variant SystemOneAnswer::Choice (answer `q`)"},
      {R"({"answers":{"q":{"type":"choice","choice":"a","choice":"b","probabilities":{},)"
       R"("confidence":1}}})",
       "duplicate field `choice` of struct variant SystemOneAnswer::Choice (answer `q`)"},
      {R"({"answers":{"q":{"type":"choice","choice":"a","probabilities":{"a":"x"},)"
       R"("confidence":1}}})",
       "invalid type: string \"x\", expected f64 for field `probabilities` of struct variant "
       "SystemOneAnswer::Choice (answer `q`)"},
      {R"({"answers":{"q":{"type":"score","score":1,"confidence":1}}})",
       "missing field `probabilities` of struct variant SystemOneAnswer::Score (answer `q`)"},
      {R"({"answers":{"q":{"type":"score","score":true,"probabilities":{},"confidence":1}}})",
       "invalid type: boolean `true`, expected f64 for field `score` of struct variant "
       "SystemOneAnswer::Score (answer `q`)"},
      {R"({"answers":{"q":{"type":"noul"}}})",
       "missing field `noul` of struct variant SystemOneAnswer::Noul (answer `q`)"},
      {R"({"answers":{"q":{"type":"noul","noul":"3"}}})",
       "invalid type: string \"3\", expected f64 for field `noul` of struct variant "
       "SystemOneAnswer::Noul (answer `q`)"},
      {R"({"answers":{"q":{"type":"noul","noul":1e400}}})",
       "number out of range while reading struct SystemOneResponse"},
  };
  // The body labels each failure, since the loop gives no other hint which row went wrong.
  for (const Case& c : cases) {
    const auto response = parse_system_one_response(c.body);
    ASSERT_FALSE(response) << c.body;
    EXPECT_EQ(response.error(), c.error) << c.body;
  }
}

TEST(SystemOneResponseTest, SyntaxTrailingTextAndDepthAreErrors) {
  // The four bodies are text after the document, a second document after the first, no text at
  // all, and an object that is never closed. A valid start is not enough: the whole input must be
  // one document.
  for (const char* body : {R"({"answers":{}} x)", R"({"answers":{}}{})", "", R"({"answers":{})"}) {
    const auto response = parse_system_one_response(body);
    ASSERT_FALSE(response) << body;
    EXPECT_NE(response.error().find("while reading struct SystemOneResponse"), std::string::npos)
        << response.error();
  }
  // The nesting sits in usage, which is otherwise free in form, so the depth limit has to cover it
  // too. Without a limit, a reader that recurses once per bracket could run out of stack on 100000
  // of them. The depth is reported, not the missing closing brackets.
  const std::string deep = R"({"answers":{},"usage":)" + std::string(100000, '[');
  const auto response = parse_system_one_response(deep);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "recursion limit exceeded while reading struct SystemOneResponse");
}

}  // namespace
}  // namespace kavrik
