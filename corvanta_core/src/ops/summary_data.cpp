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
  const std::string& fn = summary.fn;
  if ((fn == "sum" || fn == "avg") && !isNumericType(type)) {
    throw FormulaError(fn + " needs numbers, not " + type.str());
  }
  if ((fn == "min" || fn == "max") && !isNumericType(type) && !isDateType(type)) {
    throw FormulaError(fn + " needs numbers or dates, not " + type.str());
  }
  return type;
}

bool summaryGroupWorks(const Entity& entity, const Summary& summary) {
  const Field* field = entity.fieldById(*summary.groupBy);
  if (field == nullptr) return false;
  if (isDateType(field->type)) return summary.period.has_value();
  return groupable(*field) && !summary.period.has_value();
}

std::string summaryAggregate(const Summary& summary, const std::string& exprSql) {
  const std::string& fn = summary.fn;
  if (fn == "count") return exprSql.empty() ? "count(*)" : "count(" + exprSql + ")";
  if (exprSql.empty()) throw FormulaError(fn + " needs something to take, e.g. " + fn + "(total)");
  if (fn == "sum") return "coalesce(sum(" + exprSql + "), 0)";
  if (fn == "avg" || fn == "min" || fn == "max") return fn + "(" + exprSql + ")";
  throw FormulaError("measure is count, sum, avg, min or max, not \"" + fn + "\"");
}

// The group key over the row alias t, or "" when the summary is ungrouped
// or its grouping field is gone.
std::string summaryKey(const Entity& entity, const Summary& summary) {
  if (!summary.groupBy) return {};
  const Field* field = entity.fieldById(*summary.groupBy);
  if (field == nullptr) return {};
  const std::string column = "t." + q(columnOf(*field));
  const std::string period = summary.period.value_or("");
  if (period == "day") return "date(" + column + ")";
  if (period == "week") return "strftime('%Y-W%W', " + column + ")";
  if (period == "month") return "strftime('%Y-%m', " + column + ")";
  if (period == "year") return "strftime('%Y', " + column + ")";
  if (field->type == FieldType::Boolean) return "coalesce(" + column + ", 0)";
  return column;
}

}  // namespace

void compileSummary(const AppModel& model, const Entity& entity, Summary& summary) {
  if (!hasSummaryExpr(summary)) {
    if (summary.fn != "count") {
      throw FormulaError(summary.fn + " needs something to take, e.g. " + summary.fn + "(total)");
    }
    summary.result = "integer";
    summary.exprText.reset();
  } else {
    const TypeWord type = summaryExprType(model, entity, summary);
    summary.exprText = renderFormula(model, entity, summary.expr);
    if (summary.fn == "count") {
      summary.result = "integer";
    } else if (summary.fn == "avg" && type == FieldType::Integer) {
      summary.result = "decimal";
    } else {
      summary.result = type.str();
    }
  }
  if (!summary.filter.is_null()) {
    compileCondition(model, entity, summary.filter);
    summary.filterText = renderFormula(model, entity, summary.filter);
  }
  if (summary.groupBy && !summaryGroupWorks(entity, summary)) {
    throw FormulaError("its group field is gone or can no longer group");
  }
}

std::string summarySql(const AppModel& model, const Summary& summary) {
  const Entity* entity = model.entityById(summary.entity);
  if (entity == nullptr) throw FormulaError("its entity is gone");
  const std::string exprSql =
      hasSummaryExpr(summary) ? compileExpression(model, *entity, summary.expr).sql : "";
  const std::string aggregate = summaryAggregate(summary, exprSql);
  std::string where;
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
  if (query.columnCount() == 1) {
    figures.push_back({base::Null{}, query.step() ? query.getValue(0) : base::SqlValue{}});
    return figures;
  }
  while (query.step()) figures.push_back({query.getValue(0), query.getValue(1)});
  return figures;
}

}  // namespace corvanta
