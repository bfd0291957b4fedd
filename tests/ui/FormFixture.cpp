/*
 * Runs the real form inside a temporary working directory, with the box and wave-out hooks
 * replaced by ones that record. SetUp installs both hooks before a form exists, so boxes and tones
 * that appear during creation are caught too. A test then writes the files the form reads, calls
 * Create and drives the form with Tick and Click; boxes and tones collect the results, and answers
 * feeds the replies. TearDown undoes this in reverse, the form first.
 */
#include "FormFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/Settings.h"
#include "tone/Tone.h"
#include "tone/WaveOut.h"

namespace kwel::ui::testing {
namespace {

// A device that plays nothing and notes each tone.
class NotingWaveOut : public WaveOut {
 public:
  explicit NotingWaveOut(std::vector<int32_t>& tones) : tones_(tones) {}
  uint32_t Open(const WaveFormatEx&) override {
    // Reads the shared sample buffer at the moment of opening, so the entry is the tone the buffer
    // holds then.
    tones_.push_back(FrequencyOfSamples());
    return MMSYSERR_NOERROR;
  }
  uint32_t PrepareHeader(WaveHeader&) override { return 0; }
  uint32_t Write(WaveHeader&) override { return 0; }
  uint32_t UnprepareHeader(WaveHeader&) override { return 0; }
  uint32_t Close() override { return 0; }
  void Sleep(uint32_t) override {}

 private:
  std::vector<int32_t>& tones_;
};

}  // namespace

int32_t FrequencyOfSamples() {
  // The first two samples are needed for one phase step; a shorter buffer counts as 0 Hz.
  if (Samples.size() < 2) return 0;
  // The phase step of the second sample tells the frequency (below 11025 Hz).
  const double step = std::asin(Samples[1] / 2147483647.0);
  // At 40 Hz the step is 2 * pi * 40 / 44100, about 0.0057, and comes back as 40. asin ends at pi
  // / 2, a quarter turn per sample, hence the limit of 44100 / 4. Rounding absorbs the integer
  // sample's error.
  return static_cast<int32_t>(std::lround(step * 44100.0 / (2.0 * 3.14159265358979323846)));
}

void FormFixture::SetUp() {
  ASSERT_TRUE(dir.isValid());
  savedDir_ = QDir::currentPath();
  QDir::setCurrent(dir.path());
  SetBoxResponder([this](const BoxRequest& r) {
    boxes.push_back({r.kind, r.title, r.text});
    if (answers.empty()) return BoxAnswer::Ok;
    const BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  });
  SetWaveOutFactory([this] { return std::make_unique<NotingWaveOut>(tones); });
}

void FormFixture::TearDown() {
  // The form goes while the hooks and the directory it was built with are still in place.
  form.reset();
  SetWaveOutFactory({});
  SetBoxResponder({});
  QDir::setCurrent(savedDir_);
}

void FormFixture::WriteFile(const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // caller goes on.
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

void FormFixture::WriteValidIcons() {
  QImage normal(16, 16, QImage::Format_ARGB32);
  normal.fill(Qt::darkGreen);
  ASSERT_TRUE(normal.save(QString::fromStdString(Path("KWEL.ico")), "ICO"));
  QImage warning(16, 16, QImage::Format_ARGB32);
  warning.fill(Qt::red);
  ASSERT_TRUE(warning.save(QString::fromStdString(Path("KWELwarning.ico")), "ICO"));
}

void FormFixture::WriteSettings(const std::string& timer, const std::string& frequency,
                                const std::string& warning, const std::string& minimized,
                                const std::string& startSound) {
  // These five as given, every other key of the table as shipped.
  const std::map<std::string, std::string> given = {{"Timer", timer},
                                                    {"Frequency", frequency},
                                                    {"Warning", warning},
                                                    {"Minimized", minimized},
                                                    {"StartSound", startSound}};
  std::string text = "[Settings]\n";
  // Lines follow the table's order; a key neither given nor shipped gets no line.
  for (const core::Setting& s : core::kSettings) {
    const auto found = given.find(s.key);
    if (found != given.end())
      text += std::string(s.key) + "=" + found->second + "\n";
    else if (s.shipped)
      text += std::string(s.key) + "=" + s.shipped + "\n";
  }
  WriteFile("settings.ini", text);
}

std::string FormFixture::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FormFixture::Path(const std::string& name) const {
  return dir.filePath(QString::fromStdString(name)).toStdString();
}

TForm1& FormFixture::Create() {
  form = std::make_unique<TForm1>();
  // The tests drive the ticks themselves.
  form->Timer->stop();
  return *form;
}

void FormFixture::CreateWithGoodFiles() {
  WriteValidIcons();
  WriteSettings("30", "40");
  Create();
  // The message is evaluated only on failure, when boxes has a front element.
  ASSERT_TRUE(boxes.empty()) << boxes.front().text;
}

void FormFixture::Tick() {
  form->TimerTimer();
  QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
}

void FormFixture::Click(QAbstractButton* button) { button->click(); }

}  // namespace kwel::ui::testing
