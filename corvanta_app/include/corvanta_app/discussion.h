#pragma once
// RecordDiscussion: the "Discussion" block at the foot of a record page. One
// time line merges the record's message thread (people's notes, the
// automations' notices and questions, e-mails that went out or came in)
// with the automation runs about the record, oldest first. Open questions
// carry their answer controls until their run stops waiting; answers show
// under their question; e-mailed messages show their delivery line. A
// note row posts the person's notes to the thread. While shown, the block
// marks the thread's messages read for the person.
//
// The block reads the thread, the person's open questions, the senders'
// names and the thread's e-mail copies after a notification of the store
// (once, whatever the number of drawings until the next), and takes each
// new run list of the record as it comes; the first update of a turn of the loop is drawn at once,
// the others of that turn once, together, on the next turn. Each drawing builds only the lines
// whose look (all they show) changed and keeps the others, so the block holds the lines it shows
// and no more. The note row stays across drawings, so what the person is typing is kept.
//
// Element keys: "record-discussion", "discussion-empty", "note-field",
// "note-post", "message <id>" (with "message-sender", "message-when",
// "message-body", "message-answer", "no-longer-waiting", the OutStatus and
// AskActions keys inside), "run <id>" (with "run-name", "run-state",
// "run-started").
//
// Threading: the GUI thread. The store must outlive the block.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/process_view.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/store/app_store.h"
#include "stenza/broadcast.h"

class QLabel;
class QPlainTextEdit;
class QShowEvent;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

// One line of the time line: a message or a run, at its time.
struct DiscussionEntry {
  base::WallTime at;
  std::optional<Message> message;
  std::optional<RunSummary> run;
};

// What one drawing of the discussion shows.
struct DiscussionShown {
  // The entries, oldest first; at equal times messages (in clock order)
  // come before runs.
  std::vector<DiscussionEntry> entries;
  // The latest answer to each question, by the question's id.
  std::map<std::string, Message> answers;
  // The ids of the questions still waiting for the person.
  std::set<std::string> open;
};

// The discussion of the thread's messages (in clock order) with the
// person's undone questions (any record's) and the record's runs (none
// before the first list arrived). `automationOf` names the automation a
// workflow serves; null when no automation process runs, and then no run
// shows. Runs of workflows that are no automation are left out.
DiscussionShown discussionOf(
    const std::vector<Message>& thread, const std::vector<InboxItem>& undoneAsks, const Runs* runs,
    const std::function<std::optional<std::string>(const std::string&)>& automationOf);

// The time a message was written: its UTC ISO-8601 stamp to the
// microsecond; the epoch for a text that is no stamp.
base::WallTime messageTime(std::string_view stamp);

// The state text of a run line ("Done 09:05", "Could not finish: <reason>",
// "Stopped", "Waiting for an answer", "Waiting until <when>", "Waiting",
// "Running").
std::string runStateText(const RunSummary& run, const std::optional<std::string>& reason,
                         base::WallTime now, const LocalTimeZone& zone);

class RecordDiscussion final : public QWidget {
 public:
  // The record must be stored and of an entity that is not a line entity.
  RecordDiscussion(AppStore& store, std::string entity, std::int64_t record,
                   AutomationUiOptions options = {}, QWidget* parent = nullptr);
  ~RecordDiscussion() override;

  // Shows another record: its runs are followed and its thread read anew.
  void setRecord(std::string entity, std::int64_t record);
  // Reads the thread and the runs and draws the time line anew: at once
  // when nothing was drawn in this turn of the loop, else once for all of
  // the turn's updates on the next turn.
  void redraw();
  // How many times the time line was drawn.
  std::uint64_t drawings() const { return _drawings; }
  // Posts the note's text, trimmed, as the person's note; nothing when it
  // is blank. A failure (a busy database) shows as the options' message
  // and keeps the text.
  void post();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow(ProcessView& process);
  // Reads the thread and the open questions.
  void read();
  // Draws the time line (reading first when asked): at once for the first
  // update of a turn of the loop, once on the next turn for the others.
  void drawSoon();
  void readLater();
  void markRead();
  void askWhyFailed(const Runs& runs);
  void enablePost();
  // Draws the time line from the thread last read and the runs last given.
  void draw();
  // A drawn line: its key, the look it was drawn with, its widget.
  struct DrawnEntry {
    std::string key;
    std::string look;
    QWidget* widget = nullptr;
  };
  // The line drawn before under the key when its look is the same, else
  // one built anew.
  DrawnEntry reuseOr(const std::string& key, const std::string& look,
                     const std::function<QWidget*()>& build);
  void placeInOrder(const std::vector<QWidget*>& order);
  // Shows the lines new in the list.
  void showFresh(const std::vector<QWidget*>& fresh);
  // What a line shows of a message beyond the message itself, read with
  // the thread.
  struct MessageFacts {
    // The sender's name as the person reads it.
    std::string sender;
    // The e-mail copy, when the message has one.
    std::optional<OutboxItem> out;
  };
  // The facts read for the message (read now for one the thread lacks).
  const MessageFacts& factsOf(const Message& message);
  std::string messageLook(const Message& message, const Message* answer, bool open,
                          bool answerable);
  QWidget* messageEntry(const Message& message, const Message* answer, bool open, QWidget* parent);
  // What a run line shows, and all of it as one text to compare.
  struct RunLine;
  RunLine runLine(const RunSummary& run, ProcessView& process);
  QWidget* runEntry(const RunSummary& run, const RunLine& line);

  AppStore& _store;
  std::string _entity;
  std::int64_t _record;
  AutomationUiOptions _options;
  // The record's runs, none before the first list.
  std::optional<Runs> _runs;
  stenza::Subscription _watch;
  // Why each failed run failed, once the process has said.
  std::map<std::string, std::optional<std::string>> _reasons;
  std::size_t _seen = 0;
  bool _readPending = false;
  bool _drawnThisTurn = false;
  bool _drawPending = false;
  bool _readWanted = false;
  std::uint64_t _drawings = 0;
  // The thread and the open questions as last read.
  std::vector<Message> _thread;
  std::vector<InboxItem> _asks;
  // Of each message of _thread, by id.
  std::unordered_map<std::string, MessageFacts> _facts;

  QWidget* _entries = nullptr;
  QVBoxLayout* _lines = nullptr;
  QLabel* _empty = nullptr;
  // The lines drawn, by key, and their order in the block.
  std::map<std::string, DrawnEntry> _drawn;
  std::vector<QWidget*> _order;
  QPlainTextEdit* _note = nullptr;
  QPushButton* _post = nullptr;
  // Last, so that it goes first: no notification reaches a half-gone block.
  std::unique_ptr<FollowsProcess> _follows;
};

}  // namespace corvanta
