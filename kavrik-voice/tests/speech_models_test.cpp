/*
 * Builds small model folders in temporary directories and checks which of them the finder accepts
 * and which files it picks. A search takes an ordered list of base folders and a model name, and
 * tries the bases in turn until one yields tokens, encoder, decoder and joiner together. The list
 * of bases comes from a separate function that puts an environment setting ahead of the two
 * folders its caller passes. The tests judge names, places and file types, so the files hold just
 * a letter or a short line.
 */
#include "kavrik_voice/speech_models.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace kavrik::voice {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

constexpr const char* kModel = "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17";

// A complete model in `folder` (relative to the temporary folder).
fs::path write_model(const TempDir& dir, const std::string& folder) {
  dir.write(folder + "/tokens.txt", "a 0\n");
  // The names carry extra text between the part name and ".int8.onnx", so the finder has to match
  // by pattern and not by one fixed name.
  dir.write(folder + "/encoder-epoch-99-avg-1.int8.onnx", "e");
  dir.write(folder + "/decoder-epoch-99-avg-1.int8.onnx", "d");
  dir.write(folder + "/joiner-epoch-99-avg-1.int8.onnx", "j");
  return dir / folder;
}

TEST(SpeechModelDirsTest, Candidates) {
  struct DirsCase {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<fs::path> dirs;
  };
  // The variable's value goes in front of the caller's two folders. The first variable decides as
  // soon as it is set, even to an empty value, which adds no folder and still keeps the second one
  // from being read. Values are neither trimmed nor checked for duplicates, so " /exe/ " keeps its
  // spaces and "/exe" may appear twice.
  const std::vector<DirsCase> cases = {
      {"neither set", {}, {"/exe", "/home"}},
      {"own variable",
       {{"KAVRIK_STT_DIR", "/own"}, {"DOVRIN_STT_DIR", "/old"}},
       {"/own", "/exe", "/home"}},
      {"own variable empty hides the earlier name",
       {{"KAVRIK_STT_DIR", ""}, {"DOVRIN_STT_DIR", "/old"}},
       {"/exe", "/home"}},
      {"earlier name", {{"DOVRIN_STT_DIR", "/old"}}, {"/old", "/exe", "/home"}},
      {"earlier name empty", {{"DOVRIN_STT_DIR", ""}}, {"/exe", "/home"}},
      {"taken verbatim and repeated",
       {{"KAVRIK_STT_DIR", " /exe/ "}},
       {" /exe/ ", "/exe", "/home"}},
      {"caller repeats a candidate", {{"KAVRIK_STT_DIR", "/exe"}}, {"/exe", "/exe", "/home"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_model_dirs("/exe", "/home", fixed_env(c.env)), c.dirs) << c.name;
  }
}

TEST(FindSpeechModelFilesTest, CompleteModelBelowStt) {
  TempDir dir;
  const fs::path folder = write_model(dir, std::string("home/stt/") + kModel);
  // The first base does not exist, which must count as a miss and not end the search.
  const auto found = find_speech_model_files({dir / "missing", dir / "home"}, kModel);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tokens, folder / "tokens.txt");
  EXPECT_EQ(found->encoder, folder / "encoder-epoch-99-avg-1.int8.onnx");
  EXPECT_EQ(found->decoder, folder / "decoder-epoch-99-avg-1.int8.onnx");
  EXPECT_EQ(found->joiner, folder / "joiner-epoch-99-avg-1.int8.onnx");
  // The language list relies on the same layout, so a complete model under stt reports "en".
  EXPECT_EQ(installed_speech_langs({dir / "home"}), std::vector<std::string>{"en"});
}

TEST(FindSpeechModelFilesTest, ModelFolderGivenDirectlyOrBesideTheBase) {
  TempDir dir;
  const fs::path folder = write_model(dir, std::string("base/") + kModel);
  const auto beside = find_speech_model_files({dir / "base"}, kModel);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->tokens, folder / "tokens.txt");
  // Here the base is itself the model folder, recognised by its last path component.
  const auto direct = find_speech_model_files({folder}, kModel);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->tokens, folder / "tokens.txt");
  // A path that ends in a slash has an empty filename in std::filesystem, so comparing the
  // filename alone would miss this folder.
  const auto with_slash = find_speech_model_files({fs::path(folder.string() + "/")}, kModel);
  ASSERT_TRUE(with_slash);
  EXPECT_EQ(with_slash->encoder, folder / "encoder-epoch-99-avg-1.int8.onnx");
  // A base that holds the files but has another name is not the model folder.
  write_model(dir, "elsewhere");
  EXPECT_FALSE(find_speech_model_files({dir / "elsewhere"}, kModel));
}

