/*
 * Changes real files in a temporary folder and checks which workflow runs the activator starts.
 * The loop has to run before a change is noticed, and with a debounce the start is delayed further
 * on the manual clock. A fake starter records the requests, which `fired` turns into short lines
 * for comparison.
 */
#include "stenza/file_watch_trigger_activator.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_run_starter.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

class FileWatchTriggerTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  testing::FakeRunStarter _starter;
  FileWatchTriggerActivator _activator{_starter, _loop};
  fs::path _watched = _folder.path() / "in";

  void SetUp() override { fs::create_directories(_watched); }

  // Appends, so repeated writes make the file grow: three writes of "data" give a size of 12.
  void write(const fs::path& file, const std::string& text = "data") {
    std::ofstream(file, std::ios::app) << text;
  }

  // "<eventType> <file name> <size>" of each started run.
  std::vector<std::string> fired() {
    std::vector<std::string> out;
    for (const auto& request : _starter.requests) {
      const auto& event = request.inputs["trigger"]["event"];
      out.push_back(event["eventType"].get<std::string>() + " " +
                    fs::path(event["path"].get<std::string>()).filename().string() + " " +
                    event["size"].dump());
    }
    // The size is dumped as JSON, which gives "null" for a deleted path.
    return out;
  }

  Json config(Json extra = Json::object()) {
    Json c{{"path", _watched.string()}};
    // Entries in `extra` are set last and so replace the defaults.
    for (const auto& [key, value] : extra.items()) c[key] = value;
    return c;
  }
};

// One write to a new file gives both a create and a modify. Both show size 4, since the loop first
// runs when the file is complete. The new folder starts nothing.
TEST_F(FileWatchTriggerTest, FilesFireFoldersOnlyWhenDeleted) {
  fs::create_directories(_watched / "old");
  _activator.activate(config(), "t", "wf");
  write(_watched / "a.txt", "1234");
  fs::create_directories(_watched / "new");
  fs::remove(_watched / "old");
  _loop.runFor(milliseconds(150));
  EXPECT_EQ(fired(),
            (std::vector<std::string>{"create a.txt 4", "modify a.txt 4", "delete old null"}));
  const auto& trigger = _starter.requests[0].inputs["trigger"];
  EXPECT_EQ(trigger["type"], "file_watch");
  EXPECT_EQ(trigger["triggerNodeId"], "t");
  EXPECT_EQ(_starter.requests[0].definitionId, "wf");
}

TEST_F(FileWatchTriggerTest, EventsGlobAndRecursion) {
  fs::create_directories(_watched / "sub");
  write(_watched / "existing.pdf");
  _activator.activate(
      config(Json{{"events", Json::array({"create"})}, {"glob", "*.pdf"}, {"recursive", true}}),
      "t", "wf");
  // Excluded by the event list, as this is a modify; the next file fails the glob instead.
  write(_watched / "existing.pdf", "more");
  write(_watched / "report.txt");
  write(_watched / "sub" / "report.pdf");
  fs::create_directories(_watched / "later");
  // Lets the activator take up the new folder before a file is written into it.
  _loop.runFor(milliseconds(150));
  write(_watched / "later" / "deep.pdf", "xy");
  _loop.runFor(milliseconds(150));
  EXPECT_EQ(fired(), (std::vector<std::string>{"create report.pdf 4", "create deep.pdf 2"}));
}

// Each further event on a path restarts its 500 ms. The last write to a.txt is at 300 ms, so it
// fires after 800 ms, behind b.txt, which was written at 100 ms. Nothing is due at 600 ms, because
// the loop notices b.txt only after its write.
TEST_F(FileWatchTriggerTest, DebouncesPerPathWithTheLastEvent) {
  _activator.activate(config(Json{{"debounceMs", 500}}), "t", "wf");
  write(_watched / "a.txt");
  _loop.runFor(milliseconds(100));
  write(_watched / "a.txt");
  write(_watched / "b.txt");
  _loop.runFor(milliseconds(200));
  write(_watched / "a.txt");
  _loop.runFor(milliseconds(300));
  EXPECT_TRUE(_starter.requests.empty());
  _loop.runFor(milliseconds(600));
  EXPECT_EQ(fired(), (std::vector<std::string>{"modify b.txt 4", "modify a.txt 12"}));
}

TEST_F(FileWatchTriggerTest, DeactivationDropsPendingFires) {
  _activator.activate(config(Json{{"debounceMs", 500}}), "t", "wf");
  write(_watched / "a.txt");
  // Long enough for the change to be noticed, too short for the 500 ms to pass, so a start is
  // pending when the trigger is deactivated.
  _loop.runFor(milliseconds(150));
  _activator.deactivate("t", "wf");
  _loop.runFor(milliseconds(1000));
  EXPECT_TRUE(_starter.requests.empty());
}

TEST_F(FileWatchTriggerTest, ActivationErrors) {
  write(_folder.path() / "file");
  // The rows built with `config` have a valid folder, so only their event list can fail.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "FILE_WATCH_TRIGGER requires a non-empty \"path\" config string."},
      {Json{{"path", (_folder.path() / "file").string()}},
       "FILE_WATCH_TRIGGER path does not exist or is not a directory: " +
           (_folder.path() / "file").string()},
      {Json{{"path", (_folder.path() / "none").string()}},
       "FILE_WATCH_TRIGGER path does not exist or is not a directory: " +
           (_folder.path() / "none").string()},
      {config(Json{{"events", Json::array({"create", "rename"})}}),
       "FILE_WATCH_TRIGGER unknown event \"rename\". Allowed: [create, delete, modify, move]."},
      {config(Json{{"events", "create"}}),
       "FILE_WATCH_TRIGGER \"events\" must be a non-empty list. Got: create"},
      {config(Json{{"events", Json::array()}}),
       "FILE_WATCH_TRIGGER \"events\" must be a non-empty list. Got: []"},
  };
  for (const auto& [c, message] : cases) {
    try {
      // Reuses the same node and workflow ids for each case, so a failed activation must not get
      // in the way of the next.
      _activator.activate(c, "t", "wf");
      ADD_FAILURE() << "no error for " << c.dump();
    } catch (const StenzaError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_EQ((WatchPathRequest{"a", "/x/a", true}.toString()),
            "WatchPathRequest(a -> /x/a, recursive: true)");
}

}  // namespace
}  // namespace stenza
