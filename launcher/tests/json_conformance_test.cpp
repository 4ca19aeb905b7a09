#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "main/error.hpp"
#include "metadata/installed_version.hpp"
#include "metadata/manifest.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"

namespace talvoren {
namespace {

namespace fs = std::filesystem;
using testing::memory_source;

const std::string kCorpus = TALVOREN_CONFORMANCE_DIR "/json/test_parsing/";

// A valid manifest holding `value` as an unknown member between known ones,
// so the decoder must skip it and pick up the record after it.
std::string manifest_around(const std::string& value) {
  return R"({"version":"7","extra":)" + value +
         R"(,"platform":"linux-x86_64","artifact_url":"a.zip","artifact_sha256":"00",)"
         R"("server_addr":"s:1","launch_args":["-x"]})";
}

// Decodes `value` inside a manifest: "" when accepted, else the message.
std::string outcome(const std::string& value) {
  try {
    const Manifest m = read_manifest(memory_source(manifest_around(value)));
    // The record after the skipped value must be intact.
    if (m.version != "7" || m.server_addr != "s:1" || m.launch_args.size() != 1)
      return "decoded a wrong record";
    return "";
  } catch (const LauncherError& error) {
    return error.message();
  }
}

std::map<std::string, std::string> corpus_files(const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) files[name] = testing::read_file(entry.path().string());
  }
  return files;
}

bool has_prefix(const std::string& message) {
  return message.rfind("Failed to read JSON: ", 0) == 0;
}

// Every document a strict reader must accept is skipped as an unknown member.
TEST(JsonConformance, AcceptsEveryValidDocument) {
  const auto files = corpus_files("y_");
  EXPECT_EQ(files.size(), 95u);
  for (const auto& [name, content] : files) EXPECT_EQ(outcome(content), "") << name;
}

// Every document a strict reader must refuse fails the manifest, prefixed.
TEST(JsonConformance, RefusesEveryInvalidDocument) {
  const auto files = corpus_files("n_");
  EXPECT_EQ(files.size(), 188u);
  for (const auto& [name, content] : files) {
    const std::string message = outcome(content);
    EXPECT_TRUE(has_prefix(message)) << name << ": " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << name << ": " << message;
  }
}

// The documents left to the reader's choice, and the choice made: numbers
// that overflow a double are refused ("number out of range") while those
// that underflow or are integers too large for 64 bits are read as the
// nearest double; strings must be valid UTF-8 and escapes must not leave a
// lone surrogate, so every invalid-UTF-8, lone-surrogate, Latin-1 and UTF-16
// document is refused; a byte-order mark is not whitespace, so it is refused
// (here it stands inside the document); 500 nested arrays are read.
TEST(JsonConformance, ImplementationDefinedDocumentsFollowThePolicy) {
  const std::map<std::string, bool> kAccepted = {
      {"i_number_double_huge_neg_exp.json", true},
      {"i_number_huge_exp.json", false},
      {"i_number_neg_int_huge_exp.json", false},
      {"i_number_pos_double_huge_exp.json", false},
      {"i_number_real_neg_overflow.json", false},
      {"i_number_real_pos_overflow.json", false},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      {"i_structure_500_nested_arrays.json", true},
      {"i_structure_UTF-8_BOM_empty_object.json", false},
  };
  const auto files = corpus_files("i_");
  EXPECT_EQ(files.size(), 35u);
  for (const auto& [name, content] : files) {
    const auto listed = kAccepted.find(name);
    const bool accepted = listed != kAccepted.end() && listed->second;
    const std::string message = outcome(content);
    if (accepted) {
      EXPECT_EQ(message, "") << name;
    } else {
      EXPECT_TRUE(has_prefix(message)) << name << ": " << message;
      if (name.rfind("i_number_", 0) == 0) {
        EXPECT_NE(message.find("number out of range"), std::string::npos) << name;
      }
    }
  }
}

// A million levels of nesting inside an unknown member are read without
// recursion; unclosed, they fail at the end of the input.
TEST(JsonConformance, MillionLevelsDeep) {
  const std::size_t kDepth = 1000000;
  EXPECT_EQ(outcome(std::string(kDepth, '[') + std::string(kDepth, ']')), "");

  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":[";
  objects += "1";
  for (std::size_t i = 0; i < kDepth; ++i) objects += "]}";
  EXPECT_EQ(outcome(objects), "");

  const std::string unclosed = R"({"extra":)" + std::string(kDepth, '[');
  try {
    read_manifest(memory_source(unclosed));
    ADD_FAILURE() << "accepted unclosed arrays";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "Failed to read JSON: EOF while parsing a value at line 1 column " +
                                   std::to_string(unclosed.size()));
  }
}

// The installed-version record uses the same reader: the corpus's invalid
// documents are refused there too (without a prefix), and nothing crashes.
TEST(JsonConformance, RecordReaderRefusesInvalidDocuments) {
  testing::TempDir dir;
  for (const auto& [name, content] : corpus_files("n_")) {
    testing::write_file(dir / "installed-version.json", R"({"version":"1","x":)" + content + "}");
    try {
      read_installed_version(dir.path());
      ADD_FAILURE() << name << " was accepted";
    } catch (const LauncherError& error) {
      EXPECT_FALSE(has_prefix(error.message())) << name;
    }
  }
}

}  // namespace
}  // namespace talvoren
