// Reading a document for "Fill from document": through a kavrik of its own
// (fake_kavrik, scripted per outcome) and, as the fall-back, through a
// loopback Ollama; every path leaves no agent process and no "cv_read…"
// folder behind.

#include "corvanta_app/fill.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "corvanta_app/api_key_check.h"
#include "support/event_wait.h"
#include "support/reading_fixture.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::DocumentReading;
using testing::kReadingStart;

// Expected whole, after "error: ", when the chosen model lacks the "vision" capability; the model
// named is the one the fixture's settings carry.
constexpr const char* kNoVision =
    "llava cannot read images; name one that can in the agent settings (model for reading "
    "documents)";

// Gives each test its own folder, loop and fake agent. read() runs one reading to its end and
// checks the clean-up as well as the answer, so each test that goes through it covers both.
class DocumentFillTest : public ::testing::Test {
 protected:
  // The child processes are counted once the Qt application exists, so one it may have started
  // belongs to the baseline and is not taken for a leftover agent.
  void SetUp() override {
    testing::ensureQtApp();
    _children = testing::childProcesses();
  }

  // Reads the document; checks that the answer came later, never inside
  // the call, and that nothing of the reading is left.
  DocumentRead read(const std::string& path) {
    std::optional<DocumentRead> out;
    // The reader hands back a way to stop the reading, which is dropped here; dropping it does not
    // cancel, since the answer is still awaited below.
    _reading.reader()(ExtractRequest{"Read it.", Json::object()}, path,
                      [&](DocumentRead read) { out = std::move(read); });
    EXPECT_FALSE(out.has_value()) << "answered inside the call";
    EXPECT_TRUE(testing::waitFor(_loop, [&] { return out.has_value(); }));
    // The answer may arrive while the agent is still shutting down, so the process count is waited
    // for, not compared at once.
    EXPECT_TRUE(testing::waitFor(_loop, [&] { return testing::childProcesses() == _children; }));
    // Runs whatever is still queued on the loop before the folders are counted, so that clean-up
    // posted there has happened.
    _loop.runUntilIdle();
    EXPECT_EQ(testing::readFolders(_reading.temporaryRoot()), 0);
    // The failed wait above is only an EXPECT, so the test gets here without an answer too; an
    // error value keeps the empty optional from being dereferenced.
    if (!out) return tl::unexpected(std::string("no answer"));
    return std::move(*out);
  }
  // Flattens a result into one string, so a table row can hold success, note and failure alike: an
  // answer with a note becomes {"vendor":"Acme"} / only the first of 2 pages was read, a failure
  // "error: " and its text.
  static std::string shown(const DocumentRead& read) {
    if (!read) return "error: " + read.error();
    return base::dumpCompact(read->answer) + (read->note ? " / " + *read->note : "");
  }

  // The order matters: _reading is built from the loop and the folder, so both must be declared
  // before it, and they outlive it on destruction.
  base::testing::TempDir _temp{"document-fill"};
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  DocumentReading _reading{_loop, _temp.path()};
  int _children = 0;
};

