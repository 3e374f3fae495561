#pragma once
// The screen side of the automations' conversation with the person: their
// questions ("ask" messages) and notices. FollowsProcess lets a screen
// follow the running automation process; AutomationInbox is the block at
// the top of the home page (the process's note and problems, e-mails not
// sent, questions and notices); AsksRail is the column beside an entity's
// list with the questions and notices about its records; AskActions are
// the answer controls of one question, with the answer dialog. Every
// screen reads the engine when drawn and redraws on each notification of
// the store; every write goes through the messaging or the process's
// respond, followed by AppStore::changed.
//
// Element keys: "automation-inbox", "inbox-unread", "inbox-mark-all",
// "unsent <message id>", "ask <message id>", "notice <message id>",
// "dismiss <message id>", "open <message id>", "asks-rail", "rail ask <message
// id>", "rail notice <message id>", "refuse", "approve", "answer-open",
// "choose <option>", "answer-dialog", "answer <field name>",
// "answer-problem", "answer-cancel", "answer-send".
//
// Threading: the GUI thread. The store must outlive the screens.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/process_view.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/model.h"
#include "corvanta_core/store/app_store.h"

class QVBoxLayout;
class QPushButton;
class QScrollArea;

namespace corvanta {

struct AutomationUiOptions {
  // Which automation process runs; null: the store's own.
  std::shared_ptr<ProcessSource> process;
  // The zone times are shown in; may be null (the system zone). Must
  // outlive the screens.
  const LocalTimeZone* zone = nullptr;
  // Shows a short text at the bottom of the window; empty: not shown.
  std::function<void(const std::string& text)> message;
};

// The short local time text: "09:05" today, "3 Mar 09:05" this year,
// "3 Mar 2025 09:05" another year; English month names whatever the
// locale.
std::string whenText(base::WallTime time, base::WallTime now,
                     const LocalTimeZone& zone = LocalTimeZone::system());
// The same of a message's UTC ISO-8601 time; a text that is no time stamp
// unchanged.
std::string whenText(std::string_view stamp, base::WallTime now,
                     const LocalTimeZone& zone = LocalTimeZone::system());
// The record's title; "<Label> #<id>" when the record is gone, "<Name>
// #<id>" when the entity is.
std::string recordTitle(AppStore& store, const std::string& entity, std::int64_t id);
// "Automation" for none, else the title case of the part after the last
// ".".
std::string automationName(const std::optional<std::string>& rest);
// Whether a run parked there waits for the person: an approval, or a wait
// for an event.
bool waitsForAnswer(const ParkedWait& parked);
// Who a message is from: "<address>, by email" for mail that came in, an
// automation's name, else the messaging's display name of the sender.
std::string senderText(AppStore& store, const Message& message);

// What a question asks for: the field whose options are the answers, and
// the fields the answer fills in.
struct AnswerForm {
  std::optional<Field> choose;
  std::vector<Field> expects;
};
AnswerForm answerForm(AppStore& store, const Message& question);
// The same when the question's subject entity is known (none: not about a
// record that still exists).
AnswerForm answerForm(const AppModel& model, const std::optional<std::string>& entity,
                      const Message& question);

// Follows the store's automation process for a screen: calls `follow` with
// each process it has not followed before (the screen subscribes to its run
// lists there) and then `redraw`, at once and on every notification of the
// store, until it goes.
class FollowsProcess {
 public:
  FollowsProcess(AppStore& store, std::shared_ptr<ProcessSource> source,
                 std::function<void(ProcessView&)> follow, std::function<void()> redraw);
  ~FollowsProcess();
  FollowsProcess(const FollowsProcess&) = delete;
  FollowsProcess& operator=(const FollowsProcess&) = delete;

  // The process last followed; it stays while the store runs none.
  ProcessView* followed() const { return _followed; }
  void check();

 private:
  AppStore& _store;
  std::shared_ptr<ProcessSource> _source;
  std::function<void(ProcessView&)> _follow;
  std::function<void()> _redraw;
  ProcessView* _followed = nullptr;
  AppStore::ListenerId _listener = 0;
};

// The answer controls of one question: "Refuse", then a button per option
// of the choose field, "Answer…" for the dialog, or "Approve". Disabled
// while an answer is on its way and while no process runs.
class AskActions final : public QWidget {
 public:
  AskActions(AppStore& store, Message question, AutomationUiOptions options,
             QWidget* parent = nullptr);
  // With the answer form already worked out.
  AskActions(AppStore& store, Message question, const AnswerForm& form, AutomationUiOptions options,
             QWidget* parent = nullptr);

  bool busy() const { return _busy; }
  // Sends the answer and shows a refusal or failure at the bottom of the
  // window; does nothing while busy.
  void go(bool approved, base::Json values = base::Json::object());
  // Opens the answer dialog over the expected fields; its problems show
  // inside it.
  void fill(const std::vector<Field>& fields);

 private:
  bool isEnabledAnswer() const;
  void enable();

  AppStore& _store;
  Message _question;
  AutomationUiOptions _options;
  bool _busy = false;
  std::vector<QPushButton*> _buttons;
};

// The inbox block of the home page; takes no room when there is nothing to
// show.
class AutomationInbox final : public QWidget {
 public:
  AutomationInbox(AppStore& store, std::function<void(const std::string&, std::int64_t)> open,
                  AutomationUiOptions options = {}, QWidget* parent = nullptr);
  ~AutomationInbox() override;

  // Reads what the inbox shows and draws it anew when that changed.
  void redraw();

 private:
  struct Shown;
  void openItem(const InboxItem& item);
  void draw(const Shown& shown);
  QWidget* askCard(const InboxItem& item, const std::string& title, QWidget* parent);
  QWidget* noticeRow(const InboxItem& item, QWidget* parent);

  AppStore& _store;
  std::function<void(const std::string&, std::int64_t)> _open;
  AutomationUiOptions _options;
  AppStore::ListenerId _listener = 0;
  QWidget* _content = nullptr;
  // What was drawn last.
  std::unique_ptr<Shown> _shown;
};

// The 300-wide column of questions and notices about the records of one
// entity, beside its list.
class AsksRail final : public QWidget {
 public:
  static constexpr int kWidth = 300;
  static constexpr std::size_t kMaxNotices = 6;

  AsksRail(AppStore& store, std::string entity, std::function<void(std::int64_t)> open,
           AutomationUiOptions options = {}, QWidget* parent = nullptr);
  ~AsksRail() override;

  // Whether the rail has anything to show for the entity.
  static bool has(AppStore& store, const std::string& entity);
  // The entity's items among the newest inbox items, in inbox order.
  static std::vector<InboxItem> items(AppStore& store, const std::string& entity);
  void redraw();

 private:
  void openItem(const InboxItem& item);
  QWidget* askBox(const InboxItem& item, QWidget* parent);
  QWidget* noticeRow(const InboxItem& item, QWidget* parent);

  AppStore& _store;
  std::string _entity;
  std::function<void(std::int64_t)> _open;
  AutomationUiOptions _options;
  AppStore::ListenerId _listener = 0;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
};

// The home page's inbox slot and the list page's rail slot filled. Without
// a message sink in `ui`, short texts go to the message area of the shell
// above the screen.
HomePageOptions withAutomationInbox(HomePageOptions options = {}, AutomationUiOptions ui = {});
ListPageOptions withAsksRail(ListPageOptions options = {}, AutomationUiOptions ui = {});

}  // namespace corvanta
