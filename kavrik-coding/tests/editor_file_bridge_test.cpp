#include "kavrik_coding/editor_file_bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <base/files.h>
#include <base/log.h>

#include "support/temp_folder.h"
#include "support/written_lines.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::TempFolder;
using testing::WrittenLines;

TEST(PathInWorkdirTest, ComparesNormalisedComponents) {
  struct Case {
    std::string workdir;
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"/work/proj", "/work/proj/./src/../a.txt", true},
      {"/work/proj", "src/a.txt", true},
      {"/work/proj", "/work/project2/a.txt", false},
      {"/work/proj", "../outside.txt", false},
      {"/work/proj", "/etc/passwd", false},
      {"/work", "/work/a", true},
      {"/work", "/workshop/a", false},
      {"/work/proj/", "a", true},
      {"/work/proj", "/work/proj", true},
      {"/", "/anything", true},
      {"/work/proj", "/../../work/proj/x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_in_workdir(c.workdir, c.path), c.inside) << c.workdir << " " << c.path;
  }
  EXPECT_EQ(normalize_path("/a/./b/../../.."), fs::path("/"));
  EXPECT_EQ(normalize_path("a/../../b"), fs::path("b"));
}

class EditorFileBridgeTest : public ::testing::Test {
 protected:
  fs::path work() const { return root_.path() / "work"; }
  std::string cwd() const { return work().string(); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::writeFileAtomic(path, text));
  }
  std::string read(const fs::path& path) { return base::readFile(path).value_or("<none>"); }

  // Runs `use` on a turn thread against a bridge with the given flags while
  // this thread plays the client, answering each file request by `answer`.
  template <typename Use, typename Answer>
  void run(bool read_flag, bool write_flag, Use use, Answer answer) {
    auto [sender, receiver] = TurnChannel::open();
    std::thread turn([&, sender = std::move(sender)]() mutable {
      EditorFileBridge bridge(cwd(), std::move(sender), read_flag, write_flag);
      use(bridge);
    });
    while (std::optional<TurnMessage> message = receiver.receive()) {
      auto& request = std::get<FileRequest>(*message);
      seen_.push_back(request.request);
      request.reply.set_value(answer(request.request));
    }
    turn.join();
  }

  TempFolder root_;
  std::vector<EditorFileRequest> seen_;
  base::LogCapture log_;
};

EditorFileReply refuse(const EditorFileRequest&) { return tl::unexpected(std::string("denied")); }

TEST_F(EditorFileBridgeTest, EachOperationFollowsItsOwnFlagInsideTheWorkingFolder) {
  write(work() / "a.txt", "disk text");
  std::string got;
  run(
      false, true,
      [&](EditorFileBridge& bridge) {
        got = bridge.read_text(work() / "a.txt").value();
        ASSERT_TRUE(bridge.write_text(work() / "b.txt", ""));
      },
      [](const EditorFileRequest&) -> EditorFileReply { return std::string("unused"); });
  EXPECT_EQ(got, "disk text");
  ASSERT_EQ(seen_.size(), 1U);
  EXPECT_EQ(seen_[0].kind, EditorFileRequest::Kind::write);
  EXPECT_EQ(seen_[0].path, (work() / "b.txt").string());
  EXPECT_EQ(seen_[0].content, "");
  EXPECT_FALSE(fs::exists(work() / "b.txt"));
}

TEST_F(EditorFileBridgeTest, PathsOutsideTheWorkingFolderAlwaysUseTheDisk) {
  const fs::path outside = root_.path() / "outside.txt";
  run(
      true, true,
      [&](EditorFileBridge& bridge) {
        ASSERT_TRUE(bridge.write_text(work() / ".." / "outside.txt", "x"));
        EXPECT_EQ(bridge.read_text(outside).value(), "x");
      },
      refuse);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(read(outside), "x");
}

TEST_F(EditorFileBridgeTest, AClientFailureFallsBackToTheDiskWithOneWarning) {
  write(work() / "a.txt", "from disk");
  std::string got;
  run(
      true, true,
      [&](EditorFileBridge& bridge) {
        got = bridge.read_text(work() / "a.txt").value();
        ASSERT_TRUE(bridge.write_text(work() / "new" / "b.txt", "written"));
      },
      refuse);
  EXPECT_EQ(got, "from disk");
  EXPECT_EQ(read(work() / "new" / "b.txt"), "written");
  std::vector<std::string> warnings;
  for (const auto& entry : log_.entries()) {
    if (entry.level == spdlog::level::warn) warnings.push_back(entry.message);
  }
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].rfind("fs/read_text_file failed; reading the disk instead path=", 0), 0U);
  EXPECT_NE(warnings[0].find("error=editor: denied"), std::string::npos);
  EXPECT_EQ(warnings[1].rfind("fs/write_text_file failed; writing the disk instead", 0), 0U);
}

