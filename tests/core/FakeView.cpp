/*
 * Puts each test in a temporary directory of its own and drives a controller there. SetUp creates
 * the directory and makes it current, so relative names such as settings.ini resolve inside it;
 * TearDown goes back and deletes it. The helpers write icons and settings and send events through
 * Dispatch, and tests read the outcome from view, core and the files under dir.
 */
#include "FakeView.h"

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kwel::core::testing {

namespace {

// An icon file as far as the header checks look: type 1, one image.
const std::string kIconFile = std::string("\0\0\1\0\1\0", 6) + std::string(16, 'i');

}  // namespace

void CoreFixture::SetUp() {
#ifdef _WIN32
  // A fresh directory: the first free name of the counter.
  static unsigned counter = 0;
  std::filesystem::path fresh;
  // create_directory returns false for a directory that exists, which moves on to the next number;
  // other failures throw.
  do {
    fresh = std::filesystem::temp_directory_path() /
            ("kwel-core-" + std::to_string(::_getpid()) + "-" + std::to_string(counter++));
  } while (!std::filesystem::create_directory(fresh));
  dir = std::filesystem::canonical(fresh);
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "kwel-core-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = std::filesystem::canonical(pattern);
#endif
  savedDir_ = std::filesystem::current_path();
  std::filesystem::current_path(dir);
}

void CoreFixture::TearDown() {
  // The directory must not be current when it is deleted, which Windows refuses. With ec a failed
  // deletion is ignored instead of throwing.
  std::filesystem::current_path(savedDir_);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void CoreFixture::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

std::string CoreFixture::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void CoreFixture::WriteValidIcons() {
  WriteFile("KWEL.ico", kIconFile + "normal");
  WriteFile("KWELwarning.ico", kIconFile + "warning");
}

std::string SettingsText(const std::map<std::string, const char*>& values,
                         const std::string& tail) {
  std::string text = "[Settings]\n";
  for (const Setting& s : kSettings) {
    const auto given = values.find(s.key);
    const char* value = given != values.end() ? given->second : s.shipped;
    // A null value, given or shipped, leaves the key out.
    if (value) text += std::string(s.key) + "=" + value + "\n";
  }
  // The loop above looks up the table's keys only, so a mistyped key would vanish unnoticed
  // without this pass.
  for (const auto& given : values) {
    if (SettingIndex(given.first) != kSettingCount) continue;
    std::fprintf(stderr, "%s is no key of core/Settings.h\n", given.first.c_str());
    std::abort();
  }
  return text + tail;
}

Controller& CoreFixture::Create() {
  Event(&Controller::FormCreate);
  return core;
}

void CoreFixture::CreateWithGoodFiles() {
  WriteValidIcons();
  WriteSettings({{"Timer", "30"}, {"Frequency", "40"}});
  Create();
  ASSERT_TRUE(view.boxes.empty()) << view.boxes.front().text;
}

void CoreFixture::Event(Controller::Handler handler) {
  core.Dispatch(handler);
  view.RunDeferred();
}

void CoreFixture::SetTime(const std::string& text) {
  Type(EditBox::EditTime, text);
  Event(&Controller::ButtonSetTimeNewClick);
}

}  // namespace kwel::core::testing
