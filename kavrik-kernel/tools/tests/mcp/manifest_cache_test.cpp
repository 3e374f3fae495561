/*
 * Checks when the manifest cache asks MCP servers for their tools again and when it answers from
 * memory or from its file. Each test scripts the servers' answers, opens a cache on a file in a
 * temporary folder, builds the manifest and looks at the result, the recorded calls and the stored
 * text. Time is a plain number that the tests move by hand, so ageing needs no waiting. Opening a
 * second cache on the same file shows what outlives the first. The remaining tests cover the
 * pieces beneath: local hosts, the file format, category names and the setup that reads mcp.json.
 */
#include "kavrik_tools/mcp/manifest_cache.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "kavrik_tools/mcp/mcp_setup.h"

namespace kavrik {
namespace {

using base::Json;

// The clock counts seconds as a double. Ages are measured from this start.
constexpr double kStart = 1'800'000'000.0;

ServerConfig url_entry(const std::string& url) {
  ServerConfig entry;
  entry.url = url;
  return entry;
}

// A lister that answers from a table (a missing server fails) and counts.
class ScriptedLister {
 public:
  std::map<std::string, std::vector<ListedTool>> answers;
  std::vector<std::string> calls;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  // The returned function holds a pointer to this object, so the object must outlive any cache
  // that uses it. It may be called from several threads at once: the mutex guards calls, while
  // answers is only read and must not be changed during a build. The entry's url is read
  // unchecked, so it must be set.
  McpLister lister() {
    return [this](const ServerConfig& entry) -> std::optional<std::vector<ListedTool>> {
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      // Raises the recorded peak to now unless it is already as high. When another thread gets in
      // first, compare_exchange_weak loads the newer peak into seen and the test is made again, so
      // a higher peak is never overwritten by a lower one.
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(*entry.url);
      }
      --in_flight;
      auto it = answers.find(*entry.url);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  std::mutex mutex_;
};

// The cache reads the clock through this fixture, so changing now_ takes effect at once, even for
// a cache that is already open. folder_ must stay declared before home_, which is initialised from
// it.
class ManifestCacheTest : public ::testing::Test {
 protected:
  // Each call makes a new handle with nothing in memory but the same file, much as a restarted
  // program would.
  std::shared_ptr<ManifestCache> open(McpServers servers) {
    return std::make_shared<ManifestCache>(home_ / "mcp_manifest_cache.json", std::move(servers),
                                           lister_.lister(), [this] { return now_; });
  }

