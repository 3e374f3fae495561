#pragma once
// HomePage: the dashboard of an open application. Under the title "Home",
// in one scrolling column: the automation inbox (a slot filled through
// HomePageOptions::inbox, empty without it), then a flowing arrangement of
// cards: one per summary of the model (a figure, a table of groups or a
// chart, charts.h) and one per saved view marked for Home (its first six
// records). Without either the page says that nothing is on Home yet.
//
// A card whose summary or view cannot be computed shows "Cannot be shown: "
// and the failure; the other cards still show. Every store notification
// that moved the application's data or model recomputes the cards; the
// inbox widget is built once and keeps itself current.
//
// The cards' figures, groups and lines grow with the data, so they are read
// off the GUI thread, all in one read through the store's reader (a newer
// recompute replaces the older read). Until the answer comes the page
// shows the cards it showed before; at the first computation, the cards'
// frames with their titles and a quiet "…" ("card-waiting").
//
// Element keys: "home-page", "home-empty", "home-inbox", "home-cards",
// "summary <name>" (a card, with "card-title", "card-subtitle",
// "card-open", "card-failure", "card-none", "summary-figure",
// "group-table"), "summary-toggle <name>", "view-card <entity>/<view>"
// (with "view-line <id>", "view-all", "view-none").
//
// Threading: the GUI thread. The store and the actions must outlive the
// page; the page listens to the store only while it is shown.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "corvanta_app/shell.h"
#include "corvanta_core/records/summary_result.h"
#include "corvanta_core/store/app_store.h"

class QScrollArea;
class QVBoxLayout;

namespace corvanta {
namespace detail {
class ReadSlot;
struct HomeAsk;
struct HomeAnswer;
struct SummaryAnswer;
struct ViewAnswer;
struct ViewOf;
}  // namespace detail

// Opens an entity's record by id.
using OpenEntityRecord = std::function<void(const std::string& entity, std::int64_t id)>;

struct HomePageOptions {
  // The automation inbox at the top of the page (owned by `parent`), given
  // the page's open-record action; empty: no inbox.
  std::function<QWidget*(AppStore&, OpenEntityRecord open, QWidget* parent)> inbox;
};

// The subtitle of a summary card: "Sum of total · invoices · by month of
// date · where status = 'paid'".
std::string describe(const SummaryResult& result);

class HomePage final : public QWidget {
 public:
  // `select` shows a section (an entity, or entity/view); `open` a record.
  HomePage(AppStore& store, std::function<void(const std::string&)> select, OpenEntityRecord open,
           HomePageOptions options = {}, QWidget* parent = nullptr);
  ~HomePage() override;

  // Switches a summary between its chart and its table, as its toggle does
  // (at once: the figures shown stay).
  void toggle(const std::string& summary);
  // Recomputes every card: asks for their data, shown when it comes.
  void rebuild();
  // How many times the cards were computed.
  int builds() const { return _builds; }
  // How many answers the cards were laid out from.
  int answers() const { return _answers; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onStore();
  // Lays out the cards shown, with their data (none yet: waiting).
  void layOut();
  // Puts `cards` in place of the cards shown.
  void showCards(QWidget* cards);
  // `answer` null: the card waits for its data.
  QWidget* summaryCard(const Summary& summary, const detail::SummaryAnswer* answer,
                       const std::optional<std::string>& currency, QWidget* parent);
  QWidget* viewCard(const detail::ViewOf& asked, const detail::ViewAnswer* answer, QWidget* parent);
  void fitCards();

  AppStore& _store;
  std::function<void(const std::string&)> _select;
  OpenEntityRecord _open;
  HomePageOptions _options;
  std::optional<AppStore::ListenerId> _listener;
  // The store's content the cards were last computed for.
  std::optional<AppStore::ContentStamp> _builtAt;
  std::set<std::string> _tables;
  int _builds = 0;
  int _answers = 0;
  detail::ReadSlot* _reads = nullptr;
  // The cards shown, and their data once it came (null before).
  std::shared_ptr<const detail::HomeAsk> _shownAsk;
  std::unique_ptr<detail::HomeAnswer> _shown;

  QVBoxLayout* _column = nullptr;
  QWidget* _cards = nullptr;
};

// The home page builder for the shell's pages.
ShellPages withHomePage(ShellPages pages, HomePageOptions options = {});

}  // namespace corvanta