TEST_F(DocumentFillTest, EachOutcomeOfTheReading) {
  // The JSON stands behind the word "Here:", so the rows expecting just {"vendor":"Acme"} also
  // show that surrounding prose is dropped.
  const std::string agentAnswer =
      std::string(kReadingStart) + testing::answerSteps(R"(Here: {"vendor": "Acme"})");
  // The vendor tells which way the answer came: "Acme" from the agent's script, "Ollama" from the
  // direct request. `asked` lists the requests of that row alone. The row for a model without
  // vision uses the unreadable document on purpose: getting the vision error instead of the image
  // error proves the order of the two checks.
  const struct {
    const char* name;
    std::optional<ModelBackend> backend;  // none: no settings saved
    std::function<void(AgentSettings&)> edit;
    std::string script;
    std::vector<std::string> capabilities;
    const char* document;  // "png", "pdf2" or "text"
    std::string shown;
    std::vector<std::string> asked;
  } cases[] = {
      {"through the agent",
       ModelBackend::Ollama,
       {},
       agentAnswer,
       {"vision"},
       "png",
       R"({"vendor":"Acme"})",
       {"/api/show"}},
      {"the first of two pages",
       ModelBackend::Ollama,
       {},
       agentAnswer,
       {"vision"},
       "pdf2",
       R"({"vendor":"Acme"} / only the first of 2 pages was read)",
       {"/api/show"}},
      {"another backend asks no Ollama",
       ModelBackend::OpenAi,
       {},
       agentAnswer,
       {},
       "png",
       R"({"vendor":"Acme"})",
       {}},
      {"never set up",
       std::nullopt,
       {},
       agentAnswer,
       {"vision"},
       "png",
       "error: the agent is not set up yet: open the agent and choose a model server and a "
       "model first",
       {}},
      {"a model without vision stops before the document is read",
       ModelBackend::Ollama,
       {},
       agentAnswer,
       {"completion"},
       "text",
       std::string("error: ") + kNoVision,
       {"/api/show"}},
      {"an unreadable document",
       ModelBackend::Ollama,
       {},
       agentAnswer,
       {"vision"},
       "text",
       "error: cannot read notes.png as an image",
       {"/api/show"}},
      {"no images in the agent: Ollama directly",
       ModelBackend::Ollama,
       {},
       "< initialize\n= {}\n",
       {"vision"},
       "png",
       R"({"vendor":"Ollama"})",
       {"/api/show", "/api/chat"}},
      {"the agent does not start: Ollama directly",
       ModelBackend::Ollama,
       [](AgentSettings& s) { s.kavrik = "/nonexistent/kavrik"; },
       agentAnswer,
       {"vision"},
       "pdf2",
       R"({"vendor":"Ollama"} / only the first of 2 pages was read)",
       {"/api/show", "/api/chat"}},
      {"no images on another backend",
       ModelBackend::OpenAi,
       {},
       "< initialize\n= {}\n",
       {},
       "png",
       "error: this kavrik takes no images in a prompt; update it (0.5 or later) to read "
       "documents on openai",
       {}},
      {"no start on another backend",
       ModelBackend::OpenAi,
       [](AgentSettings& s) { s.kavrik = "/nonexistent/kavrik"; },
       agentAnswer,
       {},
       "png",
       "error: cannot start kavrik (/nonexistent/kavrik)",
       {}},
      {"an agent error",
       ModelBackend::Ollama,
       {},
       std::string(kReadingStart) + "! boom\n",
       {"vision"},
       "png",
       "error: kavrik could not read it: boom",
       {"/api/show"}},
      {"an answer in another shape",
       ModelBackend::Ollama,
       {},
       std::string(kReadingStart) + testing::answerSteps("I cannot tell."),
       {"vision"},
       "png",
       "error: llava did not answer in the shape asked",
       {"/api/show"}},
  };
  // The documents are made once and shared by the rows. notes.png has an image's extension but
  // holds text, so it is its content that fails to read.
  const std::string png = _reading.png("invoice.png");
  const std::string pdf = _reading.pdf("two.pdf", 2);
  const std::string text = _reading.file("notes.png", "not a picture\n");
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings saved by the row before must not carry over; "never set up" depends on finding
    // none.
    fs::remove_all(_reading.places().root);
    if (c.backend) _reading.saveSettings(*c.backend, c.edit);
    _reading.script(c.script);
    _reading.ollamaKnows(c.capabilities);
    // Ollama has an answer ready in each row, so a row without /api/chat shows that it was not
    // asked, not that it could not answer.
    _reading.ollamaAnswers(Json{{"vendor", "Ollama"}});
    const std::string document = std::string(c.document) == "png"    ? png
                                 : std::string(c.document) == "pdf2" ? pdf
                                                                     : text;
    EXPECT_EQ(shown(read(document)), c.shown);
    const std::vector<std::string> all = _reading.ollamaAsked();
    // The log of requests grows over the whole table, so only the part past the former rows is
    // compared. The first six rows leave 4 entries; the seventh adds two, and its slice starts at
    // index 4.
    EXPECT_EQ(std::vector<std::string>(all.begin() + asked, all.end()), c.asked);
    asked = static_cast<int>(all.size());
  }
}

TEST_F(DocumentFillTest, OllamaNotRunningOrWithoutTheModel) {
  _reading.saveSettings();
  _reading.env["OLLAMA_HOST"] = "127.0.0.1:9";
  EXPECT_EQ(shown(read(_reading.png("invoice.png"))),
            "error: cannot ask llava: Ollama is not running at http://127.0.0.1:9, or has no "
            "such model");
}

