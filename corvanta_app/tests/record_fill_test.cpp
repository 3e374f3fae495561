// "Fill from document" on the record page: only empty fields (a date still
// at its today default counts as empty) and line items without rows are
// filled, the document is kept in the first empty field that takes it, the
// message says what happened for 8 seconds, and the reading state holds the
// button while it lasts. The last tests read through fake_kavrik for real,
// also when the page closes in the middle.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <chrono>

#include "corvanta_core/vision/extraction.h"
#include "support/event_wait.h"
#include "support/fill_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test here begins on the page of a new, unsaved invoice, with any documents it needs written
// under the temporary folder.
class RecordFillTest : public testing::FillScreens<testing::ScreenTest> {
 protected:
  // The order matters: the base set-up comes first, then the shop whose entities the page shows,
  // then the page itself. Opening with no id gives a new record, so nothing is in the store until
  // a test presses save.
  void SetUp() override {
    FillScreens::SetUp();
    openFillShop();
    shell().openRecord("invoice", std::nullopt);
  }
  // Reads the small label under a field, looked up inside the page so that a like-named element
  // elsewhere in the window is not taken.
  std::string note(const std::string& field) { return text("note " + field, &page()); }
  // Looks the button up anew on each call. The result is null when the page offers no fill, which
  // the first test relies on after saving, so don't keep the pointer across a save.
  QPushButton* fillButton() { return in<QPushButton>(&page(), "record-fill"); }

  // The loop and the temporary folder belong to the base class, so they exist before this member
  // is built from them.
  testing::DocumentReading _documents{_loop, _temp.path() / "documents"};
};

TEST_F(RecordFillTest, FillsTheEmptyFieldsAndTheLinesAndSaysSoForEightSeconds) {
  // This is typed before the fill, so Note is no longer empty and the answer's own note has to
  // give way.
  typeInto("input note", "Walk-in", &page());
  // Of the four plain fields, Note is taken, which leaves reference, vendor and date: the "3
  // fields" of the message. The two rows under "lines" are its "2 lines".
  answerWith(Json{{"note", "From the scan"},
                  {"reference", "R-7"},
                  {"vendor", "Acme"},
                  {"date", "2026-03-04"},
                  {"lines", Json::array({Json{{"item", "Oak shelf"}, {"qty", 2}, {"price", 12.5}},
                                         Json{{"item", "Glue"}, {"qty", 1}, {"price", 3}}})}});
  const std::string png = _documents.png("invoice.png");
  fillWith(png);

  // The chooser is asked for pictures and PDFs by extension; the last entry is the request this
  // fill made.
  EXPECT_EQ(_platform.asked.back(),
            "file: Documents [jpg jpeg png gif webp heic bmp tif tiff pdf]");
  EXPECT_EQ(readPaths, std::vector<std::string>{png});
  EXPECT_EQ(shell().message(),
            "Filled 3 fields and 2 lines from invoice.png. Check them, then save.\n"
            "The document is kept in Picture.\n"
            "Kept as you had them: Note.");
  const Json& draft = page().draft();
  EXPECT_EQ(draft["note"], "Walk-in");
  EXPECT_EQ(draft["reference"], "R-7");
  EXPECT_EQ(draft["vendor"], "Acme");
  EXPECT_EQ(draft["date"], "2026-03-04") << "a date at its today default counts as empty";
  // Picture and Scan could both hold a PNG. Picture is the one used, so Scan must stay null.
  EXPECT_TRUE(draft["scan"].is_null()) << "the document is kept once";
  ASSERT_TRUE(draft["picture"].is_string());
  EXPECT_TRUE(fs::exists(folder() / draft["picture"].get<std::string>()));
  // The rows are held as the text the editors show, not as the numbers in the answer: 12.5 becomes
  // "12.50", 3 becomes "3.00" and the quantity 2 becomes "2".
  EXPECT_EQ(
      base::dumpCompact(page().lines()["invoice_item"]),
      R"([{"item":"Oak shelf","qty":"2","price":"12.50"},{"item":"Glue","qty":"1","price":"3.00"}])");
  EXPECT_TRUE(page().dirty());
  EXPECT_EQ(note("reference"), "Read from the document: check it");
  EXPECT_EQ(note("vendor"), "Read from the document: check it");
  // Note kept the person's text, so it must not carry the mark that asks for a check.
  EXPECT_NE(note("note"), "Read from the document: check it");
  EXPECT_FALSE(page().reading());
  EXPECT_EQ(fillButton()->text().toStdString(), "Fill from document");

  // The person's edit takes the mark away.
  typeInto("input vendor", "Acme Supplies", &page());
  EXPECT_NE(note("vendor"), "Read from the document: check it");
  EXPECT_EQ(note("reference"), "Read from the document: check it");

  // The two steps pin the limit: the message is still there after 7999 ms and gone one millisecond
  // later, at 8000.
  _loop.runFor(7999ms);
  EXPECT_NE(shell().message(), "");
  _loop.runFor(1ms);
  EXPECT_EQ(shell().message(), "");

  // Nothing was stored until the person saves.
  EXPECT_FALSE(records().get("invoice", 1).has_value());
  click("record-save");
  ASSERT_TRUE(page().recordId());
  // Held as a value of its own, because the optional that get() returns is gone at the end of the
  // statement.
  const RowData saved = *records().get("invoice", *page().recordId());
  EXPECT_EQ(saved.values["reference"], "R-7");
  EXPECT_EQ(saved.lines.at("invoice_item").size(), 2u);
  EXPECT_EQ(fillButton(), nullptr) << "a stored record offers no fill";
}

