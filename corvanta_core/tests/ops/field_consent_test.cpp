/*
 * Follows one lossy change, customer.tier to a whole number, through the rules of consent. Sent by
 * the agent it is refused and leaves a question, which answerAsk then applies or closes; sent by
 * the person it needs confirm and leaves no question behind. The tests compare the exact answer
 * texts first and then look at the model, the rows and the stored asks.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// customer.tier holds "gold" for Ann, which no whole number can keep.
class FieldConsentTest : public ShopAppTest {
 protected:
  const Json _lossy{{"entity", "customer"}, {"name", "tier"}, {"type", "integer"}};
  const std::string _question =
      "1 value of customer.tier is not a whole number (gold): changing it to integer would empty "
      "it, keeping the old values in the archive";

  // A missing ask and one whose answer is not a text both read as "".
  std::string answerOf(std::int64_t ask) {
    auto answer =
        internals::appDatabase(*_app).scalar("SELECT answer FROM _cv_asks WHERE id = ?", {ask});
    return answer && std::holds_alternative<std::string>(*answer) ? std::get<std::string>(*answer)
                                                                  : "";
  }
  void expectConverted() {
    EXPECT_EQ(field("customer", "tier").type, FieldType::Integer);
    // The emptied value and its archived copy have to be in the same row, so one count checks
    // both.
    EXPECT_EQ(count("SELECT count(*) FROM customer WHERE tier IS NULL AND _arch_1_tier = 'gold'"),
              1);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(_app->model().archived.size(), 1u);
    EXPECT_EQ(_app->model().archived[0].path, "customer.tier");
  }
};

TEST_F(FieldConsentTest, TheAgentIsRefusedEvenWithConfirmAndThePersonIsAskedOnce) {
  const std::string before = snapshot("_cv_asks");
  Json confirmed = _lossy;
  confirmed["confirm"] = true;
  // The confirmed call goes first and is refused like the plain one, so confirm has no force when
  // the agent sends it.
  for (const Json& args : {confirmed, _lossy}) {
    const OpResult result = apply("set_field", args, "agent");
    EXPECT_EQ(result.code, "needs_consent");
    EXPECT_EQ(result.text, "error needs_consent: " + _question +
                               ". The person has been asked in the app; tell them, and do not "
                               "try again or work around it");
  }
  // Equal although a question has been stored meanwhile: the table named in the call is the one
  // the snapshot leaves out.
  EXPECT_EQ(snapshot("_cv_asks"), before);
  const std::vector<ConsentAsk> asks = _app->asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].op, "set_field");
  EXPECT_EQ(asks[0].message, _question);
  // The stored arguments carry no confirm, though one of the two calls did.
  EXPECT_EQ(asks[0].args, _lossy);
}

TEST_F(FieldConsentTest, AllowingTheQuestionAppliesTheChange) {
  apply("set_field", _lossy, "agent");
  // at() throws when no question was stored, which fails the test instead of reading past the end.
  const std::int64_t ask = _app->asks().at(0).id;
  const OpResult allowed = _app->answerAsk(ask, true);
  ASSERT_TRUE(allowed.ok) << allowed.text;
  EXPECT_EQ(allowed.text, "ok customer.tier: integer");
  EXPECT_EQ(allowed.notes, std::vector<std::string>{
                               "1 values in customer.tier could not be read as integer and are "
                               "now empty; the old values are kept in the archive."});
  expectConverted();
  EXPECT_EQ(answerOf(ask), "allowed");
  EXPECT_TRUE(_app->asks().empty());
  // The allowed change is journalled under the operation that was first asked for.
  EXPECT_EQ(_app->journal().back().op, "set_field");
}

TEST_F(FieldConsentTest, DecliningLeavesEverythingAsItWas) {
  apply("set_field", _lossy, "agent");
  const std::string asked = snapshot("_cv_asks");
  const std::int64_t ask = _app->asks().at(0).id;
  EXPECT_EQ(_app->answerAsk(ask, false).text, "left as it was");
  EXPECT_EQ(snapshot("_cv_asks"), asked);
  EXPECT_EQ(answerOf(ask), "declined");
}

TEST_F(FieldConsentTest, ThePersonGoesAheadOnlyWithConfirm) {
  // The default actor is the person, so the refusal ends after the question and no ask is stored.
  const OpResult unconfirmed = apply("set_field", _lossy);
  EXPECT_EQ(unconfirmed.text, "error needs_consent: " + _question);
  EXPECT_TRUE(_app->asks().empty());
  Json confirmed = _lossy;
  // The text "yes" is accepted here as confirm, not only the JSON value true.
  confirmed["confirm"] = "yes";
  const OpResult result = apply("set_field", confirmed);
  ASSERT_TRUE(result.ok) << result.text;
  expectConverted();
  EXPECT_EQ(count("SELECT count(*) FROM _cv_asks"), 0);
}

}  // namespace
}  // namespace corvanta::testing
