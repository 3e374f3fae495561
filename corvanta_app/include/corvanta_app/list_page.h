#pragma once
// ListPage: the records of one entity, all of them or through one of its
// saved views, as a table or, for an entity with states, as a board. The
// header (title, row count, search, the table/board switch and "New
// <entity>") is built once; the store's notifications, each keystroke in
// the search and each sort rebuild only the body, so the search field
// keeps its focus and text. Keystrokes that arrive while the body waits to
// be read again are taken together. The body is read off the GUI thread
// (the store's reader): the page keeps showing what it has, with a quiet
// "searching…" beside the count, and takes the answer when it comes; a
// newer keystroke, sort or store change replaces the read. The table is a
// model that reads the records a window at a time as it scrolls (never a
// widget per cell), its count, group headings and money totals each from
// their own query, all off the GUI thread.
//
// Beside the body, from 820 pixels wide, the page shows the asks rail when
// ListPageOptions::rail says the entity has open asks or notices; without
// hooks the slot stays empty.
//
// Element keys: "list-page", "list-title", "list-count", "list-search",
// "list-switch-table", "list-switch-board", "list-new", "list-filter",
// "list-empty", "list-table" (list_table.h), "list-board" (list_board.h),
// "list-rail", "list-searching".
//
// A search's first records show before its count (which may pass over
// every record): the count reads "counting…" until it comes, and the lines
// past the first window and the totals line follow it.
//
// Threading: the GUI thread. The store and the actions must outlive the
// page; the page listens to the store only while it is shown.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_app/shell.h"
#include "corvanta_core/records/row_data.h"
#include "corvanta_core/store/app_store.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

namespace corvanta {

namespace detail {
class ListBoard;
class ListTable;
class ReadSlot;
struct ListBody;
}  // namespace detail

// Opens a record by id, or a new record with none.
using OpenRecord = std::function<void(std::optional<std::int64_t>)>;

// The slot for the automation asks beside a list. Both empty: no rail.
struct AsksRailHooks {
  // Whether open asks or notices concern records of the entity.
  std::function<bool(AppStore&, const std::string& entity)> has;
  // The rail for the entity (owned by `parent`), given the page's open
  // action.
  std::function<QWidget*(AppStore&, const std::string& entity, OpenRecord open, QWidget* parent)>
      build;
};

struct ListPageOptions {
  AsksRailHooks rail;
};

class ListPage final : public QWidget {
 public:
  // An entity or view the model does not hold shows an empty page (a
  // missing view counts as no view).
  ListPage(AppStore& store, std::string entity, std::optional<std::string> view, OpenRecord open,
           ListPageOptions options = {}, QWidget* parent = nullptr);
  ~ListPage() override;

  // The number of records listed, as last read.
  std::int64_t recordCount() const { return _listed; }
  // Records the table or the board read since the body was last built.
  std::int64_t recordsRead() const;
  // How many times the body was read and built (its answer taken).
  int bodyBuilds() const { return _bodyBuilds; }
  // Whether the board shows rather than the table.
  bool boardShown() const { return _boardShown; }
  // The sort chosen by clicking headings, if any.
  const std::optional<Sort>& sortChoice() const { return _sort; }
  // Columns of the table as last built (0 when the table does not show).
  int tableColumns() const { return _columns; }
  bool railShown() const { return _railShown; }

  // Sorts by the field as a click on its heading does: ascending, or
  // reversed when it is the sorted one.
  void sortBy(const std::string& field);
  // Chooses the board (true) or the table, as the switch does.
  void chooseBoard(bool board);
  // Rebuilds the body now.
  void rebuild();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildHeader();
  void updateHeader();
  void onStore();
  // Makes the line of the record opened from the table current again.
  void returnToOpened();
  // Asks for the body off the GUI thread; the page shows what it has
  // meanwhile, with "searching…" beside the count.
  void askBody();
  // Shows the body read for the search text `typed`, and keeps it; a
  // `fresh` one (a new search or sort) from its first line.
  void showBody(detail::ListBody body, const std::string& typed, bool fresh);
  // Shows the body as the page's shape (width, rail) has it now; the table
  // from its first line when `top`, else where it stands.
  void layOut(const detail::ListBody& body, bool top);
  void showContent(QWidget* content);
  void showTable(const detail::ListBody& body, bool top);
  // Reads the table's order and its totals of the fields ahead of need.
  void readAhead(const detail::ListBody& body, std::vector<std::string> totalled);
  // Reads the count of a body shown without it, then what readAhead reads.
  void askCount(std::vector<std::string> totalled);
  // The shape for the page's width, with whether the rail has asks.
  void reshape();
  void showRail(bool shown);
  // The layout facts that depend on the width: column count, rail, narrow
  // "New" button.
  struct Shape {
    int columns = 0;
    bool rail = false;
    bool narrow = false;
    bool operator==(const Shape&) const = default;
  };
  Shape shapeFor(int width, bool asks) const;

  AppStore& _store;
  std::string _entityName;
  std::optional<std::string> _viewName;
  OpenRecord _open;
  ListPageOptions _options;
  // The body, the table's windows and its totals, each read off the GUI
  // thread in a slot of its own: a newer read replaces the one before.
  detail::ReadSlot* _bodyReads;
  detail::ReadSlot* _windowReads;
  detail::ReadSlot* _totalReads;
  // What a list shown a window at a time reads ahead once it shows (its
  // order, its totals), in the reader's background: it yields to every read
  // of the page, so a window anywhere in the list soon costs what the first
  // one costs.
  detail::ReadSlot* _aheadReads;
  // The count of a search shown before it was counted, read once its first
  // records show; the header says "counting…" meanwhile.
  detail::ReadSlot* _countReads;
  std::optional<AppStore::ListenerId> _listener;
  // The store's content the body was last built for.
  std::optional<AppStore::ContentStamp> _builtAt;
  // Whether the rail's hook reported asks at the last build.
  bool _asks = false;

  // The body last read and the search text it was read for.
  std::unique_ptr<detail::ListBody> _shownBody;
  std::string _typed;
  std::optional<bool> _boardChoice;
  std::optional<Sort> _sort;
  std::int64_t _listed = 0;
  int _bodyBuilds = 0;
  bool _boardShown = false;
  // Shown again after a record opened from the table: the rows next shown
  // return to its line.
  bool _returning = false;
  bool _railShown = false;
  int _columns = 0;
  Shape _shape;

  QVBoxLayout* _column = nullptr;
  QWidget* _header = nullptr;
  QLabel* _title = nullptr;
  QLabel* _count = nullptr;
  QLabel* _searching = nullptr;
  QLineEdit* _search = nullptr;
  // Runs the search once the keystrokes waiting have arrived.
  QTimer* _searchPending = nullptr;
  QPushButton* _toTable = nullptr;
  QPushButton* _toBoard = nullptr;
  QPushButton* _new = nullptr;
  QLabel* _filter = nullptr;
  QWidget* _rule = nullptr;
  QHBoxLayout* _bodyRow = nullptr;
  // The body's content (message, table or board) and the rail with its
  // divider; the table is kept and refilled while it stays shown.
  QWidget* _content = nullptr;
  QWidget* _rail = nullptr;
  detail::ListTable* _table = nullptr;
  detail::ListBoard* _board = nullptr;
};

// The list page builder for the shell's pages.
ShellPages withListPage(ShellPages pages, ListPageOptions options = {});

}  // namespace corvanta
