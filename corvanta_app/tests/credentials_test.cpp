/*
 * Tests how API keys of model servers are kept: trimmed on the way in and out, one item per
 * backend, and deleted when blank. Most tests put Credentials on an in-memory store that answers
 * through a run loop, so a result arrives only once the loop has run. The last test repeats the
 * round trip against the desktop's keyring and runs only when the environment provides a throwaway
 * one. A failed read looks like an absent key to the caller and shows in the log, while failed
 * writes and deletes return their error.
 */
#include "corvanta_app/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/run_loop.h"
#include "support/event_wait.h"
#include "support/memory_secret_store.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using testing::MemorySecretStore;

// The members build on each other by reference, clock to loop to store to Credentials, so their
// order of declaration matters for construction and, reversed, for destruction.
class CredentialsTest : public ::testing::Test {
 protected:
  // The stored key as Credentials reads it, after the store answered.
  std::string readKey(ModelBackend backend) {
    std::optional<std::string> out;
    _credentials.modelServerApiKey(backend, [&](std::string key) { out = std::move(key); });
    // The callback must not run inside the call: callers may rely on finishing their own step
    // before the answer comes.
    EXPECT_FALSE(out) << "answered inside the call";
    _loop.runUntilIdle();
    EXPECT_TRUE(out) << "never answered";
    // An absent key reads as an empty string, so silence needs a text of its own.
    return out.value_or("<none>");
  }
  base::Result<void> setKey(ModelBackend backend, const std::string& key) {
    std::optional<base::Result<void>> out;
    _credentials.setModelServerApiKey(backend, key, [&](base::Result<void> r) { out = r; });
    EXPECT_FALSE(out) << "answered inside the call";
    _loop.runUntilIdle();
    return out.value_or(base::fail("test", "never answered"));
  }

  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  MemorySecretStore _store{_loop};
  Credentials _credentials{_store};
};

TEST(CredentialsKey, OneItemPerBackend) {
  // The backend is part of the item's name, so replacing or deleting one key leaves the others
  // alone.
  EXPECT_EQ(Credentials::modelServerKey(ModelBackend::OpenAi), "model_server.openai.api_key");
  EXPECT_EQ(Credentials::modelServerKey(ModelBackend::LmStudio), "model_server.lmstudio.api_key");
}

TEST_F(CredentialsTest, StoresTheTrimmedKeyUnderTheBackendsItem) {
  ASSERT_TRUE(setKey(ModelBackend::OpenAi, "  sk-one \n"));
  EXPECT_EQ(_store.items,
            (std::map<std::string, std::string>{{"model_server.openai.api_key", "sk-one"}}));
  EXPECT_EQ(readKey(ModelBackend::OpenAi), "sk-one");
  // The key saved for one backend does not show up for another, and a missing item is an empty
  // key, not an error.
  EXPECT_EQ(readKey(ModelBackend::LmStudio), "");
}

TEST_F(CredentialsTest, ReadingTrimsWhatTheStoreHolds) {
  // Written past Credentials, so the spaces really are in the store and only the read can remove
  // them.
  _store.items["model_server.ollama.api_key"] = "\t key-2  ";
  EXPECT_EQ(readKey(ModelBackend::Ollama), "key-2");
}

TEST_F(CredentialsTest, ABlankKeyDeletesTheItem) {
  _store.items["model_server.openai.api_key"] = "sk-old";
  _store.items["model_server.lmstudio.api_key"] = "lm-key";
  // A key of spaces is empty after trimming, which means delete. Storing it would leave an item
  // that holds no key.
  ASSERT_TRUE(setKey(ModelBackend::OpenAi, "   "));
  EXPECT_EQ(_store.items,
            (std::map<std::string, std::string>{{"model_server.lmstudio.api_key", "lm-key"}}));
  // Deleting what is not there is no failure.
  EXPECT_TRUE(setKey(ModelBackend::OpenAi, ""));
}

