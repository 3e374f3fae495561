// The documents of the built-in skills, held in the program as constants.
#include <array>

#include "kavrik_tools/skills/builtin_skills.h"

namespace kavrik {
namespace {

// Each element is a complete skill document, laid out as parse_builtin_skill expects: `---` on the
// first line, `name` and `description` fields, a closing `---`, then the Markdown body. Adjacent
// literals join into one string and a comma ends a document. Losing the comma between two
// documents would merge them and leave the last of the ten elements empty; the array would still
// compile, but parsing would reject the empty one for its missing frontmatter. Line breaks in the
// text come from `\n` alone, so a literal may be wrapped anywhere in the source.
constexpr std::array<std::string_view, 10> kCodingSkillTexts = {
    "---\n"
    "name: architecture\n"
    "description: System design: requirements -> constraints -> module split -> interfaces -> "
    "implementation\n"
    "---\n"
    "# Architecture design\n"
    "1. Pin down requirements and constraints (performance / concurrency / maintainability / "
    "scale)\n"
    "2. Split into modules: single responsibility, clear interfaces\n"
    "3. Draw the data flow: where data comes from -> how it is processed -> where it goes\n"
    "4. Choose data structures and key algorithms, and give the reasons\n"
    "5. Write the design document first (design.md), then implement; the implementation follows "
    "the design\n",

    "---\n"
    "name: bug_fix\n"
    "description: Systematic debugging: reproduce -> locate -> minimal fix -> verify\n"
    "---\n"
    "# Bug-fixing process\n"
    "1. Reproduce: produce a minimal reproducing input and confirm the error really occurs\n"
    "2. Locate: use logging / bisection / isolation to find the exact failing line and the root "
    "cause\n"
    "3. Fix: make the smallest change; do not refactor unrelated code while you are there\n"
    "4. Verify: rerun the original reproducing input plus the related tests; confirm the fix and "
    "that nothing else broke\n"
    "5. If the fix does not work, go back to step 2 and try a different idea; do not repeat the "
    "same kind of fix\n",

    "---\n"
    "name: code_review\n"
    "description: Review: correctness / edge cases / style / security\n"
    "---\n"
    "# Code review\n"
    "1. Correctness: edge cases, empty input, type errors, off-by-one\n"
    "2. Logic: unhandled exceptions, races, resource leaks\n"
    "3. Style: naming, duplicated code, overlong functions\n"
    "4. Security: injection, hard-coded secrets, dangerous permissions\n"
    "5. Output: list the issues by severity; for each give the location plus a suggested fix\n",

    "---\n"
    "name: documentation\n"
    "description: Documentation standards: README / comments / change records\n"
    "---\n"
    "# Documentation standards\n"
    "1. README: purpose, quick start, configuration, examples\n"
    "2. Code comments explain why, not what\n"
    "3. Key functions get a docstring (purpose / parameters / return value)\n"
    "4. Changes go into the CHANGELOG or the documentation change record\n"
    "5. Keep documentation and code consistent\n",

    "---\n"
    "name: git_workflow\n"
    "description: git discipline: check status first, small commits, branch and merge\n"
    "---\n"
    "# git workflow\n"
    "1. Before acting, run git status / git diff to understand the current state\n"
    "2. If not initialised, git init first; if git complains about a missing identity, set git "
    "config user.name/user.email\n"
    "3. Small commits: one logical change per commit, with a short, clear message\n"
    "4. New features on a branch: git checkout -b feature/xxx, merge once done\n"
    "5. Merge: git checkout main && git merge feature/xxx\n"
    "6. Use git log --oneline to confirm the commit history looks as expected\n",

    "---\n"
    "name: performance\n"
    "description: Measure first to find hotspots, then optimise, then compare\n"
    "---\n"
    "# Performance optimisation\n"
    "1. Measure first: time/cProfile to find hotspots; record the baseline numbers\n"
    "2. Optimise only the hotspots, never by guesswork\n"
    "3. Common moves: avoid O(n^2) (use set/dict), list comprehensions, cut repeated computation, "
    "caching\n"
    "4. Measure again after optimising; record the speed-up factor\n"
    "5. Keep behaviour correct; all tests green\n",

    "---\n"
    "name: python_best_practices\n"
    "description: Python conventions: type hints / pathlib / exceptions / style\n"
    "---\n"
    "# Python coding conventions\n"
    "1. Type hints: def f(x: int) -> str\n"
    "2. Use pathlib.Path for paths, not string concatenation\n"
    "3. Catch specific exceptions; avoid bare except\n"
    "4. snake_case naming that states the intent clearly\n"
    "5. Use with to manage files / resources\n"
    "6. When done, verify the syntax with python -m py_compile\n",

    "---\n"
    "name: refactor\n"
    "description: Refactoring: behaviour unchanged, structure changed; deliver only when all "
    "tests are green\n"
    "---\n"
    "# Refactoring principles\n"
    "1. Behaviour unchanged, structure changed; tests must be all green before and after the "
    "refactor\n"
    "2. Extract duplicated logic into functions; split long functions into small ones\n"
    "3. One kind of refactoring at a time; run the tests after every step\n"
    "4. Names are documentation: variable / function names state the intent\n"
    "5. Do not add features while you are there; that is a new requirement, not a refactor\n",

    "---\n"
    "name: security_review\n"
    "description: Security checklist: injection / path traversal / sensitive data / "
    "permissions\n"
    "---\n"
    "# Security check\n"
    "1. Input validation: shell command concatenation -> command injection; SQL string "
    "concatenation -> SQL injection; uncontrolled path joining -> path traversal\n"
    "2. Sensitive data: hard-coded passwords / API keys / secrets -> must be removed or moved to "
    "environment variables\n"
    "3. Permissions: check whether file paths can escape (..) and whether writes can land "
    "anywhere\n"
    "4. Fixes: prefer parameterised queries, allow-list validation, subprocess with an argument "
    "list (no shell=True string building)\n"
    "5. After fixing, run the tests to confirm behaviour is unchanged\n",

    "---\n"
    "name: test_driven\n"
    "description: Write a failing test before implementing; the TDD red-green-refactor cycle\n"
    "---\n"
    "# TDD cycle\n"
    "1. First write a test that fails (red), describing the expected behaviour\n"
    "2. Write the minimal implementation that makes it pass (green)\n"
    "3. Refactor, keeping all tests green\n"
    "4. Run with pytest -q; on failure read only the first failing test and fix until it passes\n"
    "5. Test files are named test_*.py, functions test_*; assertions must be specific\n",
};

// Same layout as the coding documents. Field values start after the first colon of their line, so
// `description: Report format: ## sections` keeps `Report format: ## sections` whole. None of
// these documents sets `triggers` or `autoload`, so they parse with no trigger words and autoload
// off. The steps refer to tools by name, among them read_file, run_bash, create_file and
// web_search_multi; renaming a tool means changing the wording here too, because the compiler
// can't notice a stale name inside a string.
constexpr std::array<std::string_view, 4> kGeneralSkillTexts = {
    "---\n"
    "name: doc_digest\n"
    "description: Speed-read a long document: read it in chunks, produce a summary, key points "
    "and action items\n"
    "---\n"
    "# Speed-reading a long document\n"
    "1. Find the file with list_dir and read its start with read_file; for a very large file, "
    "count its lines and slice it by line range with run_bash and python\n"
    "2. Read in chunks of 300-500 lines per chunk; from each chunk take what it says, the key "
    "figures, names, dates and conclusions\n"
    "3. Keep a one-sentence key point per chunk in the conversation; write no intermediate files\n"
    "4. Write the summary with create_file as markdown: a one-paragraph overview of at most 150 "
    "words; the key points, one per line, each with its source position (for example L120); a "
    "table of key figures, dates and names; the action items; the questions the text leaves "
    "open\n"
    "5. When the user wants only a spoken summary, write no file and finish\n"
    "6. Never skip figures, conclusions or tables; keep what the text says apart from what you "
    "infer\n",

    "---\n"
    "name: file_organizer\n"
    "description: Tidy a folder: group by type / date, batch rename, find duplicates\n"
    "---\n"
    "# File organising\n"
    "1. List the folder first; work in batches of at most 200 files\n"
    "2. Without rules from the user, group by extension (images, documents, archives, "
    "installers, other) or by year and month\n"
    "3. Move files with run_bash and python (shutil.move); create the target folder first\n"
    "4. Rename by one rule (a prefix with a number, or the date followed by the old name); show "
    "an \"old name -> new name\" list for confirmation before any name changes\n"
    "5. Find duplicates by the same name in different folders or by size plus content hash "
    "(hashlib); only report them\n"
    "6. Finish with counts (files in total, moved, renamed, suspected duplicates) and a list of "
    "the files left unhandled, with the reasons\n"
    "7. Red lines: never move or delete paths outside the working directory; never delete, only "
    "move; do not touch suspected duplicates until the user confirms\n",

    "---\n"
    "name: markdown_report\n"
    "description: Report format: ## sections, bullet points, conclusion first\n"
    "---\n"
    "# Report format\n"
    "1. Put the title and a one-sentence conclusion at the top\n"
    "2. Use ## sections: Background, Method, Results, Conclusion\n"
    "3. Put data in tables or lists and code in fenced blocks\n"
    "4. End with the conclusion, the limitations and the next steps\n"
    "5. Be concise and give concrete numbers\n",

    "---\n"
    "name: web_research\n"
    "description: Deep research: multi-query search + cross-checking, summarised into a report "
    "file\n"
    "---\n"
    "# Deep research and report\n"
    "1. Split the question into 3 to 5 specific queries and run them at once with "
    "web_search_multi\n"
    "2. Pick the 2 to 4 most relevant links\n"
    "3. Fetch their full text with web_fetch (saved under sources/) and take the key facts from "
    "the source text, not from the snippets\n"
    "4. Back every key figure or conclusion with at least two independent sources; write down "
    "and flag any disagreement\n"
    "5. Write a markdown report with create_file in the working directory, its file name holding "
    "the topic and the date: a one-sentence conclusion first, the key findings each with its "
    "fact and source link, the disagreements and uncertainties, the list of sources\n"
    "6. End with finish, giving the conclusion and the report's path\n"
    "7. Make every query differ from the others, since the anti-loop guard blocks a repeated "
    "query; say plainly what cannot be found, never invent it\n",
};

}  // namespace

// Returns a view and copies nothing. The array and its literals have static storage, so the span
// stays valid for the whole run of the program. parse_builtin_skill copies the text into the skill
// it builds, so the skills don't depend on this view. Adding a document takes a change to the
// array's size and none here, as the span takes its length from the array.
std::span<const std::string_view> builtin_coding_skill_texts() { return kCodingSkillTexts; }

// Kept apart from the coding set so that a caller can load either one alone. The order of the
// array is the order of the parsed skills, apart from documents that fail to parse. The skill's
// name comes from the frontmatter, not from its position: `doc_digest` gets the path
// `<built-in>/doc_digest.md`.
std::span<const std::string_view> builtin_general_skill_texts() { return kGeneralSkillTexts; }

}  // namespace kavrik
