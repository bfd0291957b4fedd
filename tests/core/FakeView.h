// A view that keeps the window's state in plain members, notes every call the
// controller makes, and answers boxes from a queue; plus a fixture that runs
// a controller over it in a fresh working directory.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Controller.h"

namespace kwel::core::testing {

// An icon object holding the bytes it was loaded from.
struct FakeIcon : Icon {
  std::string bytes;
  bool decoded = false;
};

// The text of each edit box and label as designed, before any code changed
// it. Switches without a default: a control the core adds without its text
// here fails the build (-Werror=switch), not a save at run time.
inline const char* DesignedText(EditBox box) {
  switch (box) {
    case EditBox::EditTime: return "Time";
    case EditBox::EditFrequency: return "Freq";
  }
  return "";
}
inline const char* DesignedText(Label label) {
  switch (label) {
    case Label::LabelTimer: return "Timer";
    case Label::LabelFreq: return "Freq";
  }
  return "";
}

// The texts of one kind of control: each starts as designed.
template <typename Control>
class ControlTexts {
 public:
  std::string& operator[](Control c) { return Slot(c); }
  const std::string& at(Control c) const { return Slot(c); }

 private:
  std::string& Slot(Control c) const {
    auto it = texts_.find(c);
    if (it == texts_.end()) it = texts_.emplace(c, DesignedText(c)).first;
    return it->second;
  }
  mutable std::map<Control, std::string> texts_;
};

class FakeView : public View, public TonePlayer {
 public:
  // The window as designed, before any code changed it.
  ControlTexts<EditBox> texts;
  ControlTexts<Label> captions;
  std::map<CheckBox, bool> checks;
  std::map<MenuItem, bool> menuChecks = {{MenuItem::Activate, true}, {MenuItem::Deactivate, false}};
  bool timerEnabled = true;
  bool trayAvailable = true;

  // What the controller did, in order.
  std::vector<BoxRequest> boxes;
  std::deque<BoxAnswer> answers;  // for the next boxes; then OK
  std::vector<int32_t> tones;
  std::vector<std::string> balloons;
  std::vector<std::string> window;  // "hide", "show", "minimized", "normal", ...
  std::vector<std::function<void()>> deferred;
  int terminations = 0;
  // Whether the controller has asked to watch the output, and each request.
  bool watching = false;
  std::vector<bool> watchRequests;
  // The tray image: nullptr until first set; the icon object set last.
  bool trayImageSet = false;
  const Icon* trayImage = nullptr;

  std::string Text(EditBox box) const override { return texts.at(box); }
  void SetText(EditBox box, const std::string& text) override { texts[box] = text; }
  void SetCaption(Label label, const std::string& caption) override { captions[label] = caption; }
  bool Checked(CheckBox box) const override {
    const auto it = checks.find(box);
    return it != checks.end() && it->second;
  }
  void SetChecked(CheckBox box, bool checked) override { checks[box] = checked; }
  void SetMenuChecked(MenuItem item, bool checked) override { menuChecks[item] = checked; }
  void SetTimerEnabled(bool enabled) override { timerEnabled = enabled; }
  std::unique_ptr<Icon> NewIcon() override { return std::make_unique<FakeIcon>(); }
  void DecodeIcon(Icon& icon, const std::string& bytes) override {
    auto& fake = static_cast<FakeIcon&>(icon);
    fake.bytes = bytes;
    fake.decoded = true;
  }
  void SetTrayImage(const Icon* icon) override {
    trayImageSet = true;
    trayImage = icon;
  }
  void ShowBalloon(const std::string& text) override { balloons.push_back(text); }
  bool TrayAvailable() const override { return trayAvailable; }
  void ShowTrayIcon() override { window.push_back("tray"); }
  BoxAnswer ShowBox(const BoxRequest& request) override {
    boxes.push_back(request);
    if (answers.empty()) return BoxAnswer::Ok;
    const BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void Defer(std::function<void()> work) override { deferred.push_back(std::move(work)); }
  void HideWindow() override { window.push_back("hide"); }
  void ShowWindow() override { window.push_back("show"); }
  void ShowWindowMinimized() override { window.push_back("show minimized"); }
  void SetWindowMinimized(bool minimized) override {
    window.push_back(minimized ? "minimized" : "normal");
  }
  void BringToFront() override { window.push_back("front"); }
  void PlayTone(int32_t frequency) override { tones.push_back(frequency); }
  void Terminate() override { ++terminations; }
  void WatchOutput(bool on) override {
    watching = on;
    watchRequests.push_back(on);
  }

  // Runs the deferred work, as the message loop would after the event.
  void RunDeferred() {
    auto work = std::move(deferred);
    deferred.clear();
    for (auto& w : work) w();
  }
};

// A settings file from the table (core/Settings.h): each key at the value
// given here (nullptr: left out), or else at its shipped value, in the
// table's order; then `tail`, lines of its own. A key the table lacks ends
// the tests.
std::string SettingsText(const std::map<std::string, const char*>& values = {},
                         const std::string& tail = "");

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Working-directory contents.
  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name) const;
  void WriteValidIcons();
  void WriteSettings(const std::map<std::string, const char*>& values = {},
                     const std::string& tail = "") {
    WriteFile("settings.ini", SettingsText(values, tail));
  }
  std::filesystem::path Path(const std::string& name) const { return dir / name; }

  // Runs the creation sequence as the window's creation does.
  Controller& Create();
  // The usual start: both icons, 30 s at 40 Hz with every box unchecked, and
  // no error on the way.
  void CreateWithGoodFiles();

  // One event, as the front end hands it over; then the message loop runs
  // what was deferred.
  void Event(Controller::Handler handler);
  void Tick() { Event(&Controller::TimerTimer); }
  void Type(EditBox box, const std::string& text) { view.texts[box] = text; }
  void SetTime(const std::string& text);

  std::string TimeLabel() const { return view.captions.at(Label::LabelTimer); }
  std::string FreqLabel() const { return view.captions.at(Label::LabelFreq); }
  bool TrayShows(const std::unique_ptr<Icon>& icon) const {
    return view.trayImageSet && icon && view.trayImage == icon.get();
  }

  FakeView view;
  Controller core{view, view};
  std::filesystem::path dir;

 private:
  std::filesystem::path savedDir_;
};

}  // namespace kwel::core::testing
