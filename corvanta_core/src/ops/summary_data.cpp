/*
 * Checks a summary against the model, turns it into one SELECT and runs it. compileSummary
 * validates the trees and the grouping and refreshes the derived result type and texts. summarySql
 * compiles the same trees again into SQL, but does not repeat the checks on number types or
 * grouping, so compileSummary should have accepted the summary first. summaryData runs that SQL
 * and returns key and value pairs. Failures come out as FormulaError.
 */
#include "corvanta_core/ops/summary_data.h"

#include <string>

#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/list_fields.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

bool isDateType(FieldType type) { return type == FieldType::Date || type == FieldType::Datetime; }

bool hasSummaryExpr(const Summary& summary) { return !summary.expr.is_null(); }

// The value type of the expression, checked against what the function needs.
TypeWord summaryExprType(const AppModel& model, const Entity& entity, const Summary& summary) {
  const TypeWord type = compileExpression(model, entity, summary.expr).type;
  const SummaryFn fn = summary.fn;
  // Count is not tested, since it takes an expression of whatever type.
  if ((fn == SummaryFn::Sum || fn == SummaryFn::Avg) && !isNumericType(type)) {
    throw FormulaError(summary.fn.str() + " needs numbers, not " + type.str());
  }
  if ((fn == SummaryFn::Min || fn == SummaryFn::Max) && !isNumericType(type) && !isDateType(type)) {
    throw FormulaError(summary.fn.str() + " needs numbers or dates, not " + type.str());
  }
  return type;
}

// Needs groupBy to be set, as it is dereferenced at once. A date field must have a period and
// other fields must not, so a summary whose date field has since changed type fails here.
bool summaryGroupWorks(const Entity& entity, const Summary& summary) {
  const Field* field = entity.fieldById(*summary.groupBy);
  if (field == nullptr) return false;
  if (isDateType(field->type)) return summary.period.has_value();
  return groupable(*field) && !summary.period.has_value();
}

std::string summaryAggregate(const Summary& summary, const std::string& exprSql) {
  const std::string fn = summary.fn.str();
  if (summary.fn == SummaryFn::Count) {
    // SQL count(x) skips rows where x is null, whereas count(*) takes them all.
    return exprSql.empty() ? "count(*)" : "count(" + exprSql + ")";
  }
  if (exprSql.empty()) throw FormulaError(fn + " needs something to take, e.g. " + fn + "(total)");
  switch (summary.fn) {
    case SummaryFn::Sum:
      // SQL sum over no rows is null, which becomes 0 here. The avg, min and max below stay null
      // in that case.
      return "coalesce(sum(" + exprSql + "), 0)";
    case SummaryFn::Avg:
    case SummaryFn::Min:
    case SummaryFn::Max:
      return fn + "(" + exprSql + ")";
    default:
      throw FormulaError("measure is count, sum, avg, min or max, not \"" + fn + "\"");
  }
}

// The group key over the row alias t, or "" when the summary is ungrouped
// or its grouping field is gone.
std::string summaryKey(const Entity& entity, const Summary& summary) {
  if (!summary.groupBy) return {};
  const Field* field = entity.fieldById(*summary.groupBy);
  if (field == nullptr) return {};
  const std::string column = "t." + q(columnOf(*field));
  // The date keys are texts with the year first, so they sort in time order.
  switch (summary.period.value_or(PeriodWord()).id()) {
    case SummaryPeriod::Day:
      return "date(" + column + ")";
    // %W counts weeks from the first Monday of the year: 2024-01-03 gives "2024-W01", and days
    // before that Monday fall in W00.
    case SummaryPeriod::Week:
      return "strftime('%Y-W%W', " + column + ")";
    case SummaryPeriod::Month:
      return "strftime('%Y-%m', " + column + ")";
    case SummaryPeriod::Year:
      return "strftime('%Y', " + column + ")";
    case SummaryPeriod::Unknown:
      break;
  }
  // Puts rows with no value into the same group as false.
  if (field->type == FieldType::Boolean) return "coalesce(" + column + ", 0)";
  return column;
}

}  // namespace

// Changes `summary` as it goes, so a throw can leave it half refreshed; pass a copy if the old
// state matters.
void compileSummary(const AppModel& model, const Entity& entity, Summary& summary) {
  if (!hasSummaryExpr(summary)) {
    if (summary.fn != SummaryFn::Count) {
      throw FormulaError(summary.fn.str() + " needs something to take, e.g. " + summary.fn.str() +
                         "(total)");
    }
    summary.result = "integer";
    summary.exprText.reset();
  } else {
    const TypeWord type = summaryExprType(model, entity, summary);
    summary.exprText = renderFormula(model, entity, summary.expr);
    if (summary.fn == SummaryFn::Count) {
      summary.result = "integer";
    } else if (summary.fn == SummaryFn::Avg && type == FieldType::Integer) {
      // The average of whole numbers need not be whole: 1 and 2 give 1.5.
      summary.result = "decimal";
    } else {
      summary.result = type.str();
    }
  }
  if (!summary.filter.is_null()) {
    // Called for its checks alone; the SQL it returns is not kept.
    compileCondition(model, entity, summary.filter);
    summary.filterText = renderFormula(model, entity, summary.filter);
  }
  if (summary.groupBy && !summaryGroupWorks(entity, summary)) {
    throw FormulaError("its group field is gone or can no longer group");
  }
}

// The value column is named v and the key, when there is one, k and comes first, so GROUP BY 1
// groups by the key.
std::string summarySql(const AppModel& model, const Summary& summary) {
  const Entity* entity = model.entityById(summary.entity);
  if (entity == nullptr) throw FormulaError("its entity is gone");
  const std::string exprSql =
      hasSummaryExpr(summary) ? compileExpression(model, *entity, summary.expr).sql : "";
  const std::string aggregate = summaryAggregate(summary, exprSql);
  std::string where;
  // A condition that comes out null counts as 0, so its row is left out.
  if (!summary.filter.is_null()) {
    where = " WHERE coalesce((" + compileCondition(model, *entity, summary.filter) + "), 0)";
  }
  const std::string key = summaryKey(*entity, summary);
  const std::string from = " FROM " + q(entity->name) + " t" + where;
  if (key.empty()) return "SELECT " + aggregate + " AS v" + from;
  return "SELECT " + key + " AS k, " + aggregate + " AS v" + from + " GROUP BY 1";
}

std::vector<SummaryFigure> summaryData(base::Database& db, const AppModel& model,
                                       const Summary& summary) {
  const std::string sql = summarySql(model, summary);
  base::Statement query = db.prepare(sql);
  std::vector<SummaryFigure> figures;
  // One column means no key was selected. An aggregate without GROUP BY gives one row even for an
  // empty table, so there is one figure with a null key. A grouped query over no rows gives an
  // empty list.
  if (query.columnCount() == 1) {
    figures.push_back({base::Null{}, query.step() ? query.getValue(0) : base::SqlValue{}});
    return figures;
  }
  while (query.step()) figures.push_back({query.getValue(0), query.getValue(1)});
  return figures;
}

}  // namespace corvanta