  std::string file_text() {
    std::ifstream in(home_ / "mcp_manifest_cache.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The second field, left empty here, is optional.
  static ListedTool tool(const std::string& name) {
    return ListedTool{name, std::nullopt, "does " + name, Json{{"type", "object"}}};
  }

  base::testing::TempDir folder_{"kavrik-manifest"};
  const std::filesystem::path home_ = folder_.path();
  ScriptedLister lister_;
  double now_ = kStart;
};

TEST_F(ManifestCacheTest, FreshServersAreNotListedAgain) {
  lister_.answers["http://a/"] = {tool("one")};
  lister_.answers["http://b/"] = {tool("two")};
  McpServers servers{{"a", url_entry("http://a/")}, {"b", url_entry("http://b/")}};
  auto cache = open(servers);
  McpManifest first = build_mcp_manifest(*cache, false);
  EXPECT_EQ(lister_.calls.size(), 2u);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first["a"].tools[0].name, "one");
  EXPECT_EQ(first["a"].tools[0].categories, std::vector<std::string>{"mcp"});
  EXPECT_EQ(first["a"].tools[0].expose, "auto");

  // The same handle neither reads the file nor lists within 300 s.
  std::filesystem::remove(home_ / "mcp_manifest_cache.json");
  // One second short of the 300 s limit. With the file gone, an equal result can come only from
  // memory, and the file staying absent shows that nothing was written either.
  now_ += 299;
  EXPECT_EQ(build_mcp_manifest(*cache, false), first);
  EXPECT_EQ(lister_.calls.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(home_ / "mcp_manifest_cache.json"));

  // A new handle answers from the file.
  now_ = kStart;
  // Passing true lists every server even though it is fresh, taking the count from 2 to 4, and
  // writes the removed file again. The clock was set back first, so the new stamps are 100 s old
  // when the second handle reads them.
  build_mcp_manifest(*cache, true);
  EXPECT_EQ(lister_.calls.size(), 4u);
  auto second = open(servers);
  now_ += 100;
  EXPECT_EQ(build_mcp_manifest(*second, false), first);
  EXPECT_EQ(lister_.calls.size(), 4u);
}

// The URL stays the same and only a header differs, so freshness depends on the entry's other
// settings too. The unchanged server is answered from the file.
TEST_F(ManifestCacheTest, ChangedEntryIsListedAlone) {
  lister_.answers["http://a/"] = {tool("one")};
  lister_.answers["http://b/"] = {tool("two")};
  build_mcp_manifest(*open({{"a", url_entry("http://a/")}, {"b", url_entry("http://b/")}}), false);
  lister_.calls.clear();
  ServerConfig changed = url_entry("http://b/");
  changed.headers = {{"X-Token", "new"}};
  build_mcp_manifest(*open({{"a", url_entry("http://a/")}, {"b", changed}}), false);
  EXPECT_EQ(lister_.calls, std::vector<std::string>{"http://b/"});
}

TEST_F(ManifestCacheTest, ManyServersAreListedAtMostEightAtATime) {
  McpServers servers;
  for (int i = 0; i < 20; ++i) {
    const std::string url = "http://s" + std::to_string(i) + "/";
    // Adding 100 gives every key three digits, so their text order is also the order of i.
    servers["s" + std::to_string(100 + i)] = url_entry(url);
    lister_.answers[url] = {tool("t")};
  }
  McpManifest manifest = build_mcp_manifest(*open(servers), false);
  EXPECT_EQ(manifest.size(), 20u);
  EXPECT_EQ(lister_.calls.size(), 20u);
  // The peak depends on how the threads happen to run, so just the upper limit can be checked.
  EXPECT_LE(lister_.most_in_flight.load(), 8);
}

// A failed listing is stamped 240 s in the past, which leaves 60 of the 300 s. The failure at +400
// is stamped +160: at +459 its age is 299 s and nothing is listed, at +461 it is 301 s and both
// servers are tried again. A server that has never answered is still in the manifest, with no
// tools.
TEST_F(ManifestCacheTest, FailedListingKeepsOldToolsAndIsRetriedAfterAMinute) {
  lister_.answers["http://a/"] = {tool("one")};
  McpServers servers{{"a", url_entry("http://a/")}, {"never", url_entry("http://never/")}};
  build_mcp_manifest(*open(servers), false);
  lister_.answers.erase("http://a/");
  now_ += 400;
  McpManifest manifest = build_mcp_manifest(*open(servers), false);
  ASSERT_EQ(manifest["a"].tools.size(), 1u);
  EXPECT_EQ(manifest["a"].tools[0].name, "one");
  EXPECT_TRUE(manifest.at("never").tools.empty());
  DiskCache stored = parse_disk_cache(file_text()).value();
  EXPECT_EQ(stored.servers["a"].ts, kStart + 400 - 240);
  EXPECT_EQ(stored.ts, kStart + 400 - 240);

  lister_.calls.clear();
  now_ += 59;
  build_mcp_manifest(*open(servers), false);
  EXPECT_TRUE(lister_.calls.empty());
  now_ += 2;
  build_mcp_manifest(*open(servers), false);
  EXPECT_EQ(lister_.calls.size(), 2u);
}

// Keeping the data in the file lets a server that is removed and soon put back find its old tools.
// Server b was last listed at the start, so at +86400 it is exactly a day old, and that already
// counts as expired.
TEST_F(ManifestCacheTest, RemovedServerLeavesTheResultButStaysInTheFileForADay) {
  lister_.answers["http://a/"] = {tool("one")};
  lister_.answers["http://b/"] = {tool("two")};
  build_mcp_manifest(*open({{"a", url_entry("http://a/")}, {"b", url_entry("http://b/")}}), false);
  now_ += 400;
  McpManifest manifest = build_mcp_manifest(*open({{"a", url_entry("http://a/")}}), false);
  EXPECT_EQ(manifest.count("b"), 0u);
  EXPECT_EQ(parse_disk_cache(file_text())->data.count("b"), 1u);
  now_ = kStart + 86400;
  build_mcp_manifest(*open({{"a", url_entry("http://a/")}}), false);
  EXPECT_EQ(parse_disk_cache(file_text())->data.count("b"), 0u);
}

// An empty command is as good as none. Such an entry is left out of the manifest altogether,
// unlike a server that fails to answer.
TEST_F(ManifestCacheTest, EntryWithoutCommandOrUrlIsNeverListed) {
  ServerConfig empty;
  empty.command = "";
  McpManifest manifest = build_mcp_manifest(*open({{"empty", empty}}), false);
  EXPECT_TRUE(manifest.empty());
  EXPECT_TRUE(lister_.calls.empty());
}

// Tags on a tool go before the server's settings. "Files", "network", "files" become files and
// web: case is folded, network is renamed and the repeat dropped. An empty tag list falls back to
// the server's categories, but a list of unknown names leaves the tool with none. A server without
// categories gets "mcp".
TEST_F(ManifestCacheTest, CategoriesAndExposure) {
  lister_.answers["http://a/"] = {tool("short"), tool("full"), tool("plain"), tool("unknown")};
  ServerConfig entry = url_entry("http://a/");
  entry.expose = "manual";
  entry.tools["short"] = std::vector<std::string>{"Files", "network", "files"};
  entry.tools["full"] = ToolTagFull{{}, "auto"};
  entry.tools["unknown"] = std::vector<std::string>{"nothing"};
  ServerManifest server = build_mcp_manifest(*open({{"a", entry}}), false)["a"];
  ASSERT_EQ(server.tools.size(), 4u);
  EXPECT_EQ(server.categories, std::vector<std::string>{"mcp"});
  EXPECT_EQ(server.tools[0].categories, (std::vector<std::string>{"files", "web"}));
  EXPECT_EQ(server.tools[0].expose, "manual");
  EXPECT_EQ(server.tools[1].categories, std::vector<std::string>{"mcp"});
  EXPECT_EQ(server.tools[1].expose, "auto");
  EXPECT_EQ(server.tools[2].expose, "manual");
  EXPECT_TRUE(server.tools[3].categories.empty());

  // With the tool tags cleared, each tool takes the server's own categories, cleaned in the same
  // way.
  entry.categories = {"CODE", "memory", "code"};
  entry.tools.clear();
  ServerManifest with_categories = build_mcp_manifest(*open({{"a", entry}}), true)["a"];
  EXPECT_EQ(with_categories.categories, (std::vector<std::string>{"code", "memory"}));
  EXPECT_EQ(with_categories.tools[2].categories, (std::vector<std::string>{"code", "memory"}));
}

// A remote server is still in the manifest while offline, but without tools, as nothing was stored
// for it. The last field of a log entry is true for a local host.
TEST_F(ManifestCacheTest, OfflineListsOnlyLocalServers) {
  lister_.answers["http://127.0.0.1:9/mcp"] = {tool("local")};
  lister_.answers["https://example.test/mcp"] = {tool("remote")};
  auto cache = open({{"local", url_entry("http://127.0.0.1:9/mcp")},
                     {"remote", url_entry("https://example.test/mcp")}});
  cache->set_offline(true);
  McpManifest manifest = build_mcp_manifest(*cache, false);
  EXPECT_EQ(lister_.calls, std::vector<std::string>{"http://127.0.0.1:9/mcp"});
  EXPECT_EQ(manifest["local"].tools.size(), 1u);
  EXPECT_TRUE(manifest.at("remote").tools.empty());
  // Only the server that was contacted is in the client's egress log.
  EXPECT_EQ(cache->egress_log()->entries(),
            (std::vector<EgressEntry>{{"127.0.0.1:9", "mcp:local", true}}));
}

// The second build is forced, so the server is contacted twice, yet the log holds one entry for
// it. The host is logged with its port and without the path.
TEST_F(ManifestCacheTest, ListedHttpServersAreEgressDestinations) {
  lister_.answers["https://example.test:8443/mcp"] = {tool("t")};
  auto cache = open({{"remote", url_entry("https://example.test:8443/mcp")}});
  build_mcp_manifest(*cache, false);
  build_mcp_manifest(*cache, true);
  EXPECT_EQ(cache->egress_log()->entries(),
            (std::vector<EgressEntry>{{"example.test:8443", "mcp:remote", false}}));
}

TEST(UrlHostIsLocalTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8080/mcp", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1/", true},
      {"http://127.9.8.7:1/", true},
      {"http://0.0.0.0/", true},
      {"http://[::1]:3000/", true},
      {"http://[::]/", true},
      {"http://127.0.0.1.evil.test/", false},
      {"http://localhost@evil.test/", false},
      {"http://evil.test/?h=localhost", false},
      {"https://example.test/", false},
      {"not a url", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(url_host_is_local(url), local) << url;
}

// The exact text is compared, so key order and the defaults written for an unset description,
// schema and exposure are part of the format. 12.5 has an exact binary form and survives the round
// trip unchanged.
TEST(DiskCacheTextTest, WrittenOnOneLineInKeyOrder) {
  DiskCache cache;
  cache.ts = 12.5;
  ManifestTool tool;
  tool.name = "echo";
  tool.categories = {"mcp"};
  cache.data["a"].categories = {"mcp"};
  cache.data["a"].tools.push_back(tool);
  cache.servers["a"] = ManifestStamp{"00112233445566ff", 12.5};
  const std::string text = serialize_disk_cache(cache);
  EXPECT_EQ(
      text,
      R"({"ts":12.5,"data":{"a":{"categories":["mcp"],"tools":[{"name":"echo","desc":"",)"
      R"("schema":{"type":"object","properties":{}},"categories":["mcp"],"expose":"auto"}]}},)"
      R"("servers":{"a":{"fp":"00112233445566ff","ts":12.5}}})");
  EXPECT_EQ(parse_disk_cache(text), cache);
}

// The reader takes objects or arrays with the same fields by position: time, data, servers.
// Unknown keys and trailing blanks are accepted. A repeated key, a missing time or data, a
// nameless tool, a stamp without its time, a fourth array element or text after the value makes
// the whole file invalid.
TEST(DiskCacheTextTest, ReaderTable) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"ts":1,"data":{}})", true},
      {R"([1,{"a":[["mcp"],[["echo",null,"d",{},["mcp"],"auto"],["bare"]]]},{"a":["ff",1]}])",
       true},
      {R"({"ts":1,"data":{},"servers":{},"other":[1,2]})", true},
      {R"({"ts":1,"data":{}}   )", true},
      {R"({"ts":1})", false},
      {R"({"data":{}})", false},
      {R"({"ts":null,"data":{}})", false},
      {R"({"ts":1,"data":{},"ts":2})", false},
      {R"({"ts":1,"data":{}} x)", false},
      {R"({"ts":1,"data":{"a":{"tools":[{"desc":"no name"}]}}})", false},
      {R"({"ts":1,"data":{},"servers":{"a":{"fp":"ff"}}})", false},
      {R"([1,{},{},4])", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(parse_disk_cache(text).has_value(), valid) << text;
  // Uses the second row of the table by index, so the rows above it must stay in place. Its tool
  // "bare" gives nothing but a name and gets the default exposure.
  DiskCache arrays = parse_disk_cache(cases[1].first).value();
  EXPECT_EQ(arrays.data["a"].tools[1].name, "bare");
  EXPECT_EQ(arrays.data["a"].tools[1].expose, "auto");
  EXPECT_EQ(arrays.servers["a"].fp, "ff");
}

// A repeat is judged after renaming: "Network" has already become web when "web" arrives, and
// "FILES" repeats "file". With "x" unknown, eight names leave five, each at its first position.
TEST(NormalizeCategoriesTest, MapsDropsAndKeepsOrder) {
  EXPECT_EQ(normalize_categories({"Network", "file", "FILES", "x", "mcp", "web", "Memory", "code"}),
            (std::vector<std::string>{"web", "files", "mcp", "memory", "code"}));
}

TEST_F(ManifestCacheTest, SetupReadsTheServersAndCarriesTheOfflineFlag) {
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before load_mcp_setup reads it.
  std::ofstream(home_ / "mcp.json") << R"({"mcpServers":{"docs":{"url":"http://127.0.0.1:1/"}}})";
  auto setup = load_mcp_setup(fixed_env({}), home_, home_ / "program", home_ / "project", true);
  EXPECT_EQ(setup->servers().count("docs"), 1u);
  EXPECT_TRUE(setup->offline());
  EXPECT_EQ(setup->cache_folder(), home_);
  EXPECT_EQ(setup->manifest->file(), home_ / "mcp_manifest_cache.json");
}

}  // namespace
}  // namespace kavrik
