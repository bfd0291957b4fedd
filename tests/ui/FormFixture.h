// A main window built in a working directory of the test's choosing, with
// every box and every tone captured instead of shown or played.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ui/Boxes.h"
#include "ui/LookAndFeel.h"
#include "ui/uFormKWEL.h"

namespace kwel::ui::testing {

struct ShownBox {
  BoxKind kind;
  std::string title;
  std::string text;
};

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Working-directory contents.
  void WriteFile(const std::string& name, const std::string& bytes);
  void WriteValidIcons();
  void WriteSettings(const std::string& timer, const std::string& frequency,
                     const std::string& warning = "0", const std::string& minimized = "0",
                     const std::string& startSound = "0");
  std::string ReadFile(const std::string& name) const;
  std::string Path(const std::string& name) const;

  // Builds the window (which runs its creation sequence).
  TForm1& Create();
  // The usual start: both icons, 30 s at 40 Hz with every box unchecked, and
  // no error on the way.
  void CreateWithGoodFiles();

  // Runs one timer tick as the timer does, then what it left for the event
  // loop (the error box of a failed tick).
  void Tick();
  void Click(QAbstractButton* button);

  std::vector<ShownBox> boxes;
  std::deque<BoxAnswer> answers;  // answers for the next boxes; then OK
  // One entry per tone played: the frequency it was synthesized at.
  std::vector<int32_t> tones;
  std::unique_ptr<TForm1> form;
  core::Controller& Core() { return form->Core(); }
  QTemporaryDir dir;

 private:
  QString savedDir_;
};

// The frequency whose synthesized second sample matches the buffer.
int32_t FrequencyOfSamples();

}  // namespace kwel::ui::testing
