#pragma once
// Records: access to the records of one open application's entity tables,
// under its current model. This side reads: one record with the rows of its
// line entities, lists (filtered by a view, searched, sorted, limited) with
// the titles of single-valued links and the ids of many-valued links,
// counts, ids by condition and by `_uid`, list columns, navigation, pickers,
// summaries and groups; it also stores chosen files in the application
// folder and names records by their titles.
//
// Every read starts with the engine's refresh, so a model stored by another
// process is seen at once; a list is one statement, plus one per
// many-valued link for the whole list. Identifiers enter SQL quoted, values
// as bound parameters (record ids and limits are written as integers).
// Compiled formula columns are kept while the engine's model stays the same.
//
// Pointers and references into the model (Entity, Field, SavedView) that
// these calls return stay valid until the engine's model is next replaced;
// arguments that point into the model are copied before the refresh, and
// ListOptions holds its view by value.
//
// Failures: RecordError for a name that is no entity (`no entity "<name>"`),
// FormulaError for a filter that no longer compiles, base::SqliteError from
// the database; nothing is retried.
//
// Threading: use from the thread of its engine (the GUI thread for the
// store's, a reader's own thread for its reads); opens no transaction of its own,
// so it sees the caller's open transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/list_aggregates.h"
#include "corvanta_core/records/record_error.h"
#include "corvanta_core/records/row_data.h"
#include "corvanta_core/records/summary_result.h"
#include "corvanta_core/records/values.h"

namespace base {
class Statement;
}

namespace corvanta {

namespace detail {
struct ListFilter;
struct ListStart;
struct ListPlan;
class RecordInserter;
}  // namespace detail

// One record as a picker or the global search offers it: its title, and a
// second value that tells records of one title apart (see
// Records::detailOf).
struct FoundRecord {
  std::int64_t id = 0;
  std::string title;
  std::string detail;
  bool operator==(const FoundRecord&) const = default;
};

struct RecordsOptions {
  // Who writes through this object: "human", or the automation's actor text.
  std::string actor = "human";
  // Whether automations act on the record events this object writes.
  bool fires = true;
  // The person's time zone for dates shown and files stored; may be null
  // (the system zone). Must outlive the Records.
  const LocalTimeZone* zone = nullptr;
  // The depth of the record events this object writes (see RecordEvent):
  // an automation's run writes one more than the event that started it.
  std::int64_t depth = 0;
  // The chain of the record events this object writes (see RecordEvent):
  // empty for none.
  std::string chain;
  // A list's window that starts within this many records of the list's
  // first, or ends within this many of its last, is read by offset in the
  // list's order (turned around at the end); one further in is read by id
  // from the list's order, read once for the same list and data.
  std::int64_t windowReach = 1000;
};

// What a record page shows of its unsaved draft: the record as a save would
// leave it, and the transitions whose guards the draft blocks.
struct DraftTrial {
  // As Records::preview answers; nothing when not asked for.
  std::optional<RowData> row;
  // As Records::blockedTransitions answers; empty when not asked for.
  std::map<std::string, std::string> blocked;
};

class Records {
 public:
  // `app` must outlive this object.
  explicit Records(CorvantaApp& app, RecordsOptions options = {});
  ~Records();
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  const std::string& actor() const { return _actor; }
  bool fires() const { return _fires; }
  std::int64_t depth() const { return _depth; }
  const std::string& chain() const { return _chain; }
  const LocalTimeZone& zone() const { return _zone; }
  CorvantaApp& app() { return _app; }

  // The engine's current model, reloaded first when a newer one is stored.
  const AppModel& model();
  // The entity of that name in model(); throws RecordError otherwise.
  const Entity& entity(std::string_view name);

