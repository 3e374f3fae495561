/*
 * Checks how a server's answer to GET /api/ps becomes a list of running models, an empty list, or
 * no value when the probe fails. Tests that need a server start their own fake one and register
 * the reply before probing its base URL. The others cover an absent server, a stalled reply timed
 * by a hand-driven clock, and the same probe reached through the system probe set.
 */
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <base/clock.h>
#include <gtest/gtest.h>

#include "kavrik_agent/parallel/probe.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;

using Models = std::optional<std::vector<RunningModel>>;

Models models_from(const FakeReply& reply) {
  FakeModelServer server;
  server.on("GET", "/api/ps", reply);
  return probe_running_models(server.base_url());
}

TEST(RunningModelsProbeTest, AsksApiPsAsKavrikParallel) {
  FakeModelServer server;
  server.on("GET", "/api/ps", FakeReply::json(R"({"models":[
      {"model":"coder:3b","name":"ignored","size":3000000000,"size_vram":1.5e9}]})"));
  // The two extra slashes must not show up in the request path, which is compared exactly below.
  const Models models = probe_running_models(server.base_url() + "//");
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, (std::vector<RunningModel>{{"coder:3b", 3e9, 1.5e9}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/ps");
  EXPECT_EQ(requests[0].header("User-Agent"), "kavrik-parallel");
}

TEST(RunningModelsProbeTest, RepliesAndWhatTheyGive) {
  struct Case {
    const char* name;
    FakeReply reply;
    Models expected;
  };
  // As a Models value this empty list still counts as a result; only std::nullopt stands for a
  // failed probe.
  const std::vector<RunningModel> none;
  // A 500 fails even with a well-formed body. Odd fields are tolerated: " 2500 " reads as 2500,
  // "lots" and true as 0, and a "model" of 7 gives an empty name without falling back to "name". A
  // negative or overflowing size fails the whole probe.
  const Case cases[] = {
      {"404", FakeReply::json("{}", 404), std::nullopt},
      {"500", FakeReply::json(R"({"models":[]})", 500), std::nullopt},
      {"not JSON", FakeReply::json("models: many"), std::nullopt},
      {"empty object", FakeReply::json("{}"), none},
      {"not an object", FakeReply::json("[1,2]"), none},
      {"models not an array", FakeReply::json(R"({"models":{"a":1}})"), none},
      {"elements that are not objects", FakeReply::json(R"({"models":[1,"x",null,[]]})"),
       std::vector<RunningModel>{{"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0}}},
      {"names and sizes of every shape", FakeReply::json(R"({"models":[
           {"name":"by-name:1b","size":" 2500 ","size_vram":"lots"},
           {"model":7,"name":"not-used","size":true,"size_vram":null},
           {"name":5,"size":12.5}]})"),
       std::vector<RunningModel>{{"by-name:1b", 2500, 0}, {"", 0, 0}, {"", 12.5, 0}}},
      {"a negative size", FakeReply::json(R"({"models":[{"model":"m","size":-1}]})"), std::nullopt},
      {"a size beyond a double", FakeReply::json(R"({"models":[{"model":"m","size":"1e400"}]})"),
       std::nullopt},
      {"a number beyond a double", FakeReply::json(R"({"models":[{"model":"m","size":1e400}]})"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(models_from(c.reply), c.expected) << c.name;
  }
}

TEST(RunningModelsProbeTest, NoServerIsAFailedProbe) {
  EXPECT_FALSE(probe_running_models(testing::unused_loopback_url()));
}

TEST(RunningModelsProbeTest, AStalledReplyEndsAtTheFourSecondLimit) {
  FakeModelServer server;
  FakeReply stalled = FakeReply::json(R"({"models":[]})");
  stalled.stall_before_head = true;
  server.on("GET", "/api/ps", stalled);
  base::ManualClock clock;
  auto result = std::async(std::launch::async,
                           [&] { return probe_running_models(server.base_url(), &clock); });
  // Up to the limit the probe keeps waiting; past it, it gives up.
  while (result.wait_for(milliseconds(5)) != std::future_status::ready) {
    // Repeated because the worker may first read the clock after an early step, which would then
    // not count towards its limit.
    clock.advance(milliseconds(4001));
  }
  EXPECT_FALSE(result.get());
  // Comes after the result is read, so the probe must have ended by its own limit.
  server.release();
}

TEST(RunningModelsProbeTest, TheSystemProbesAskTheGivenServer) {
  FakeModelServer server;
  server.on("GET", "/api/ps", FakeReply::json(R"({"models":[{"model":"coder:3b","size":1}]})"));
  const CapacityProbes probes = system_capacity_probes(server.base_url());
  const Models models = probes.running_models();
  ASSERT_TRUE(models);
  EXPECT_EQ(models->size(), 1U);
  EXPECT_TRUE(probes.memory());
}

}  // namespace
}  // namespace kavrik
