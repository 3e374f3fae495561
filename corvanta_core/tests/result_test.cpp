/*
 * Checks two small helpers: parseBool, which reads a loosely typed JSON value as yes, no or
 * unknown, and call, which writes an operation and its arguments as one line of text.
 */
#include "corvanta_core/result.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using base::Json;

TEST(ResultTest, ParseBool) {
  EXPECT_EQ(parseBool(Json(" Yes ")), true);
  EXPECT_EQ(parseBool(Json(2.5)), true);
  EXPECT_EQ(parseBool(Json(0)), false);
  EXPECT_EQ(parseBool(Json(0.0)), false);
  // Unknown words, empty text, null and arrays give nullopt, so callers can tell "not a boolean"
  // from false.
  EXPECT_EQ(parseBool(Json("maybe")), std::nullopt);
  EXPECT_EQ(parseBool(Json("0")), false);
  EXPECT_EQ(parseBool(Json(nullptr)), std::nullopt);
  EXPECT_EQ(parseBool(Json(true)), true);
  EXPECT_EQ(parseBool(Json(false)), false);
  EXPECT_EQ(parseBool(Json("OFF")), false);
  EXPECT_EQ(parseBool(Json("on")), true);
  EXPECT_EQ(parseBool(Json("n")), false);
  EXPECT_EQ(parseBool(Json("")), std::nullopt);
  EXPECT_EQ(parseBool(Json::array({1})), std::nullopt);
}

TEST(ResultTest, Call) {
  Json args = Json::object();
  args["name"] = "invoice";
  // An argument that is null is left out of the text.
  args["kind"] = nullptr;
  EXPECT_EQ(call("set_entity", args), "set_entity(name=\"invoice\")");
  EXPECT_EQ(call("show", Json::object()), "show()");

  Json mixed = Json::object();
  mixed["entity"] = "order";
  mixed["states"] = Json::array({"new", "done"});
  mixed["n"] = 3;
  mixed["ok"] = true;
  mixed["text"] = "say \"hi\"\n";
  mixed["map"] = Json::object({{"a", 1.5}});
  // Arguments keep the order they were added in, and strings are escaped as in JSON.
  EXPECT_EQ(call("x", mixed),
            "x(entity=\"order\", states=[\"new\",\"done\"], n=3, ok=true, "
            "text=\"say \\\"hi\\\"\\n\", map={\"a\":1.5})");
}

}  // namespace
}  // namespace corvanta
