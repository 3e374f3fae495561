// The record discussion of an invoice whose thread holds 1,000 messages,
// half of them e-mailed (offscreen): one store notice that changed nothing
// in the thread, as the block takes it (the thread read again and the time
// line drawn, every line kept). What grows with the thread is what each
// line shows beyond the message: its sender's name and its mail copy.
#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvanta_app/discussion.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "offscreen_qt.h"
#include "open_store.h"
#include "scratch_dir.h"

namespace discussion_draw_bench {
namespace {

using base::Json;
using namespace corvanta;

constexpr int kMessages = 1000;

struct TalkedAbout {
  explicit TalkedAbout(const bench::ScratchDir& scratch)
      : folder((scratch / "Talk.vemilota").string()) {
    std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
    const std::vector<OpCall> ops = {
        {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
        {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
    };
    if (app->applyAll(ops, "bench").failedAt) std::abort();
    Records records(*app, RecordsOptions{"human", false, nullptr});
    id = records.save("invoice", Json{{"note", "talked about"}});
    Messaging messaging(*app);
    PostOptions where;
    where.entity = "invoice";
    where.record = id;
    for (int i = 0; i < kMessages; ++i) {
      const bool mailed = i % 2 == 0;
      const Message message =
          messaging.post("message " + std::to_string(i), mailed ? "out" : "note",
                         i % 3 == 0 ? "agent" : "automation:invoice.check", where);
      if (mailed) messaging.queueOut(message.id, "ann@example.org");
    }
    app->close();
  }
  std::string folder;
  std::int64_t id = 0;
};

// Runs the GUI thread's events until they draw the block no more, so that
// the next notice comes in a quiet turn and is drawn at once.
void quiet(RecordDiscussion& block) {
  std::uint64_t drawn = 0;
  do {
    drawn = block.drawings();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  } while (block.drawings() != drawn);
}

void BM_DiscussionNotice1000(benchmark::State& state) {
  bench::offscreenQt();
  bench::ScratchDir scratch("discussion-draw-bench");
  TalkedAbout talk(scratch);
  bench::OpenStore open(talk.folder);
  {
    RecordDiscussion block(*open.store, "invoice", talk.id);
    block.resize(800, 600);
    block.show();
    quiet(block);
    for (auto _ : state) {
      const std::uint64_t drawn = block.drawings();
      const auto start = std::chrono::steady_clock::now();
      block.redraw();
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (block.drawings() != drawn + 1) return state.SkipWithError("the notice was not drawn");
      quiet(block);
    }
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_DiscussionNotice1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace discussion_draw_bench
