/*
 * Turns a fixed table of command patterns into the default rule list. Each entry holds a regular
 * expression, a reason and a flag that picks one of two rule kinds, severe or deny. The table
 * keeps views into string literals, and the function copies them into owned strings in table
 * order, so a caller may change its list without touching the table.
 */
#include <string_view>
#include <vector>

#include "kavrik_agent/parallel/parallel_config.h"

namespace kavrik {

namespace {

// Plain views keep the table constexpr; the rules with their own strings are made only on request.
// The views stay valid for the whole run because they point to literals.
struct BuiltinRuleText {
  // True makes the entry a severe rule, false a deny rule. Entries can overlap: "curl x | bash"
  // fits the severe download-and-execute pattern and also the plain curl pattern, which is a deny
  // rule.
  bool severe;
  // Regular expression text, written in lower case. Word boundaries keep longer words apart: the
  // general wsl pattern finds a match in "wsl -l" but not in "wslpath".
  std::string_view pattern;
  std::string_view reason;
};

// Every backslash here is one character of the pattern (raw strings).
constexpr BuiltinRuleText kBuiltinCommandRules[] = {
    {true, R"(wsl\s+--unregister)", "wsl --unregister deletes a whole distribution"},
    {true, R"(wsl\s+--import)", "wsl --import overwrites a distribution"},
    {true, R"(wsl\s+--unmount)", "unmounts a wsl virtual disk"},
    {false, R"(wsl\s+--manage.*--set-sparse|wsl\s+--export)", "wsl management/export"},
    {false, R"(\bwsl\b)", "a sub-agent should not touch wsl / the VM subsystem"},
    {true, R"(\bdiskpart\b)", "disk partitioning tool"},
    {true, R"(\bformat(\s|\.com))", "formats a drive"},
    {true, R"(cipher\s+/w)", "cipher /w wipes free space"},
    {true, R"(\bbcdedit\b)", "boot configuration"},
    {true, R"(vssadmin\s+delete)", "deletes shadow copies"},
    {true, R"(\bwmic\s+.*(delete|shadowcopy))", "wmic delete operation"},
    {true, R"(\bdism\b)", "system image servicing"},
    {false, R"(\bsfc\b)", "system file checker"},
    {true, R"(\brd\s+/s)", "rd /s deletes a directory tree"},
    {true, R"(\bdel\s+(/f|/s|/q))", "del forced/recursive delete"},
    {true, R"(remove-item\b.*(-recurse|-force))", "PowerShell recursive forced delete"},
    {true, R"(\brm\s+(-[a-z]*r[a-z]*f|-[a-z]*f[a-z]*r|-[a-z]*r|-\-recursive))",
     "rm recursive delete"},
    {true, R"(\brm\s+-[a-z]*f)", "rm forced delete"},
    {true, R"(-delete\b)", "find -delete recursive delete"},
    {true, R"((^|\s)dd\s+)", "dd raw device write"},
    {true, R"(\bmkfs)", "creates a file system"},
    {true, R"(robocopy\b.*(/mir|/purge|/mov))", "robocopy mirror/purge"},
    {false, R"(\bxcopy\b.*(/y|/q))", "xcopy overwriting copy"},
    {true, R"(\breg(\.exe)?\s+(add|delete|import|restore|load|unload|save|export))",
     "registry write/delete"},
    {false, R"(\breg(\.exe)?\s+query)", "registry read"},
    {true, R"(\bsc(\.exe)?\s+(create|delete|config|stop))", "service management"},
    {true, R"(\bschtasks\b)", "scheduled task (persistence)"},
    {true, R"(\bnetsh\b)", "network stack configuration"},
    {true, R"(\bnet\s+(user|localgroup|share)\b)", "user/share management"},
    {true, R"(\bshutdown\b)", "shutdown"},
    {false, R"(\btaskkill\b)", "kills processes"},
    {true, R"(\bbcdboot\b|\breagentc\b|\bsetx\b)", "system-level configuration"},
    {true, R"(\bmklink\b)", "symbolic link (can point at system paths)"},
    {false, R"(\b attrib\s*\+s|\b attrib\s*\+h)", "hidden/system attributes"},
    {true,
     R"((curl|wget|invoke-webrequest|invoke-restmethod|iex|invoke-expression|irm)\b.*(\|\s*(bash|sh|powershell|iex)))",
     "download and execute"},
    {false, R"((curl|wget)\b)", "a sub-agent has no need for the network"},
    {false, R"(\bpip\s+install|\bnpm\s+install|\bnpx\b)",
     "installing dependencies is not a sub-agent's job"},
    {true, R"(\bsudo\b|\brunas\b|\bstart-process\b.*-verb\s+runas)", "privilege escalation"},
    {true, R"(\btakeown\b|\bicacls\b|\bcacls\b)", "changes ownership/ACLs"},
    {true, R"(\bchmod\s+(-r|--recursive)\b|\bchown\s+(-r|--recursive)\b)",
     "recursive permission/owner change"},
    {true, R"(\blaunchctl\s+(remove|disable|unload)\b|\bsystemctl\s+(stop|disable|mask)\b)",
     "system services"},
};

}  // namespace

std::vector<CommandRule> default_command_rules() {
  std::vector<CommandRule> rules;
  rules.reserve(std::size(kBuiltinCommandRules));
  // The table's order is kept, so narrow entries such as the one for "wsl --unregister" stay ahead
  // of the general wsl entry.
  for (const BuiltinRuleText& rule : kBuiltinCommandRules) {
    std::string pattern(rule.pattern);
    std::string reason(rule.reason);
    // Only one branch of the choice runs, so neither string is moved twice.
    rules.push_back(rule.severe ? CommandRule::severe(std::move(pattern), std::move(reason))
                                : CommandRule::deny(std::move(pattern), std::move(reason)));
  }
  return rules;
}

}  // namespace kavrik