  // The record with the rows of its line entities; nothing when no record
  // has the id.
  std::optional<RowData> get(std::string_view entity, std::int64_t id);
  std::vector<RowData> list(std::string_view entity, const ListOptions& options = {});
  // Every record of the entity, in id order, handed over one at a time, so
  // that a pass over all of them (an import matching its rows) holds one
  // record whatever their number. The values are those list gives, but for
  // many-valued links, which are left empty.
  void eachRecord(std::string_view entity, const std::function<void(const RowData&)>& take);
  // The same for a page: at most `limit` records whose ids come after
  // `afterId`, in id order; answers the last id handed over, or nothing
  // when no record is left. A pass resumed page by page sees each record
  // once, as long as no record is added or removed between the pages.
  std::optional<std::int64_t> eachRecord(std::string_view entity, std::int64_t afterId,
                                         std::size_t limit,
                                         const std::function<void(const RowData&)>& take);
  // The same page with only the values of `fields` (by name, as list
  // gives them; a formula's computed) besides the id: what a pass over
  // every record that needs a few of their values reads, without the rest
  // of each row or the titles of its links. A name list gives no value
  // under reads as null.
  std::optional<std::int64_t> eachRecord(std::string_view entity,
                                         const std::vector<std::string>& fields,
                                         std::int64_t afterId, std::size_t limit,
                                         const std::function<void(const RowData&)>& take);
  // What a list shown a window at a time reads besides its windows: its
  // count, totals, groups and order read ahead.
  ListAggregates& lists() { return *_lists; }
  // Records under the view's filter (every record without a view or filter).
  std::int64_t count(const Entity& entity, const SavedView* view = nullptr);
  // Ids of the records that satisfy the condition tree (all for null),
  // ascending.
  std::vector<std::int64_t> idsWhere(std::string_view entity, const base::Json& condition);
  std::optional<std::string> uidOf(std::string_view entity, std::int64_t id);
  std::optional<std::int64_t> idOfUid(std::string_view entity, std::string_view uid);
  // Up to 50 (id, title) pairs of the records that the search finds.
  std::vector<std::pair<std::int64_t, std::string>> pick(std::string_view entity,
                                                         std::string_view search);
  // The same records as pick, each with its title and detail.
  std::vector<FoundRecord> pickFound(std::string_view entity, std::string_view search);
  // The value shown beside a record's title where each record is one line
  // (a picker, the global search), so that records of one title can be told
  // apart: its auto-number field's value, else its first unique field's,
  // else the first listed column's, none of them the title field; "#<id>"
  // when the entity has no such field or the record holds no value there.
  std::string detailOf(const Entity& entity, const RowData& row);

  // The columns a list shows, at most `max`.
  std::vector<const Field*> listColumns(const Entity& entity, std::size_t max = 6,
                                        const SavedView* view = nullptr) const;
  // The sort the view's or the entity's list asks for, if any.
  std::optional<Sort> listSort(const Entity& entity, const SavedView* view) const;
  // Documents, then masters, then logs, each in model order.
  std::vector<const Entity*> navigation();
  // Every link field of a non-line entity that points to the entity.
  std::vector<std::pair<const Entity*, const Field*>> relatedLists(const Entity& entity);

  // The record's title: its title field's value shown, else "#<id>".
  std::string titleOf(const Entity& entity, const base::Json& values);
  // The title of the record with the id, as titleOf shows it, read without
  // the rest of the record; nothing when no record has the id.
  std::optional<std::string> titleOfId(std::string_view entity, std::int64_t id);

  // Copies the chosen file into the application folder and answers its
  // stored path. Throws RecordError: `no file "<path>"`, "<label> takes an
  // image (...)", "<name> is over 100 MB"; a failed copy throws
  // std::filesystem::filesystem_error and leaves no file behind.
  std::string storeFile(const Field& field, const std::string& path);
  // The full path of a stored file inside the application folder; nothing
  // when the value is no stored-file path or would lead outside the folder.
  std::optional<std::string> filePath(const base::Json& value) const;

  // The summary of the current model computed, its groups ordered, missing
  // periods filled in (count and sum) and labelled. Throws FormulaError when
  // its measure, filter or entity no longer works.
  SummaryResult summarize(const Summary& summary);

