#include "corvanta_app/automation_ui.h"

namespace corvanta {

FollowsProcess::FollowsProcess(AppStore& store, std::shared_ptr<ProcessSource> source,
                               std::function<void(ProcessView&)> follow,
                               std::function<void()> redraw)
    : _store(store),
      _source(source ? std::move(source) : std::make_shared<StoreProcess>(store)),
      _follow(std::move(follow)),
      _redraw(std::move(redraw)) {
  _listener = _store.listen([this] { check(); });
  check();
}

FollowsProcess::~FollowsProcess() { _store.unlisten(_listener); }

void FollowsProcess::check() {
  ProcessView* process = _source->current();
  if (process != nullptr && process != _followed) {
    _followed = process;
    if (_follow) _follow(*process);
  }
  if (_redraw) _redraw();
}

}  // namespace corvanta