TEST_F(CredentialsTest, AFailedReadGivesNoKeyAndLogsNoSecret) {
  _store.items["model_server.openai.api_key"] = "sk-secret-value";
  _store.failure = "The name org.freedesktop.secrets was not provided";
  base::LogCapture log;
  // The caller cannot tell this from a missing key; the log line is the only trace of the failure,
  // and it names the item but not its value.
  EXPECT_EQ(readKey(ModelBackend::OpenAi), "");
  EXPECT_TRUE(log.contains("corvanta.credentials",
                           "reading model_server.openai.api_key from the keychain failed: "
                           "The name org.freedesktop.secrets was not provided"));
  for (const auto& entry : log.entries()) {
    EXPECT_EQ(entry.message.find("sk-secret"), std::string::npos) << entry.message;
  }
}

TEST_F(CredentialsTest, StoreAndDeleteFailuresPassToTheCaller) {
  _store.failure = "locked";
  auto stored = setKey(ModelBackend::OpenAi, "sk-new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "locked");
  // The blank key takes the delete path, so both kinds of write are seen to pass on the store's
  // error.
  auto deleted = setKey(ModelBackend::OpenAi, " ");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "locked");
  EXPECT_TRUE(_store.items.empty());
}

// The platform's store: the Secret Service of a throwaway gnome-keyring
// daemon in a private D-Bus session (tests/with_keyring.sh starts both and
// runs this test alone; elsewhere it is skipped).
TEST(KeychainStore, RoundTripsThroughTheSecretService) {
  // The skip variable is looked at first, and its value becomes the message shown.
  if (const char* skip = std::getenv("VEMILOTA_KEYRING_SKIP")) GTEST_SKIP() << skip;
  if (std::getenv("VEMILOTA_KEYRING") == nullptr) {
    GTEST_SKIP() << "needs the throwaway keyring of tests/with_keyring.sh";
  }
  testing::ensureQtApp();
  KeychainCredentials store;
  Credentials credentials(store);
  const std::string item = Credentials::modelServerKey(ModelBackend::OpenAi);

  base::ManualClock clock;
  base::RunLoop loop{clock};
  // The assertion leaves only this lambda, so the helpers below still need a fallback value for an
  // answer that never came.
  auto wait = [&](const auto& answered) {
    ASSERT_TRUE(testing::waitFor(loop, [&] { return answered.has_value(); }))
        << "the keychain never answered";
  };
  auto set = [&](const std::string& key) {
    std::optional<base::Result<void>> out;
    credentials.setModelServerApiKey(ModelBackend::OpenAi, key,
                                     [&](base::Result<void> r) { out = r; });
    wait(out);
    return out.value_or(base::fail("test", "no answer"));
  };
  auto get = [&] {
    std::optional<std::string> out;
    credentials.modelServerApiKey(ModelBackend::OpenAi,
                                  [&](std::string key) { out = std::move(key); });
    wait(out);
    return out.value_or("<none>");
  };
  // Reads past Credentials, because get() turns both an absent item and a failed read into an
  // empty string.
  auto raw = [&] {
    std::optional<base::Result<std::optional<std::string>>> out;
    store.read(item, [&](base::Result<std::optional<std::string>> r) { out = std::move(r); });
    wait(out);
    return out.value_or(base::fail("test", "no answer"));
  };

  // The round trip starts from an empty keyring; an item left by an earlier run would fail here.
  auto absent = raw();
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_EQ(get(), "");

  auto stored = set(" sk-first ");
  ASSERT_TRUE(stored) << stored.error().message;
  // The stored text itself is trimmed, not just what get() returns.
  EXPECT_EQ(raw().value_or(std::nullopt), std::optional<std::string>("sk-first"));
  ASSERT_TRUE(set("sk-second"));
  EXPECT_EQ(get(), "sk-second");

  ASSERT_TRUE(set(""));
  // The fallback is a text on purpose: a failed read then differs from nullopt and cannot pass for
  // a deleted item.
  EXPECT_EQ(raw().value_or("<failed>"), std::nullopt);
  EXPECT_TRUE(set("")) << "deleting an absent item";
}

}  // namespace
}  // namespace corvanta