  // Saves one record (new without `id`) with its many-links and the rows of
  // the line entities named in `lines` (line entity name to a list of row
  // objects; a row with an integer "id" is updated, others are added; rows of
  // that line entity not given are deleted), checks rules, and records the
  // "created"/"updated"/"entered_state" events. All or nothing: its own
  // write transaction, or a savepoint inside the caller's that is rolled back
  // on any failure. Answers the id. Throws RecordError for every refusal
  // (values, required fields, unique and reference refusals, rules, a record
  // gone); a busy database or a failing read passes on as base::SqliteError.
  std::int64_t save(std::string_view entity, const base::Json& values,
                    std::optional<std::int64_t> id = std::nullopt,
                    const base::Json& lines = base::Json::object());
  // save() as one of the many rows of an import, under the caller's
  // savepoint instead of one of its own (inside the caller's transaction): a
  // refusal can leave part of the record written, which the caller takes
  // back with its savepoint. A save that writes one row and no many-links of
  // an entity without rules is refused before it writes or by its one
  // statement, and then leaves nothing.
  std::int64_t saveWithin(std::string_view entity, const base::Json& values,
                          std::optional<std::int64_t> id);
  // The number a new record's auto-number field gets: one past the table's
  // highest.
  std::int64_t nextNumber(const Entity& entity, const Field& field);
  // The record as it would read after saving the values without checks
  // (refused values left out); nothing when even that write fails. Leaves
  // no trace in the database.
  std::optional<RowData> preview(std::string_view entity, const base::Json& values,
                                 std::optional<std::int64_t> id = std::nullopt,
                                 const base::Json& lines = base::Json::object());
  // The starting values of a new record: each column field's default
  // ("today()" local date, "now()" time stamp, else coerced), a status field
  // its first state. Throws FormatRefusal for a default that does not fit.
  base::Json defaults(const Entity& entity);
  // The fields a record form shows: those not hidden, in order.
  std::vector<const Field*> formFields(const Entity& entity) const;
  // Whether the condition holds for the record (false for a missing record
  // or a null result).
  bool holds(std::string_view entity, std::int64_t id, const base::Json& condition);
  // What the expression computes for the record; RecordError "<label> #<id>
  // no longer exists" without the record.
  base::Json evaluate(std::string_view entity, std::int64_t id, const base::Json& expression);

  // The entity's first field of type status, or null.
  const Field* statusField(const Entity& entity) const;
  // The transitions that leave the state, in the flow's order (none without
  // a flow or a state).
  std::vector<const Transition*> transitionsFrom(const Entity& entity,
                                                 const std::optional<std::string>& state) const;
  // Transition name to the reason its guard blocks the record with the
  // page's unsaved values and lines written over it (inside a savepoint that
  // is always rolled back). Any failure gives an empty map.
  std::map<std::string, std::string> blockedTransitions(std::string_view entity, std::int64_t id,
                                                        const base::Json& lines,
                                                        const base::Json& values);
  // preview (with `row`) and blockedTransitions (with `blocked` and an id)
  // of the same draft from one trial save, with the same answers; no trial
  // save when neither is asked for. Leaves no trace in the database.
  DraftTrial tryDraft(std::string_view entity, const base::Json& values,
                      std::optional<std::int64_t> id, const base::Json& lines, bool row,
                      bool blocked);
  // Moves the record through the named transition and records
  // "entered_state"; RecordError with the reason when it cannot.
  void transition(std::string_view entity, std::int64_t id, std::string_view name);
  // Deletes the record (its line rows and link pairs go with it) and records
  // "deleted"; RecordError "<n> <label> still refer to this <entity>" while
  // single links point at it.
  void remove(std::string_view entity, std::int64_t id);
  // The text of an automation message for the record: text parts as they
  // are, {"ast": tree} parts computed and shown for their field.
  std::string renderMessage(std::string_view entity, std::int64_t id, const base::Json& parts);

  // Grouped list rows in display order; groups without rows are left out.
  std::vector<RowGroup> groupRows(const Entity& entity, const Field& field,
                                  const std::vector<RowData>& rows) const;
  // The field the applying list spec groups by, or null.
  const Field* groupField(const Entity& entity, const SavedView* view) const;

 private:
  friend class detail::RecordInserter;
  // It reads through the list plans, filters and connection kept here.
  friend class ListAggregates;

