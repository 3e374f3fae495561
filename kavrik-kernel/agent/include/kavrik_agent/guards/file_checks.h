#pragma once
// File checks before a turn may finish: the files a finish summary presents,
// the deliverables a task asks for, the artefacts a plan lists and the files
// an instruction names that this turn never wrote. Names are the file-name
// tokens of a text (a name with one of the document, data, image or code
// extensions); a name counts as present when it exists at the top of the
// work folder or when a file of that name lies anywhere below it.
//
// The work folder is walked at most once per call and only when a name is
// not found at the top; the walk follows no folder links, so a tree that
// links back into itself ends, and unreadable folders are skipped.
//
// Threading: read the file system only; safe from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/guards/command_record.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {

// The file-name tokens of a text in text order, repeats kept, as written.
std::vector<std::string> file_name_tokens(std::string_view text);

// Calls `visit` with the name of every entry below `root` that is not a
// folder (links are not followed), until it returns false.
void walk_file_names(const std::filesystem::path& root,
                     const std::function<bool(std::string_view name)>& visit);

// The tokens of the text that name no file present, in order.
std::vector<std::string> named_files_missing(std::string_view text,
                                             const std::filesystem::path& workdir);

// named_files_missing of the texts of all plan items, done or not, joined
// by line feeds (the plan of `plan_folder`); empty without a plan.
std::vector<std::string> plan_files_missing(const std::filesystem::path& plan_folder,
                                            const std::filesystem::path& workdir);

// The last six words before `position`, joined by single blanks, with one
// blank before and after.
std::string task_context_words(std::string_view text, std::size_t position);

// The missing files the task asks to produce: harness files, files the
// summary reports as failed, and names the task only reads are dropped.
std::vector<std::string> task_files_missing(std::string_view task, std::string_view summary,
                                            const std::filesystem::path& workdir);

// The files the instruction names as deliverables that this turn did not
// write, each with the places a file of that name was written instead.
std::vector<MisplacedWrite> unwritten_instruction_files(std::string_view instruction,
                                                        std::string_view summary,
                                                        const std::vector<CommandRecord>& records,
                                                        const std::filesystem::path& workdir);

struct NamedFileTargets {
  std::vector<std::string> names;
  // " (<descriptions of the findings with places>)" or empty.
  std::string note;
};
NamedFileTargets named_file_targets_note(const std::vector<MisplacedWrite>& findings);

// "- item" lines joined by line feeds.
std::string format_file_list(const std::vector<std::string>& items);

// The held-reply or rejected-finish message for the findings.
std::string unwritten_files_message(std::string_view prefix,
                                    const std::vector<MisplacedWrite>& findings,
                                    const std::filesystem::path& workdir);

}  // namespace kavrik