// Four reasons not to fill meet here. The reference equals the answer, so it is not reported at
// all; the vendor differs and is listed as kept; the lines already have a row; the date cannot be
// read and becomes a note.
TEST_F(RecordFillTest, RowsAlreadyThereAndEqualValuesStayAndAPdfGoesToTheFileField) {
  typeInto("input reference", "R-7", &page());
  typeInto("input vendor", "Birch", &page());
  page().setLines("invoice_item", Json::array({Json{{"item", "Mine"}}}));
  const Json answer{{"reference", "R-7"},
                    {"vendor", "Acme"},
                    {"date", "not a day"},
                    {"lines", Json::array({Json{{"item", "Oak shelf"}}})}};
  answerWith(answer, "only the first of 2 pages was read");
  fillWith(_documents.pdf("two.pdf", 2));

  // The same answer is read a second time, directly, to get the exact wording of the note about
  // the date. The expected message then follows that wording instead of repeating it. Exactly one
  // note is required, or the text built below would not match.
  const Extraction read = readExtraction(records(), records().entity("invoice"), answer);
  ASSERT_EQ(read.notes.size(), 1u);
  // The parts come in a fixed order, one to a line: the result, where the document is kept, what
  // was left alone, the reader's remark with its first letter made a capital, and last the notes
  // on values.
  EXPECT_EQ(shell().message(),
            "Nothing in two.pdf fills an empty field.\n"
            "The document is kept in Scan.\n"
            "Kept as you had them: Vendor, Invoice Items.\n"
            "Only the first of 2 pages was read.\n" +
                read.notes[0]);
  EXPECT_TRUE(page().draft()["picture"].is_null()) << "a PDF is no image";
  EXPECT_TRUE(page().draft()["scan"].is_string());
  EXPECT_EQ(base::dumpCompact(page().lines()["invoice_item"]), R"([{"item":"Mine"}])");
  EXPECT_EQ(page().draft()["vendor"], "Birch");
}

// With no field to fill but two rows to add, the message has to count "0 fields" rather than say
// that nothing was filled. A text file is no image either, so it goes to Scan.
TEST_F(RecordFillTest, OnlyLinesGiveFilledZeroFields) {
  answerWith(Json{{"lines", Json::array({Json{{"item", "A"}}, Json{{"item", "B"}}})}});
  typeInto("input reference", "R-1", &page());
  const Json before = page().draft();
  fillWith(_documents.file("scan.txt", "text"));
  EXPECT_EQ(shell().message(),
            "Filled 0 fields and 2 lines from scan.txt. Check them, then save.\n"
            "The document is kept in Scan.");
  // Scan is the one draft value this fill may change. Setting it back to null lets a single
  // comparison cover all the others, including the typed reference and the default date.
  Json after = page().draft();
  after["scan"] = nullptr;
  EXPECT_EQ(after, before);
}

TEST_F(RecordFillTest, CancellingTheChooserChangesNothing) {
  answerWith(Json{{"vendor", "Acme"}});
  const Json before = page().draft();
  // An empty answer in the queue stands for a chooser closed without a file.
  _platform.queue(std::nullopt);
  click("record-fill");
  EXPECT_FALSE(page().reading());
  // Queued work gets its chance to run first, so a reading started by mistake would show up in
  // readPaths.
  _loop.runUntilIdle();
  EXPECT_TRUE(readPaths.empty());
  EXPECT_EQ(page().draft(), before);
  EXPECT_FALSE(page().dirty());
  EXPECT_EQ(shell().message(), "");
}