  std::int64_t saveOwn(const Entity& owner, const base::Json& values,
                       std::optional<std::int64_t> id, const base::Json& lines);
  const detail::ListPlan& plan(const Entity& entity);
  void dropStalePlans();
  std::optional<RowData> getRow(const Entity& entity, std::int64_t id);
  std::int64_t saveRecord(const Entity& entity, const base::Json& values,
                          std::optional<std::int64_t> id, const base::Json& lines,
                          std::optional<std::int64_t> parent, std::optional<std::int64_t> position,
                          bool check);
  void saveLines(const Entity& entity, std::int64_t id, const base::Json& lines, bool check);
  // Row id to stored position (none when unset) of the line entity's rows
  // under the parent record.
  std::map<std::int64_t, std::optional<std::int64_t>> linePositions(const Entity& line,
                                                                    std::int64_t parent);
  void saveManyLinks(const Entity& entity, std::int64_t id, const base::Json& values);
  // Whether the entity's table has its "_uid" column yet.
  bool hasUidColumn(const Entity& entity);
  void event(const Entity& entity, std::int64_t id, const char* event,
             const std::optional<std::string>& state);
  std::optional<std::string> stateOf(const Entity& entity, const Field& status, std::int64_t id);
  void checkRules(const Entity& entity, std::int64_t id, std::optional<std::int64_t> line);
  bool passes(const Entity& entity, const Rule& rule, std::int64_t id);
  std::optional<std::string> whyNot(const Entity& entity, const Transition& transition,
                                    std::int64_t id);
  const std::string& ruleSql(const Entity& entity, const Rule& rule);
  // The statement for the SQL, prepared once for the model of
  // _planGeneration; every use leaves it reset.
  base::Statement& statement(const std::string& sql);
  // A rule of another entity that reads this entity's records through a
  // link: the rule's entity and name, and this entity's link column.
  struct ReverseRule {
    std::string entity;
    std::string rule;
    std::string column;
  };
  const std::vector<ReverseRule>& reverseRules(const Entity& entity);
  std::vector<RowData> runList(const Entity& entity, const ListOptions& options);
  // The WHERE clause, its values and the order of the list with those
  // options; `firstWindow` when only the list's first records are read.
  detail::ListFilter listFilter(const Entity& entity, const ListOptions& options,
                                bool firstWindow = false);
  // What every list call starts from: the entity of that name under the
  // current model (RecordError when there is none), the WHERE clause and
  // order of the options and the entity's list plan.
  detail::ListStart startList(std::string_view entity, const ListOptions& options);
  // The list's records from `offset` on (at most `limit`), read in the
  // filter's order, or in that order turned around when `reversed`.
  std::vector<RowData> readPage(const detail::ListPlan& plan, const detail::ListFilter& filter,
                                bool reversed, const std::optional<std::int64_t>& limit,
                                std::int64_t offset);
  // The window of the list whose order is `ids`, read by id.
  std::vector<RowData> windowById(const detail::ListPlan& plan,
                                  const std::vector<std::int64_t>& ids, std::int64_t offset,
                                  const std::optional<std::int64_t>& limit);
  void fillMany(const detail::ListPlan& plan, std::vector<RowData>& rows);
  std::string conditionSql(const Entity& entity, const base::Json& condition);
  void orderKeys(const Entity& entity, const Field& field,
                 const std::map<std::int64_t, std::string>& titles,
                 std::vector<base::Json>& keys) const;
  std::map<std::int64_t, std::string> linkTitles(const Field& field,
                                                 const std::vector<base::Json>& keys);
  std::string summaryLabel(const Summary& summary, const Field& field,
                           const std::map<std::int64_t, std::string>& titles,
                           const base::Json& key) const;

  CorvantaApp& _app;
  std::string _actor;
  bool _fires;
  const std::int64_t _depth;
  const std::string _chain;
  const LocalTimeZone& _zone;
  const std::int64_t _windowReach;
  // What each entity's list statement is made of, for the model of
  // _planGeneration.
  std::uint64_t _planGeneration = 0;
  std::unordered_map<std::string, std::unique_ptr<detail::ListPlan>> _plans;
  // Compiled rule checks by "<entity>.<rule>", for the same model.
  std::unordered_map<std::string, std::string> _ruleSql;
  // Prepared statements by SQL text, and the rules that read each entity
  // through a link, for the same model.
  std::unordered_map<std::string, std::unique_ptr<base::Statement>> _statements;
  std::unordered_map<std::string, std::vector<ReverseRule>> _reverseRules;
  // Per table, whether it has the "_uid" column, for the same model.
  std::unordered_map<std::string, bool> _uidColumns;
  // The aggregates and orders of the lists read lately, for the same model.
  std::unique_ptr<ListAggregates> _lists;
};

}  // namespace corvanta
