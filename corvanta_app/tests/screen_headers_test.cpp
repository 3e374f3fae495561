// The screens' headers, compiled on their own: this file includes nothing
// but them before the checks below, so a header that brought in the SQLite
// wrapper would make the wrapper's types complete here.

#include "corvanta_app/agent_chat.h"
#include "corvanta_app/agent_process.h"
#include "corvanta_app/agent_setup.h"
#include "corvanta_app/api_key_check.h"
#include "corvanta_app/app_main.h"
#include "corvanta_app/app_store_scope.h"
#include "corvanta_app/archive_page.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_app/charts.h"
#include "corvanta_app/chat_panel.h"
#include "corvanta_app/consent.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_app/credentials.h"
#include "corvanta_app/document_reader.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/graph_view.h"
#include "corvanta_app/history_page.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/host.h"
#include "corvanta_app/import_dialog.h"
#include "corvanta_app/lines_grid.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/out_status.h"
#include "corvanta_app/outline_editor.h"
#include "corvanta_app/outline_page.h"
#include "corvanta_app/platform.h"
#include "corvanta_app/process_view.h"
#include "corvanta_app/record_page.h"
#include "corvanta_app/related_lists.h"
#include "corvanta_app/run_loop_driver.h"
#include "corvanta_app/shell.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_app/status_stepper.h"
#include "corvanta_app/theme.h"
#include "corvanta_app/value_cells.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

template <typename T>
concept Complete = requires {
  sizeof(T);
};

static_assert(!Complete<base::Database>, "a screen header exposes the SQLite connection");
static_assert(!Complete<base::Statement>, "a screen header exposes SQLite statements");

TEST(ScreenHeaders, LeaveTheSqliteWrapperOut) { SUCCEED(); }

}  // namespace
}  // namespace corvanta