TEST_F(RecordFillTest, WhileReadingTheButtonWaitsAndAFailureLeavesTheFormAsItWas) {
  // From here a reading does not finish by itself: its callback is put in held, and the test calls
  // it when it wants the answer to come.
  holdReadings();
  const Json before = page().draft();
  fillWith(_documents.png("invoice.png"));
  ASSERT_EQ(held.size(), 1u);
  // Taken after the first chooser was shown, so an increase can only come from a second fill.
  const std::size_t asked = _platform.asked.size();
  EXPECT_TRUE(page().reading());
  EXPECT_EQ(fillButton()->text().toStdString(), "Reading…");
  EXPECT_FALSE(fillButton()->isEnabled());
  // Calling the method directly goes around the disabled button, so this checks the guard in the
  // page itself.
  page().fillFromDocument();
  EXPECT_EQ(_platform.asked.size(), asked) << "a second fill does not start";

  // The held callback gets an error in place of an answer. Its text is shown after a fixed
  // beginning, and the reading state must end just as it does on success.
  held.front()(tl::unexpected(std::string("the model took too long")));
  EXPECT_FALSE(page().reading());
  EXPECT_TRUE(fillButton()->isEnabled());
  EXPECT_EQ(fillButton()->text().toStdString(), "Fill from document");
  EXPECT_EQ(shell().message(), "Could not read the document: the model took too long");
  EXPECT_EQ(page().draft(), before);
  EXPECT_FALSE(page().dirty());
  // A failure is gone after 4000 ms, half the time that a successful fill stays on show.
  _loop.runFor(4000ms);
  EXPECT_EQ(shell().message(), "") << "a failure shows for the usual time";
}

TEST_F(RecordFillTest, ClosingThePageStopsTheReading) {
  holdReadings();
  fillWith(_documents.png("invoice.png"));
  ASSERT_EQ(held.size(), 1u);
  // Choosing the entity in the shell leaves the record page while its reading is still held. The
  // count of one shows that the reading is stopped, and not stopped twice.
  shell().select("invoice");
  settle();
  EXPECT_EQ(stops, 1);
}

// Through fake_kavrik and the loopback Ollama, as the application reads.
class RecordFillThroughAgentTest : public RecordFillTest {
 protected:
  // The child processes are counted before a reading can start one, so that nothingLeft() has a
  // true starting point. The reader is put in after the base set-up, in place of the scripted
  // answers the other tests use.
  void SetUp() override {
    RecordFillTest::SetUp();
    _children = testing::childProcesses();
    _documents.saveSettings();
    readDocument = _documents.reader();
  }
  // True when no reading folder remains and the number of child processes is back at its start.
  // Both may lag behind the page, so callers poll it through waitFor() instead of asking once.
  bool nothingLeft() {
    return testing::readFolders(_documents.temporaryRoot()) == 0 &&
           testing::childProcesses() == _children;
  }
  int _children = 0;
};

TEST_F(RecordFillThroughAgentTest, AReadingFillsTheForm) {
  _documents.script(std::string(testing::kReadingStart) +
                    testing::answerSteps(R"({"vendor": "Acme", "reference": "R-9"})"));
  _platform.queue(_documents.png("invoice.png"));
  click("record-fill");
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return !page().reading(); }));
  EXPECT_EQ(page().draft()["vendor"], "Acme");
  // Searching backwards from position 0 makes this a test of the beginning only; the sentence
  // about where the document is kept may follow.
  EXPECT_EQ(shell().message().rfind("Filled 2 fields from invoice.png.", 0), 0u)
      << shell().message();
  EXPECT_TRUE(testing::waitFor(_loop, [&] { return nothingLeft(); }));
}

TEST_F(RecordFillThroughAgentTest, AFailedReadingLeavesNothing) {
  // The script's last line makes the agent fail with "boom", which comes out at the end of the
  // message.
  _documents.script(std::string(testing::kReadingStart) + "! boom\n");
  _platform.queue(_documents.pdf("one.pdf", 1));
  click("record-fill");
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return !page().reading(); }));
  EXPECT_EQ(shell().message(), "Could not read the document: kavrik could not read it: boom");
  EXPECT_TRUE(testing::waitFor(_loop, [&] { return nothingLeft(); }));
}

TEST_F(RecordFillThroughAgentTest, APageClosedWhileTheAgentReadsLeavesNothing) {
  // The agent never answers the prompt.
  _documents.script(testing::kReadingStart);
  _platform.queue(_documents.png("invoice.png"));
  click("record-fill");
  // Wait until the reading has its folder and its process. Without this the page could close
  // before anything had started, and finding nothing left would prove nothing.
  ASSERT_TRUE(testing::waitFor(_loop, [&] {
    return testing::readFolders(_documents.temporaryRoot()) == 1 &&
           testing::childProcesses() > _children;
  }));
  shell().select("invoice");
  settle();
  EXPECT_TRUE(testing::waitFor(_loop, [&] { return nothingLeft(); }));
  // A page that is gone must not report its stopped reading as a failure.
  EXPECT_EQ(shell().message(), "");
}

}  // namespace
}  // namespace corvanta
