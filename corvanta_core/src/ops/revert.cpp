/*
 * Takes the model back to a stored version and the logged rows with it. The version number is read
 * and its model loaded before anything changes. The log then gives the first operation after that
 * version, and this number drives both helpers: RowReverter for the records and Reverter for the
 * tables and fields. Their order matters, because rows are read in the present tables and written
 * into the reshaped ones.
 */
#include "corvanta_core/ops/revert.h"

#include <charconv>

#include "corvanta_core/ops/table_references.h"
#include "ops/revert_rows.h"
#include "ops/reverter.h"

namespace corvanta {
namespace {

// The longest version number worth reading; anything longer is no version.
constexpr std::size_t kVersionDigits = 18;

std::int64_t versionArgument(const Args& args) {
  const std::string text = args.str("to_version");
  const base::Json* given = args.raw("to_version");
  // A negative JSON integer is returned as it is and fails later as an unknown version; other
  // input is read as text.
  if (given->is_number_integer() && !given->is_number_unsigned()) {
    return given->get<std::int64_t>();
  }
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  // The whole text must be digits, with an optional minus: "12a" stops at the "a" and is refused,
  // and so is empty text. Eighteen digits always fit in 64 bits.
  if (text.size() > kVersionDigits || error != std::errc() || end != text.data() + text.size()) {
    throw OpError(OpErrorCode::BadArgument, "to_version must be a version number");
  }
  return version;
}

// A missing row, a value that is not text and a model that cannot be parsed all end as
// UnknownVersion.
AppModel storedVersion(OpContext& ctx, std::int64_t version) {
  std::optional<base::SqlValue> json =
      ctx.db.scalar("SELECT json FROM _cv_model WHERE version = ?", {version});
  const auto* text = json ? std::get_if<std::string>(&*json) : nullptr;
  if (text == nullptr) {
    throw OpError(OpErrorCode::UnknownVersion, "no model version " + std::to_string(version));
  }
  base::Result<AppModel> model = AppModel::fromJsonText(*text);
  if (!model) {
    throw OpError(OpErrorCode::UnknownVersion, "model version " + std::to_string(version) +
                                                   " cannot be read: " + model.error().message);
  }
  return std::move(*model);
}

}  // namespace

std::string revert(OpContext& ctx, const Args& args) {
  const std::int64_t version = versionArgument(args);
  AppModel target = storedVersion(ctx, version);
  // If the last operation up to the version has seq 7, undoing starts at 8; with no such operation
  // it starts at 1.
  const std::int64_t firstSeq =
      ctx.db.scalarInt("SELECT coalesce(max(seq), 0) AS s FROM _cv_ops WHERE model_version <= ?",
                       {version}) +
      1;
  detail::RowReverter rows(ctx, firstSeq);
  // Must run before the reverter, while the tables still match the present model.
  rows.takeOut();
  detail::Reverter reverter(ctx, std::move(target), firstSeq);
  reverter.run();
  // Needs the reshaped tables, and the reverter's word on which fields came from the archive.
  rows.putBack(reverter.fromArchive());
  reattachKeptReferences(ctx);
  detachArchivedReferences(ctx);
  const std::optional<std::string> undoes = args.optStr("undoes");
  ctx.record("revert", base::Json{{"to_version", version},
                                  {"undoes", undoes ? base::Json(*undoes) : base::Json()}});

  std::vector<std::string> notes;
  if (const std::int64_t n = rows.takenOut(); n > 0) {
    notes.push_back("took out " + std::to_string(n) + " imported " +
                    (n == 1 ? "record" : "records"));
  }
  if (const std::int64_t n = rows.putBackCount(); n > 0) {
    notes.push_back("put back " + std::to_string(n) + (n == 1 ? " record" : " records") +
                    " as before");
  }
  std::string summary = reverter.summary();
  if (notes.empty()) return summary;
  std::string joined;
  for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  // A bare "reverted" takes the notes after a colon, as in "reverted: took out 3 imported
  // records"; a longer summary takes them after a semicolon.
  return summary == "reverted" ? "reverted: " + joined : summary + "; " + joined;
}

}  // namespace corvanta
