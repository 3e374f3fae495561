/*
 * Pins how the model engine is chosen from command line options, environment variables and the
 * config file. Single settings are resolved first, then the cloud and local endpoints built from
 * them, then active_engine, which names the engine in effect, and last check_backend_choice, which
 * returns a problem text or nothing. Offline mode cuts across these steps: it turns the cloud
 * endpoint off and refuses an engine on another machine.
 */
#include "kavrik_conversation/config/backend_choice.h"

#include <base/log.h>
#include <gtest/gtest.h>

namespace kavrik {
namespace {

Config with_cloud(const char* cloud_json) {
  Config config;
  config.cloud = base::Json::parse(cloud_json);
  return config;
}

// An environment without variables keeps the results independent of the machine the tests run on.
const EnvLookup kNoEnv = fixed_env({});

// A set variable overrides the second argument, even with a word nobody knows: banana means
// online. Blank text and bytes that are not UTF-8 count as unset, so the second argument decides
// again. The third argument forces offline mode whatever the variable says.
TEST(OfflineMode, EnvironmentWordDecidesAlone) {
  EXPECT_FALSE(offline_mode(kNoEnv, false, false));
  EXPECT_TRUE(offline_mode(kNoEnv, true, false));
  EXPECT_FALSE(offline_mode(fixed_env({{"AGENT_OFFLINE", "banana"}}), true, false));
  EXPECT_FALSE(offline_mode(fixed_env({{"AGENT_OFFLINE", "no"}}), true, false));
  EXPECT_TRUE(offline_mode(fixed_env({{"AGENT_OFFLINE", " On "}}), false, false));
  EXPECT_TRUE(offline_mode(fixed_env({{"AGENT_OFFLINE", "   "}}), true, false));
  EXPECT_TRUE(offline_mode(fixed_env({{"AGENT_OFFLINE", "0"}}), false, true));
  EXPECT_TRUE(offline_mode(fixed_env({{"AGENT_OFFLINE", "\xff"}}), true, false));
}

TEST(OfflineMode, UnknownWordIsReported) {
  // The capture has to exist before the call, or the warning would be missed.
  base::LogCapture capture;
  EXPECT_FALSE(offline_mode(fixed_env({{"AGENT_OFFLINE", "ys"}}), false, false));
  EXPECT_TRUE(capture.contains(
      "kavrik.config", "AGENT_OFFLINE: expected a yes/no word, got \"ys\"; running online"));
}

TEST(LocalBackendSetting, OptionThenEnvironmentThenFile) {
  Config config;
  // The padded values show that results are trimmed. The number under type is not text and reads
  // as an empty setting.
  config.local_backend =
      base::Json::parse(R"({"api_key": "  file-key ", "base_url": " http://f/v1 ", "type": 5})");
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "api_key"), "file-key");
  EXPECT_EQ(local_backend_setting(fixed_env({{"KAVRIK_API_KEY", "  env-key "}}), config, "api_key"),
            "env-key");
  // A blank variable does not hide the value from the file.
  EXPECT_EQ(local_backend_setting(fixed_env({{"KAVRIK_API_KEY", "   "}}), config, "api_key"),
            "file-key");
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "base_url"), "http://f/v1");
  config.base_url_override = "  ";
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "base_url"), "");
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "type"), "");
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "missing"), "");
  config.local_backend = base::Json::parse(R"({"api_key": 7})");
  EXPECT_EQ(local_backend_setting(kNoEnv, config, "api_key"), "");
}

TEST(CloudBackendConfig, EnabledSectionInEffect) {
  // Spaces around the values and the three slashes at the end of the URL are removed, which leaves
  // one form of the address to compare and to append paths to.
  Config config =
      with_cloud(R"({"enabled": true, "base_url": " https://api.x/v1/// ", "model": " m1 ",
                     "api_key": " k "})");
  EXPECT_EQ(cloud_backend_config(kNoEnv, config),
            (CloudBackendConfig{"https://api.x/v1", "k", "m1"}));
  EXPECT_EQ(cloud_backend_config(fixed_env({{"KAVRIK_CLOUD_API_KEY", " envk "}}), config)->api_key,
            "envk");
  EXPECT_EQ(active_engine(kNoEnv, config), (ActiveEngine{"cloud", "https://api.x/v1"}));
}

