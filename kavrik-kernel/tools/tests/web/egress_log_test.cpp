/*
 * Checks how contacted addresses are turned into log entries and kept. parse_url_lenient reduces a
 * URL to host and port and marks local hosts; record_egress_destination stores the result in an
 * EgressLog, which drops repeats and may be shared by threads.
 */
#include "kavrik_tools/web/egress_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace kavrik {
namespace {

struct UrlCase {
  const char* url;
  const char* destination;  // nullptr: nothing parsed
  bool local;
};

// The port is dropped when it is the scheme's default, 443 for https and 80 for http, and kept
// otherwise. Hosts come out in lower case, IPv6 hosts keep their brackets, and a missing scheme is
// accepted. A blank inside the host or a file URL gives no entry.
TEST(ParseUrlLenient, Destinations) {
  const UrlCase cases[] = {
      {"localhost:8080/api/tags", "localhost:8080", true},
      {"example.com:3000/path", "example.com:3000", false},
      {"https://example.com:443/x", "example.com", false},
      {"https://example.com:8443/x", "example.com:8443", false},
      {"http://example.com:80/", "example.com", false},
      {"http://127.0.0.5/", "127.0.0.5", true},
      {"http://127.0.0.5:9000/", "127.0.0.5:9000", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"0.0.0.0:11434", "0.0.0.0:11434", true},
      {"http://10.0.0.1/", "10.0.0.1", false},
      {"https://www.example.org/search?q=1", "www.example.org", false},
      {"http://[::1]:8080/v1", "[::1]:8080", true},
      {"http://[::]/", "[::]", true},
      {"http://[2001:db8::1]/", "[2001:db8::1]", false},
      {"HTTPS://Example.COM/Page", "example.com", false},
      {"http://LOCALHOST:1234", "localhost:1234", true},
      {"  \u00a0https://example.com/\u3000 ", "example.com", false},
      {"ws://127.0.0.1:9/socket", "127.0.0.1:9", true},
      {"http://local host/", nullptr, false},
      {"a url with spaces", nullptr, false},
      {"file:///etc/passwd", nullptr, false},
      {"", nullptr, false},
      {"http://", nullptr, false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto entry = parse_url_lenient(c.url, "web_fetch");
    if (c.destination == nullptr) {
      // The streamed part is evaluated only on failure, when entry does hold a value to
      // dereference.
      EXPECT_FALSE(entry.has_value()) << entry->destination;
      continue;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->destination, c.destination);
    EXPECT_EQ(entry->local, c.local);
    EXPECT_EQ(entry->via, "web_fetch");
  }
}

TEST(IsLocalHost, Hosts) {
  EXPECT_TRUE(is_local_host("LocalHost"));
  EXPECT_TRUE(is_local_host("127.255.0.1"));
  EXPECT_TRUE(is_local_host("[::1]"));
  EXPECT_TRUE(is_local_host("::"));
  EXPECT_FALSE(is_local_host("128.0.0.1"));
  EXPECT_FALSE(is_local_host("localhost.example.com"));
  EXPECT_FALSE(is_local_host("127.0.0.1.example.com"));
  EXPECT_FALSE(is_local_host("::2"));
  EXPECT_FALSE(is_local_host(""));
}

// Entries differ by destination or by via. Of the five records, the first two fall together once
// path and case are gone, the third stays for its other via, and the fourth does not parse, which
// leaves three.
TEST(EgressLog, KeepsDistinctEntriesInFirstContactOrder) {
  EgressLog log;
  record_egress_destination(log, "https://Example.com/a", "web_fetch");
  record_egress_destination(log, "https://example.com/b", "web_fetch");
  record_egress_destination(log, "https://example.com/a", "web_search");
  record_egress_destination(log, "not a url at all", "web_fetch");
  record_egress_destination(log, "http://127.0.0.1:9/", "redirect");
  const std::vector<EgressEntry> expected = {
      {"example.com", "web_fetch", false},
      {"example.com", "web_search", false},
      {"127.0.0.1:9", "redirect", true},
  };
  EXPECT_EQ(log.entries(), expected);
}

TEST(EgressLog, ConcurrentRecordsLandOnce) {
  EgressLog log;
  std::vector<std::thread> threads;
  // Eight threads make 50 records each over 10 hosts, so each host is recorded 40 times and must
  // be kept once.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log] {
      for (int i = 0; i < 50; ++i) {
        record_egress_destination(log, "http://host" + std::to_string(i % 10) + ".test/",
                                  "web_search");
      }
    });
  }
  // The threads use log by reference and have to end before it is read; destroying a std::thread
  // that is still joinable would also end the program.
  for (std::thread& thread : threads) {
    thread.join();
  }
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Which host comes first depends on how the threads interleave, so entries are counted rather
    // than compared in order.
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         EgressEntry{"host" + std::to_string(i) + ".test", "web_search", false}),
              1);
  }
}

}  // namespace
}  // namespace kavrik