TEST_F(DocumentFillTest, AStoredKeyGoesToTheAgentUnlessItsVersionCannotPassItOn) {
  _reading.saveSettings(ModelBackend::OpenAi);
  // The key is filed under the backend's own entry, so it must match the backend saved above.
  _reading.secrets.items[Credentials::modelServerKey(ModelBackend::OpenAi)] = "sk-1";
  _reading.script(std::string(kReadingStart) + testing::answerSteps(R"({"vendor": "Acme"})"));
  EXPECT_EQ(shown(read(_reading.png("invoice.png"))), R"({"vendor":"Acme"})");

  const fs::path old = _temp.path() / "old-kavrik";
  // The wrapper reports version 0.4.9 through the environment. With exec the shell becomes the
  // fake agent instead of staying as its parent, so there is one process to end. The temporary
  // stream closes at the end of this statement, so the script is complete before it is made
  // executable and run.
  std::ofstream(old) << "#!/bin/sh\nFAKE_KAVRIK_VERSION=0.4.9 exec '" << FAKE_KAVRIK_PROGRAM
                     << "' \"$@\"\n";
  ::chmod(old.c_str(), 0755);
  _reading.saveSettings(ModelBackend::OpenAi, [&](AgentSettings& s) { s.kavrik = old.string(); });
  // The expected text comes from the same function the key check offers, so rewording it does not
  // break this test; the dereference relies on 0.4.9 being a version with a problem.
  EXPECT_EQ(shown(read(_reading.png("invoice.png"))),
            "error: " + *apiKeyProblemText(KavrikVersion{0, 4, 9}, old.string(), std::nullopt));
}

TEST_F(DocumentFillTest, AStoppedReadingNeverAnswersAndLeavesNothing) {
  _reading.saveSettings();
  // The agent never answers the prompt.
  _reading.script(kReadingStart);
  bool told = false;
  auto stop = _reading.reader()(ExtractRequest{"Read it.", Json::object()},
                                _reading.png("invoice.png"), [&](DocumentRead) { told = true; });
  // Stopping is only worth testing once there is something to clean up, so both the folder and the
  // agent process must exist first.
  ASSERT_TRUE(testing::waitFor(_loop, [&] {
    return testing::readFolders(_reading.temporaryRoot()) == 1 &&
           testing::childProcesses() > _children;
  }));
  stop();
  // Stopping need not finish inside the call; the loop has to run until folder and process are
  // gone.
  ASSERT_TRUE(testing::waitFor(_loop, [&] {
    return testing::readFolders(_reading.temporaryRoot()) == 0 &&
           testing::childProcesses() == _children;
  }));
  // Gives a late callback its chance to run; without this, `told` could be false merely because
  // the answer was still queued.
  _loop.runUntilIdle();
  EXPECT_FALSE(told);
}

TEST(DocumentTypes, TheChooserOffersImagesAndPdfs) {
  const FileTypes types = documentTypes();
  EXPECT_EQ(types.label, "Documents");
  EXPECT_EQ(types.systemTypes, (std::vector<std::string>{"public.image", "com.adobe.pdf"}));
  EXPECT_EQ(types.extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "gif", "webp", "heic",
                                                        "bmp", "tif", "tiff", "pdf"}));
  // The extension is matched whatever its case. A PDF is offered by the chooser but is no image,
  // and a name without an extension is none either.
  EXPECT_TRUE(isImageDocument("/in/Scan.JPG"));
  EXPECT_TRUE(isImageDocument("photo.heic"));
  EXPECT_FALSE(isImageDocument("/in/bill.pdf"));
  EXPECT_FALSE(isImageDocument("/in/README"));
}

TEST(FillMessage, CountsAndLines) {
  const auto fill = [](int fields, int rows) {
    FormFill out;
    out.fields = fields;
    out.rows = rows;
    return out;
  };
  // Covers the singular forms, the line count left out at zero rows, and the sentence for nothing
  // filled. The note gains a capital and a full stop, while the further notes follow unchanged,
  // one to a line.
  const struct {
    FormFill fill;
    std::optional<std::string> note;
    std::vector<std::string> notes;
    const char* text;
  } cases[] = {
      {fill(1, 0), std::nullopt, {}, "Filled 1 field from a.png. Check them, then save."},
      {fill(1, 1),
       std::nullopt,
       {},
       "Filled 1 field and 1 line from a.png. Check them, then save."},
      {fill(0, 0),
       "only the first of 3 pages was read",
       {"Total: \"x\" is no number", "Two"},
       "Nothing in a.png fills an empty field.\nOnly the first of 3 pages was read.\n"
       "Total: \"x\" is no number\nTwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillMessage(c.fill, "a.png", c.note, c.notes), c.text);
}

}  // namespace
}  // namespace corvanta