TEST(CloudBackendConfig, WhatTurnsItOff) {
  // This section is complete without an api_key. The cases below start from it or leave something
  // out, so the endpoint goes off for the reason under test.
  const char* good = R"({"enabled": true, "base_url": "https://api.x/v1", "model": "m"})";
  Config named = with_cloud(good);
  // Naming a local engine in the config file is enough to turn the cloud endpoint off, just as the
  // command line option is.
  named.backend = Backend::Ollama;
  EXPECT_FALSE(cloud_backend_config(kNoEnv, named));
  Config overridden = with_cloud(good);
  overridden.backend_override = Backend::LmStudio;
  EXPECT_FALSE(cloud_backend_config(kNoEnv, overridden));
  Config offline = with_cloud(good);
  offline.offline_mode = true;
  EXPECT_FALSE(cloud_backend_config(kNoEnv, offline));
  EXPECT_FALSE(cloud_backend_config(fixed_env({{"AGENT_OFFLINE", "yes"}}), with_cloud(good)));
  // A blank model counts as a missing one.
  EXPECT_FALSE(cloud_backend_config(
      kNoEnv, with_cloud(R"({"enabled": true, "base_url": "https://a", "model": "   "})")));
  EXPECT_FALSE(cloud_backend_config(kNoEnv, with_cloud(R"({"enabled": true, "model": "m"})")));
}

// Only a real yes word switches the endpoint on; a typo or another kind of
// value must not send conversations off the machine.
TEST(CloudBackendConfig, EnabledAcceptsOnlyYesNoWords) {
  struct Case {
    const char* enabled;
    bool in_effect;
    const char* warning;
  } cases[] = {
      {"\"yes\"", true, nullptr},
      {"\" On \"", true, nullptr},
      {"false", false, nullptr},
      {"\"no\"", false, nullptr},
      {"null", false, nullptr},
      {"\"noo\"", false,
       "cloud.enabled: expected true or false, got \"noo\"; the cloud endpoint stays off"},
      {"1", false, "cloud.enabled: expected true or false, got 1; the cloud endpoint stays off"},
  };
  for (const Case& c : cases) {
    // The enabled value is spliced in as raw JSON, so its quotes are part of the case: 1 is a
    // number here, while a quoted yes is a word.
    std::string cloud =
        std::string(R"({"base_url": "https://a/v1", "model": "m", "enabled": )") + c.enabled + "}";
    // A capture for each round keeps a warning from one case out of the next.
    base::LogCapture capture;
    EXPECT_EQ(cloud_backend_config(kNoEnv, with_cloud(cloud.c_str())).has_value(), c.in_effect)
        << c.enabled;
    if (c.warning) {
      EXPECT_TRUE(capture.contains("kavrik.config", c.warning)) << c.enabled;
    } else {
      // Plain off values must stay silent; a warning is reserved for values that are not
      // understood.
      EXPECT_TRUE(capture.entries().empty()) << c.enabled;
    }
  }
}

TEST(LocalBackendConfig, ChoiceByKind) {
  Config lmstudio;
  // LM Studio has a default address and works without any settings. The OpenAI kind below has none
  // and gives nothing until a base_url is set.
  lmstudio.backend_override = Backend::LmStudio;
  EXPECT_EQ(local_backend_config(kNoEnv, lmstudio),
            (LocalBackendConfig{"http://127.0.0.1:1234/v1", "", "LM Studio"}));

  Config openai_without_url;
  openai_without_url.backend_override = Backend::OpenAi;
  EXPECT_FALSE(local_backend_config(kNoEnv, openai_without_url));

  Config openai;
  openai.backend = Backend::OpenAi;
  openai.local_backend = base::Json::parse(R"({"base_url": "http://gpu:8000/v1/"})");
  EXPECT_EQ(local_backend_config(fixed_env({{"KAVRIK_API_KEY", "k"}}), openai),
            (LocalBackendConfig{"http://gpu:8000/v1", "k", "OpenAI-compatible"}));

  // The copy still has a base_url, yet Ollama gives no local config, because its address comes
  // from ollama_host or OLLAMA_HOST.
  Config ollama = openai;
  ollama.backend = Backend::Ollama;
  EXPECT_FALSE(local_backend_config(kNoEnv, ollama));
}

TEST(LocalBackendConfig, NoKindNeedsTypeOpenAi) {
  Config config;
  config.local_backend = base::Json::parse(R"({"type": "openai", "base_url": "http://h:1/v1/"})");
  EXPECT_EQ(local_backend_config(kNoEnv, config),
            (LocalBackendConfig{"http://h:1/v1", "", "OpenAI-compatible"}));
  EXPECT_EQ(active_engine(kNoEnv, config), (ActiveEngine{"OpenAI-compatible", "http://h:1/v1"}));
  // With no backend named, type has to be exactly openai. Both lmstudio and the spelling OpenAI
  // are passed over, and the engine stays Ollama at its default address.
  config.local_backend["type"] = "lmstudio";
  EXPECT_FALSE(local_backend_config(kNoEnv, config));
  EXPECT_EQ(active_engine(kNoEnv, config), (ActiveEngine{"Ollama", "http://127.0.0.1:11434"}));
  config.local_backend["type"] = "OpenAI";
  EXPECT_FALSE(local_backend_config(kNoEnv, config));
}

TEST(ActiveEngine, OllamaHonoursOllamaHost) {
  Config config;
  config.ollama_host = "http://cfg:11434";
  EXPECT_EQ(active_engine(kNoEnv, config).url, "http://cfg:11434");
  EXPECT_EQ(active_engine(fixed_env({{"OLLAMA_HOST", "10.0.0.2:11434"}}), config).url,
            "http://10.0.0.2:11434");
}

TEST(CheckBackendChoice, ProblemTexts) {
  // Two problems at once: a remote engine in offline mode and a base URL without a fitting
  // backend. The offline one is the one reported.
  Config remote_offline;
  remote_offline.offline_mode = true;
  remote_offline.ollama_host = "http://192.168.1.5:11434";
  remote_offline.base_url_override = "http://x/v1";
  EXPECT_EQ(check_backend_choice(kNoEnv, remote_offline),
            "offline: the model engine at http://192.168.1.5:11434 is not on this machine");

  Config base_url_alone;
  base_url_alone.base_url_override = "http://x/v1";
  EXPECT_EQ(check_backend_choice(kNoEnv, base_url_alone),
            "--base-url needs --backend lmstudio or openai (Ollama's address is OLLAMA_HOST)");
  base_url_alone.backend_override = Backend::Ollama;
  EXPECT_EQ(check_backend_choice(kNoEnv, base_url_alone),
            "--base-url needs --backend lmstudio or openai (Ollama's address is OLLAMA_HOST)");
  // With the option cleared, the backend from the config file counts, and LM Studio can use a base
  // URL.
  base_url_alone.backend_override.reset();
  base_url_alone.backend = Backend::LmStudio;
  EXPECT_EQ(check_backend_choice(kNoEnv, base_url_alone), std::nullopt);

  Config openai;
  openai.backend_override = Backend::OpenAi;
  EXPECT_EQ(
      check_backend_choice(kNoEnv, openai),
      "backend \"openai\" (from --backend) needs local_backend.base_url, the server's /v1 URL");
  // The text names the source of the choice, so the same gap reads differently for the option and
  // for the config file.
  openai.backend_override.reset();
  openai.backend = Backend::OpenAi;
  EXPECT_EQ(check_backend_choice(kNoEnv, openai),
            "backend \"openai\" (from config.json backend) needs local_backend.base_url, the "
            "server's /v1 URL");
  EXPECT_EQ(check_backend_choice(kNoEnv, Config{}), std::nullopt);
}

TEST(CheckBackendChoice, OfflineAcceptsOnlyThisMachine) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"http://LOCALHOST:11434", true},
      {"http://[::1]:11434", true},
      {"127.0.0.2:11434", true},
      {"http://0.0.0.0:11434", true},
      {"http://[::]:1", true},
      {"https://127.9.9.9", true},
      {"http://192.168.1.5:11434", false},
      {"http://localhost.example", false},
      {"http://[fe80::1]:1", false},
      {"http://:11434", false},
      {"http://h:99999", false},
  };
  for (const Case& c : cases) {
    Config config;
    config.forced_offline = true;
    config.ollama_host = c.host;
    std::optional<std::string> problem = check_backend_choice(kNoEnv, config);
    if (c.local) {
      EXPECT_EQ(problem, std::nullopt) << c.host;
    } else {
      // The address is repeated as the user wrote it, not in a cleaned-up form.
      EXPECT_EQ(problem,
                std::string("offline: the model engine at ") + c.host + " is not on this machine");
    }
  }
}

}  // namespace
}  // namespace kavrik
