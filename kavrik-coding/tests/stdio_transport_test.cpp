/*
 * Checks how bytes from standard input become JSON-RPC lines and how serving them starts, answers
 * and ends. LineReader is fed chunks directly, while serve_lines runs on a real loop with one pipe
 * for input and one for output. Closing the write end of the input pipe is what ends the serving,
 * and closing that of the output pipe lets the test read the answers to their end.
 */
#include "kavrik_coding/stdio_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <base/clock.h>

namespace kavrik::coding {
namespace {

using base::Json;

// The chunks are fed in order, so a case can split a line anywhere; too_long counts the dropped
// lines.
struct ReaderCase {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  int too_long = 0;
};

TEST(LineReaderTest, SplitsChunksIntoLinesAndDropsLongOnes) {
  // Line ends do not have to match chunk ends: "ab", "c\nd", "e\n" gives "abc" and "de". A line
  // that runs to 13 bytes over three chunks is still counted as one dropped line.
  const std::vector<ReaderCase> cases = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {{"\n\n"}, {"", ""}},
      // The cap is 8 bytes here: a longer line goes, the next one stays.
      {{"12345678\n"}, {"12345678"}},
      {{"123456789\nok\n"}, {"ok"}, 1},
      {{"12345", "67890", "123\nok\n"}, {"ok"}, 1},
      {{"no end"}, {"no end"}},
      {{"123456789"}, {}, 1},
  };
  for (const ReaderCase& entry : cases) {
    LineReader reader(8);
    std::vector<std::string> lines;
    int too_long = 0;
    const auto line = [&](std::string_view text) { lines.emplace_back(text); };
    for (const std::string& chunk : entry.chunks) {
      reader.feed(chunk, line, [&] { ++too_long; });
    }
    // Hands over a last line without a line feed, as in "no end". A rest that already passed the
    // cap was counted while feeding and gives no line here.
    reader.finish(line);
    EXPECT_EQ(lines, entry.lines) << entry.chunks.front();
    EXPECT_EQ(too_long, entry.too_long) << entry.chunks.front();
  }
  EXPECT_EQ(LineReader::kMaxLine, std::size_t{256} * 1024 * 1024);
}

// A pipe pair; both ends closed when dropped.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Reads until the pipe has no writer left or fails, so the caller must close its own write end
// first or this blocks.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(ServeLinesTest, AnswersEachLineAndEndsWithTheInput) {
  Pipe input;
  Pipe output;
  base::SystemClock clock;
  base::RunLoop loop(clock);
  ServeEnd end;
  {
    // The writer gets the bare descriptor and does not own it, so the output pipe has to stay open
    // as long as the connection writes.
    JsonRpcConnection connection(fd_line_writer(output.write_end.get()));
    // The answer comes from another thread, through the loop.
    std::thread helper;
    connection.on_request("later", [&](const Json&, Responder& responder) {
      // Moving the responder out keeps the request open after the handler returns. The shared_ptr
      // lets the posted task be copied without copying the responder.
      helper = std::thread([&loop, held = std::move(responder)]() mutable {
        loop.post([held = std::make_shared<Responder>(std::move(held))] {
          held->reply(Json{{"from", "loop"}});
        });
      });
    });
    const std::string lines =
        "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"later\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"nothing\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"nothing\"}";
    // Written before serving starts; the text is small enough for the pipe's buffer, so the write
    // does not wait for a reader.
    ASSERT_EQ(::write(input.write_end.get(), lines.data(), lines.size()),
              static_cast<ssize_t>(lines.size()));
    ServeLinesOptions options;
    options.in_fd = input.read_end.get();
    // The input ends once the answer from the other thread has been written.
    loop.setErrorHandler([](std::exception_ptr) { ADD_FAILURE() << "a task failed"; });
    // Needs its own thread because serve_lines holds this one. The input is closed only after the
    // late answer was read, so the end of input cannot overtake it, and also when reading fails,
    // so that serving still stops.
    std::thread closer([&] {
      std::string seen;
      char buffer[512];
      while (seen.find("\"from\"") == std::string::npos) {
        const ssize_t got = ::read(output.read_end.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
      }
      input.write_end.reset();
      EXPECT_NE(seen.find(R"({"jsonrpc":"2.0","id":0,"result":{"from":"loop"}})"),
                std::string::npos)
          << seen;
    });
    end = serve_lines(loop, connection, options);
    // Both threads use locals of this test by reference and must be finished before those go away.
    closer.join();
    helper.join();
  }
  EXPECT_EQ(end.kind, ServeEnd::Kind::input_ended);
  // The unfinished line for id 2 is completed by the end of the input, after the closer has
  // stopped reading, so its answer is still in the pipe.
  output.write_end.reset();
  // The last line had no line feed and was still answered.
  EXPECT_NE(read_all(output.read_end.get()).find(R"("id":2,"error":{"code":-32601)"),
            std::string::npos);
}

TEST(ServeLinesTest, ALineOverTheCapIsDroppedAndTheNextOneAnswered) {
  Pipe input;
  Pipe output;
  base::SystemClock clock;
  base::RunLoop loop(clock);
  JsonRpcConnection connection(fd_line_writer(output.write_end.get()));
  connection.on_request("ping", [](const Json&, Responder& responder) { responder.reply(1); });
  const std::string lines =
      std::string(100, 'x') + "\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(input.write_end.get(), lines.data(), lines.size()),
            static_cast<ssize_t>(lines.size()));
  // The data already in the pipe can still be read after this; the end of input follows it.
  input.write_end.reset();
  ServeLinesOptions options;
  options.in_fd = input.read_end.get();
  options.max_line = 64;
  const ServeEnd end = serve_lines(loop, connection, options);
  EXPECT_EQ(end.kind, ServeEnd::Kind::input_ended);
  output.write_end.reset();
  // The dropped line of 100 bytes was not parsed, so its error has a null id. The cap of 64 is
  // named in the message, and the ping after it is answered as usual.
  EXPECT_EQ(read_all(output.read_end.get()),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid "
            "request\",\"data\":{\"message\":\"a line longer than 64 bytes was dropped\"}}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":1}\n");
}

TEST(ServeLinesTest, AnUnreadableInputFails) {
  Pipe output;
  base::SystemClock clock;
  base::RunLoop loop(clock);
  JsonRpcConnection connection(fd_line_writer(output.write_end.get()));
  ServeLinesOptions options;
  // A folder is always ready and never readable.
  const UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Polling reports the folder as ready but the read fails, which reaches the error path instead
  // of the end of input.
  options.in_fd = folder.get();
  const ServeEnd end = serve_lines(loop, connection, options);
  EXPECT_EQ(end.kind, ServeEnd::Kind::failed);
  EXPECT_TRUE(end.error.starts_with("reading standard input: ")) << end.error;
}

}  // namespace
}  // namespace kavrik::coding
