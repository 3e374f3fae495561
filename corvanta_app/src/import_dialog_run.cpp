// Running the import from the dialog: the job a slice per turn of the event
// loop, its progress, cancelling it, and its outcome.

#include <QtCore/QTimer>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <limits>
#include <utility>

#include "cell_parts.h"
#include "corvanta_app/import_dialog.h"
#include "outcome_text.h"

namespace corvanta {
namespace {

// The engine's outcome ("imported <file> into <entity>: 1000000 updated")
// with the counts after its last ": " in the locale's form, as every count
// the window shows; the file's name is left as it is.
std::string shownOutcome(const std::string& text) {
  const std::size_t from = text.rfind(": ");
  if (from == std::string::npos) return text;
  std::string out = text.substr(0, from + 2);
  const std::string counts = text.substr(from + 2);
  for (std::size_t at = 0; at < counts.size();) {
    const std::size_t end = counts.find_first_not_of("0123456789", at);
    const std::size_t stop = end == std::string::npos ? counts.size() : end;
    if (stop == at) {
      out += counts[at++];
      continue;
    }
    const std::string digits = counts.substr(at, stop - at);
    out += digits.size() > 18 ? digits : detail::numberText(std::stoll(digits));
    at = stop;
  }
  return out;
}

}  // namespace

void ImportDialog::reject() {
  // A commit under way cannot be taken back: it ends in a moment.
  if (_job && _job->committing()) return;
  if (_job) {
    // Nothing of the import is left, as after a failed one.
    _job.reset();
    _busy = false;
    _progress->hide();
    QDialog::reject();
    return;
  }
  if (_busy) return;
  QDialog::reject();
}

void ImportDialog::importNow(const std::string& target) {
  if (!isVisible()) return;
  base::Json args{{"path", _path}, {"entity", target}};
  if (_rows) {
    args["existing"] =
        _mode == ExistingRows::Unknown ? _rows->existing : std::string(enumText(_mode));
    args["add_fields"] = _addFields;
  } else {
    args["kind"] = _kind;
  }
  // The import reads the file itself: the preview's cells are let go
  // first, so that the file's rows are not held twice while it runs.
  if (_plan) _plan->rows = CsvPlanRows();
  _file.reset();
  ImportJobOptions options = _options.job;
  // The job's long statements end on its own thread; the next step is
  // queued to this one then. The job, and so its thread, never outlives the
  // dialog.
  options.lentEnded = [this, target] {
    QMetaObject::invokeMethod(
        this,
        [this, target] {
          if (_job) advance(target);
        },
        Qt::QueuedConnection);
  };
  try {
    _job = ImportJob::start(_store.app(), args, "import " + _fileName, std::move(options));
  } catch (const std::exception& error) {
    return importFailed(error.what());
  }
  advance(target);
}

void ImportDialog::advance(const std::string& target) {
  try {
    if (_job->step()) {
      // Before the first row, the bar tells how far the records there are
      // read and the rows matched to them; then the rows saved.
      const bool preparing = _job->preparing() && _job->prepareTotal() > 0;
      // The rows' counts as the locale writes them, which the bar's own
      // format does not.
      _progress->setFormat(
          preparing
              ? QStringLiteral("Matching the rows to the records there: %p%")
              : QString::fromStdString(
                    detail::numberText(static_cast<std::int64_t>(_job->rowsDone())) + " of " +
                    detail::numberText(static_cast<std::int64_t>(_job->rowsTotal())) + " rows"));
      // The bar's range is an int; a larger count is shown in scale.
      const std::size_t total =
          std::max<std::size_t>(preparing ? _job->prepareTotal() : _job->rowsTotal(), 1);
      const std::size_t done = preparing ? _job->prepareDone() : _job->rowsDone();
      const int scale = static_cast<int>(total / std::numeric_limits<int>::max() + 1);
      _progress->setRange(0, static_cast<int>(total / scale));
      _progress->setValue(static_cast<int>(done / scale));
      _progress->show();
      _cancel->setEnabled(!_job->committing());
      // A long statement on the job's thread queues the next step itself.
      if (_job->waiting()) return;
      QTimer::singleShot(0, this, [this, target] {
        if (_job) advance(target);
      });
      return;
    }
  } catch (const std::exception& error) {
    _job.reset();
    _store.changed();
    return importFailed(error.what());
  }
  std::unique_ptr<ImportJob> job = std::move(_job);
  _progress->hide();
  imported(job->result(), target);
}

void ImportDialog::imported(const BatchResult& batch, const std::string& target) {
  _store.changed();
  if (!batch.failedAt && !batch.results.empty()) {
    const OpResult& done = batch.results.back();
    _result = target;
    _actions.showMessage(detail::withNotes(shownOutcome(detail::withoutOk(done.text)), done.notes));
    accept();
    return;
  }
  importFailed(batch.results.empty() ? "nothing was imported"
                                     : detail::withoutErrorCode(batch.results.back().text));
}

void ImportDialog::importFailed(std::string failure) {
  _busy = false;
  // The file's cells are read again for the next preview, not now: the
  // import may be tried again as it stands.
  _error = std::move(failure);
  redraw();
}

}  // namespace corvanta
