/*
 * Adapts a shared McpSetup to the McpToolSource interface, taking the servers straight from it and
 * building the manifest anew on each call.
 */
#include "kavrik_tools/tools/mcp_tool_source.h"

#include <utility>

#include <base/check.h>

namespace kavrik {
namespace {

class SetupToolSource final : public McpToolSource {
 public:
  explicit SetupToolSource(std::shared_ptr<const McpSetup> setup) : setup_(std::move(setup)) {}

  const McpServers& configured_servers() const override { return setup_->servers(); }
  McpManifest tool_manifest() const override {
    return build_mcp_manifest(*setup_->manifest, false);
  }

 private:
  std::shared_ptr<const McpSetup> setup_;
};

}  // namespace

std::shared_ptr<const McpToolSource> setup_tool_source(std::shared_ptr<const McpSetup> setup) {
  // Both pointers are checked once here, because the class dereferences them later without a test.
  CHECK(setup != nullptr && setup->manifest != nullptr, "an MCP tool source needs a setup");
  return std::make_shared<SetupToolSource>(std::move(setup));
}

}  // namespace kavrik