TEST_F(EditorFileBridgeTest, WhenClientAndDiskBothFailTheErrorNamesBoth) {
  std::optional<KernelError> error;
  run(
      true, false,
      [&](EditorFileBridge& bridge) { error = bridge.read_text(work() / "missing.txt").error(); },
      refuse);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), KernelErrorKind::Http);
  EXPECT_EQ(error->text(), "io error at " + (work() / "missing.txt").string() +
                               ": No such file or directory; editor: denied");
}

TEST_F(EditorFileBridgeTest, AnAppendReadsOnceThenWritesTheWholeText) {
  run(
      true, true,
      [&](EditorFileBridge& bridge) { ASSERT_TRUE(bridge.append_text(work() / "a.txt", "new\n")); },
      [](const EditorFileRequest& request) -> EditorFileReply {
        if (request.kind == EditorFileRequest::Kind::read) return std::string("old\n");
        return std::string();
      });
  ASSERT_EQ(seen_.size(), 2U);
  EXPECT_EQ(seen_[0].kind, EditorFileRequest::Kind::read);
  EXPECT_EQ(seen_[1].kind, EditorFileRequest::Kind::write);
  EXPECT_EQ(seen_[1].content, "old\nnew\n");
}

TEST_F(EditorFileBridgeTest, AnAppendToAMissingFileOnTheDiskCreatesIt) {
  run(
      false, false,
      [&](EditorFileBridge& bridge) { ASSERT_TRUE(bridge.append_text(work() / "n.txt", "one")); },
      refuse);
  EXPECT_EQ(read(work() / "n.txt"), "one");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EditorFileBridgeTest, AGoneConnectionFallsBackToTheDiskAndQuestionsAreDenied) {
  auto [sender, receiver] = TurnChannel::open();
  { TurnReceiver gone = std::move(receiver); }
  EditorFileBridge bridge(cwd(), sender, true, true);
  ASSERT_TRUE(bridge.write_text(work() / "a.txt", "kept"));
  EXPECT_EQ(read(work() / "a.txt"), "kept");
  EXPECT_TRUE(log_.contains("kavrik_coding", "error=the editor connection is gone"));
  AcpAsker asker(sender);
  EXPECT_EQ(asker.ask_permission(PermissionRequest{"/x", "run_bash", "access", "/w"}),
            PermissionAnswer::deny);
  EXPECT_TRUE(asker.user_present());
}

TEST_F(EditorFileBridgeTest, AReplyDroppedUnansweredReadsAsAGoneConnection) {
  auto [sender, receiver] = TurnChannel::open();
  std::thread client([&receiver] {
    std::optional<TurnMessage> first = receiver.receive();
    // The reply is dropped with the message.
  });
  auto answer =
      forward_file_request(sender, EditorFileRequest{EditorFileRequest::Kind::read, "/w/a", {}});
  client.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the editor connection is gone");
}

TEST(EditorFileRequestTest, SendsTheClientRequestsAndReadsTheirAnswers) {
  WrittenLines written;
  JsonRpcConnection connection(written.writer());
  std::vector<EditorFileReply> replies;
  const auto keep = [&](EditorFileReply reply) { replies.push_back(std::move(reply)); };
  editor_file_request(connection, "s1", {EditorFileRequest::Kind::read, "/w/a.txt", {}}, keep);
  editor_file_request(connection, "s1", {EditorFileRequest::Kind::write, "/w/b.txt", ""}, keep);
  editor_file_request(connection, "s1", {EditorFileRequest::Kind::read, "/w/c.txt", {}}, keep);
  const std::vector<std::string> lines = written.take();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(
      lines[0],
      R"({"jsonrpc":"2.0","id":0,"method":"fs/read_text_file","params":{"sessionId":"s1","path":"/w/a.txt"}})");
  EXPECT_EQ(
      lines[1],
      R"({"jsonrpc":"2.0","id":1,"method":"fs/write_text_file","params":{"sessionId":"s1","path":"/w/b.txt","content":""}})");
  connection.receive_line(R"({"jsonrpc":"2.0","id":0,"result":{"content":"text"}})");
  connection.receive_line(R"({"jsonrpc":"2.0","id":1,"result":null})");
  connection.receive_line(
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Internal error","data":{"message":"no such buffer"}}})");
  ASSERT_EQ(replies.size(), 3U);
  EXPECT_EQ(replies[0], EditorFileReply("text"));
  EXPECT_EQ(replies[1], EditorFileReply(""));
  EXPECT_EQ(replies[2],
            EditorFileReply(tl::unexpected(std::string("Internal error: no such buffer"))));
}

}  // namespace
}  // namespace kavrik::coding