TEST(FindSpeechModelFilesTest, IncompleteModels) {
  struct IncompleteCase {
    std::string name;
    std::vector<std::string> files;
  };
  // Each row breaks one requirement of a model: "int8" in the names, the tokens file, all three
  // network parts, the .onnx extension, or lower-case part names.
  const std::vector<IncompleteCase> cases = {
      {"no int8 in the names", {"tokens.txt", "encoder.onnx", "decoder.onnx", "joiner.onnx"}},
      {"no tokens", {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}},
      {"no joiner", {"tokens.txt", "encoder.int8.onnx", "decoder.int8.onnx"}},
      {"wrong extension",
       {"tokens.txt", "encoder.int8.onx", "decoder.int8.onnx", "joiner.int8.onnx"}},
      {"case matters",
       {"tokens.txt", "Encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps files of an earlier row from completing a later one.
    TempDir dir;
    for (const auto& file : c.files) {
      dir.write(std::string("home/stt/") + kModel + "/" + file, "x");
    }
    EXPECT_FALSE(find_speech_model_files({dir / "home"}, kModel)) << c.name;
    EXPECT_TRUE(installed_speech_langs({dir / "home"}).empty()) << c.name;
  }
}

TEST(FindSpeechModelFilesTest, TokensMustBeARegularFile) {
  TempDir dir;
  const std::string folder = std::string("home/stt/") + kModel;
  dir.write(folder + "/encoder.int8.onnx", "e");
  dir.write(folder + "/decoder.int8.onnx", "d");
  dir.write(folder + "/joiner.int8.onnx", "j");
  // A folder takes the place of the tokens file, so a test for mere existence would wrongly accept
  // this model.
  dir.folder(folder + "/tokens.txt");
  EXPECT_FALSE(find_speech_model_files({dir / "home"}, kModel));
}

TEST(FindSpeechModelFilesTest, FirstEncoderInByteOrder) {
  TempDir dir;
  const fs::path folder = write_model(dir, std::string("home/stt/") + kModel);
  // By byte value 'Z' (0x5A) sorts before 'a' (0x61), which sorts before the 'e' of the encoder
  // that write_model made. An order that ignored case would pick "a-encoder" instead.
  dir.write(std::string("home/stt/") + kModel + "/Zz-encoder.int8.onnx", "z");
  dir.write(std::string("home/stt/") + kModel + "/a-encoder.int8.onnx", "a");
  const auto found = find_speech_model_files({dir / "home"}, kModel);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->encoder, folder / "Zz-encoder.int8.onnx");
}

TEST(FindSpeechModelFilesTest, SttFolderWithoutTokensRejectsTheBaseButNotTheNext) {
  TempDir dir;
  // The empty folder under stt is chosen before the complete one beside it, and the finder does
  // not fall back within the same base.
  dir.folder(std::string("first/stt/") + kModel);
  write_model(dir, std::string("first/") + kModel);
  EXPECT_FALSE(find_speech_model_files({dir / "first"}, kModel));
  const fs::path later = write_model(dir, std::string("second/") + kModel);
  // A rejected base ends only its own turn, so the complete model in the second base is still
  // found.
  const auto found = find_speech_model_files({dir / "first", dir / "second"}, kModel);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tokens, later / "tokens.txt");
}

TEST(FindSpeechModelFilesTest, SymbolicLinksAreFollowed) {
  TempDir dir;
  const fs::path real = write_model(dir, "real");
  // The model folder itself is the link, and its target has another name, so the name is matched
  // on the link and the files are read through it.
  dir.link(std::string("home/stt/") + kModel, real.string());
  EXPECT_TRUE(find_speech_model_files({dir / "home"}, kModel));
}

TEST(SpeechModelMissingMessageTest, Text) {
  // The given folder is followed by "/stt/" and the model name, the same layout in which the
  // finder looks for a model below a base.
  EXPECT_EQ(speech_model_missing_message("/home/ann/.quillet"),
            "Speech model not installed: download "
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17.tar.bz2 and unpack it into "
            "/home/ann/.quillet/stt/sherpa-onnx-streaming-zipformer-en-20M-2023-02-17/ "
            "(only the *int8.onnx files and tokens.txt are needed)");
}

}  // namespace
}  // namespace kavrik::voice
