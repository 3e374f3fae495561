/*
 * Sets up document readings against a scripted agent and a loopback Ollama, and counts the
 * processes and folders they leave. The constructor prepares the temporary root and the server
 * address; settings, script and server answers are then written by the test, and options() ties
 * them together for the reader. Settings are saved under the same places that options() hands out,
 * which is how a reading finds them.
 */
#include "support/reading_fixture.h"

#include <unistd.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvanta_core/testing/document_fixtures.h"

namespace corvanta::testing {

namespace fs = std::filesystem;
using base::Json;

const char* const kReadingStart = R"(< initialize
= {"agentCapabilities":{"promptCapabilities":{"image":true}}}
< session/new
= {"sessionId":"r1"}
< session/prompt
)";

int childProcesses() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries that are not processes, and processes that ended since the listing, give no line and
    // are skipped.
    if (!std::getline(stat, text)) continue;
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is sought. In "12 (a) b) S 7", the text two places after it is "S 7": state S,
    // parent 7.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) ++count;
  }
  return count;
}

int readFolders(const fs::path& root) {
  int count = 0;
  std::error_code ignored;
  // With the error code passed in, a root that does not exist counts as 0 instead of throwing.
  for (const auto& entry : fs::directory_iterator(root, ignored)) {
    if (entry.path().filename().string().rfind("cv_read", 0) == 0) ++count;
  }
  return count;
}

std::string answerSteps(const std::string& text) {
  const Json update{{"jsonrpc", "2.0"},
                    {"method", "session/update"},
                    {"params",
                     {{"sessionId", "r1"},
                      {"update",
                       {{"sessionUpdate", "agent_message_chunk"},
                        {"content", {{"type", "text"}, {"text", text}}}}}}}};
  // dump() escapes line breaks within the text, so the update stays on one script line however
  // many lines the answer has.
  return "> " + update.dump() + "\n= {\"stopReason\":\"end_turn\"}\n";
}

DocumentReading::DocumentReading(base::RunLoop& loop, fs::path folder)
    : secrets(loop), _loop(loop), _folder(std::move(folder)), _tmp(_folder / "tmp") {
  // Uses the members, since the `folder` parameter has already been moved from.
  fs::create_directories(_tmp);
  env["OLLAMA_HOST"] = _ollama.address();
  ollamaKnows({"completion", "vision"});
}

AgentPlaces DocumentReading::places() const {
  AgentPlaces out;
  // The lookup holds its own copy of `env`: later changes to the member reach only places made
  // afterwards.
  out.env = [env = env](std::string_view name) -> std::optional<std::string> {
    auto at = env.find(std::string(name));
    if (at == env.end()) return std::nullopt;
    return at->second;
  };
  out.executable = _folder / "run" / "bin" / "Vemilota";
  out.root = _folder / "data" / "Vemilota";
  return out;
}

void DocumentReading::saveSettings(ModelBackend backend,
                                   const std::function<void(AgentSettings&)>& edit) {
  const AgentPlaces where = places();
  AgentSettings settings = AgentSettings::defaults(where);
  settings.kavrik = FAKE_KAVRIK_PROGRAM;
  settings.backend = backend;
  settings.visionModel = "llava";
  // Runs after the defaults above are filled in, so `edit` can override any of them, the backend
  // included.
  if (edit) edit(settings);
  ASSERT_TRUE(settings.save(where));
}

void DocumentReading::script(const std::string& steps) {
  // Opening the file truncates it, so a second call replaces the earlier steps.
  std::ofstream(_folder / "script") << steps;
}

void DocumentReading::ollamaKnows(const std::vector<std::string>& capabilities) {
  _ollama.on("/api/show", VisionReply{200, Json{{"capabilities", capabilities}}.dump()});
}

void DocumentReading::ollamaAnswers(const Json& answer) {
  // The answer is dumped to a string first and then placed as the message's content, so it is JSON
  // text inside JSON.
  const Json body{{"message", {{"role", "assistant"}, {"content", answer.dump()}}}};
  _ollama.on("/api/chat", VisionReply{200, body.dump()});
}

std::vector<std::string> DocumentReading::ollamaAsked() {
  std::vector<std::string> paths;
  for (const VisionRequest& request : _ollama.requests()) paths.push_back(request.path);
  return paths;
}

ThroughAgentOptions DocumentReading::options() const {
  ThroughAgentOptions out;
  out.places = places();
  std::map<std::string, std::string> environment = currentEnvironment();
  // Points the fake agent at the file script() writes; the rest of the environment is this
  // process's own.
  environment["FAKE_KAVRIK_SCRIPT"] = (_folder / "script").string();
  out.environment = std::move(environment);
  out.temporaryRoot = _tmp;
  return out;
}

std::string DocumentReading::png(const std::string& name) {
  QImage image(480, 320, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawText(QRect(20, 20, 440, 40), Qt::AlignLeft, "INVOICE 2026-041  Acme Supplies");
  // Painting must end before the image is saved and before the painter goes out of scope.
  painter.end();
  const fs::path path = _folder / "in" / name;
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path.string();
}

std::string DocumentReading::pdf(const std::string& name, int pages) {
  return file(name, pdfText(pages));
}

std::string DocumentReading::file(const std::string& name, const std::string& bytes) {
  const fs::path path = _folder / "in" / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

}  // namespace corvanta::testing
