#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <QFile>
#include <QFontInfo>

#include <algorithm>
#include <string>
#include <vector>

#include "FormFixture.h"

namespace kwel::ui::testing {
namespace {

class Window : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    WriteValidIcons();
    WriteSettings("30", "40");
  }
};

struct Control {
  const char* name;
  const char* kind;
  int left, top, width, height;
  const char* text;
  int fontPixels;
  const char* hint;
};

// The window as designed; label widths are those of the design-time texts.
const std::vector<Control>& DesignedControls() {
  static const std::vector<Control> controls = {
      {"LabelTimeleft", "QLabel", 8, 121, 64, 19, "Timeleft:", 16, ""},
      {"LabelTimer", "QLabel", 78, 121, 42, 19, "Timer", 16, ""},
      {"LabelFrequency", "QLabel", 194, 121, 78, 19, "Frequency:", 16, ""},
      {"LabelFreq", "QLabel", 278, 121, 31, 19, "Freq", 16, ""},
      {"EditTime", "QLineEdit", 8, 13, 49, 21, "Time", 11, ""},
      {"CheckBoxWarning", "QCheckBox", 278, 15, 64, 17, "Warning", 11,
       "Windows Balloon Tip 5 seconds before sound will be played"},
      {"CheckBoxStartMinimized", "QCheckBox", 169, 78, 97, 17, "Start minimized", 11, ""},
      {"EditFrequency", "QLineEdit", 8, 44, 49, 21, "Freq", 11, ""},
      {"CheckBoxStartSound", "QCheckBox", 278, 46, 97, 17, "Startsound", 11,
       "Plays sound on application start"},
      {"ButtonSetTimeNew", "QPushButton", 63, 11, 90, 25, "Set Time", 11, ""},
      {"ButtonSaveToIni", "QPushButton", 169, 11, 90, 25, "Save to ini", 11, ""},
      {"ButtonSetFrequencyNew", "QPushButton", 63, 42, 90, 25, "Set Frequency", 11, ""},
      {"ButtonLoadFromIni", "QPushButton", 169, 42, 90, 25, "Load ini", 11, ""},
      {"ButtonTestSoundNew", "QPushButton", 63, 73, 90, 25, "Test Sound", 11, ""},
  };
  return controls;
}

QString TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

TEST_F(Window, ControlsAsDesigned) {
  // No icon files: creation stops early and the design-time texts stay.
  QFile::remove(QString::fromStdString(Path("KWEL.ico")));
  TForm1& f = Create();
  for (const Control& c : DesignedControls()) {
    SCOPED_TRACE(c.name);
    auto* w = f.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), c.kind);
    EXPECT_EQ(w->parentWidget(), f.ClientArea);
    EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
    EXPECT_EQ(w->height(), c.height);
    if (std::string(c.kind) != "QLabel") {
      EXPECT_EQ(w->width(), c.width);
    }
    EXPECT_EQ(TextOf(w), QString::fromLatin1(c.text));
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(w->font().pixelSize(), c.fontPixels);
    EXPECT_EQ(w->toolTip(), QString::fromLatin1(c.hint));
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
      EXPECT_FALSE(box->isChecked());
    }
  }
}

TEST_F(Window, LabelsAreAsWideAsTheirDesignTextInTahoma) {
  if (!QFontInfo(QFont(QStringLiteral("Tahoma"))).exactMatch())
    GTEST_SKIP() << "Tahoma is not installed";
  QFile::remove(QString::fromStdString(Path("KWEL.ico")));
  TForm1& f = Create();
  for (QLabel* l : {f.LabelTimeleft, f.LabelTimer, f.LabelFrequency, f.LabelFreq}) {
    l->resize(l->sizeHint().width(), l->height());
  }
  for (const Control& c : DesignedControls()) {
    if (std::string(c.kind) != "QLabel") continue;
    auto* w = f.findChild<QLabel*>(QString::fromLatin1(c.name));
    EXPECT_NEAR(w->width(), c.width, 3) << c.name;
  }
}

TEST_F(Window, TabOrderFollowsTheDesign) {
  TForm1& f = Create();
  const std::vector<QWidget*> expected = {f.EditTime, f.CheckBoxWarning, f.CheckBoxStartMinimized,
                                          f.EditFrequency, f.CheckBoxStartSound, f.ButtonSetTimeNew,
                                          f.ButtonSaveToIni, f.ButtonSetFrequencyNew,
                                          f.ButtonLoadFromIni, f.ButtonTestSoundNew};
  for (size_t i = 0; i + 1 < expected.size(); ++i)
    EXPECT_EQ(expected[i]->nextInFocusChain(), expected[i + 1]) << expected[i]->objectName().toStdString();
}

TEST_F(Window, FrameIsAFixedSmallUtilityWindow) {
  TForm1& f = Create();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("KWEL - Brelltone"));
  EXPECT_EQ(f.ClientArea->size(), QSize(360, 170));
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "must not be resizable";
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(f.pos(), QPoint(700, 400));
  EXPECT_EQ(f.font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.Timer->interval(), 1000);
  EXPECT_EQ(f.Timer->timerType(), Qt::PreciseTimer);
}

std::vector<std::string> Captions(const QList<QAction*>& actions) {
  std::vector<std::string> out;
  for (QAction* a : actions) out.push_back(a->text().toStdString());
  return out;
}

TEST_F(Window, MenusCarryAutomaticAccessKeys) {
  TForm1& f = Create();
  using S = std::vector<std::string>;
  EXPECT_EQ(Captions(f.MainMenu->actions()), (S{"&File", "&Help"}));
  EXPECT_EQ(Captions(f.File1->actions()), (S{"&Exit"}));
  EXPECT_EQ(Captions(f.Help1->actions()), (S{"&Help", "&About"}));
  EXPECT_EQ(Captions(f.PopupMenuTray->actions()), (S{"&Activate", "&Deactivate", "&Exit"}));
}

TEST(AccessKeys, TakeTheFirstLetterNotYetTaken) {
  QMenu menu;
  for (const char* caption : {"Save", "Settings", "Start", "S", "Exit"})
    menu.addAction(QString::fromLatin1(caption));
  AssignAccessKeys(&menu);
  EXPECT_EQ(Captions(menu.actions()),
            (std::vector<std::string>{"&Save", "S&ettings", "S&tart", "S", "E&xit"}));
}

TEST_F(Window, HelpAndAboutArePlainBoxes) {
  TForm1& f = Create();
  f.MenuEntryHelp->trigger();
  f.MenuEntryAbout->trigger();
  ASSERT_EQ(boxes.size(), 2u);
  for (const ShownBox& b : boxes) {
    EXPECT_EQ(b.kind, BoxKind::Plain);
    EXPECT_EQ(b.title, "KWEL");
  }
  EXPECT_EQ(boxes[0].text,
            "Set time in seconds, Frequency in Hz\r"
            "Warning activates Balloon tip when 5s threshold is reached and application is minimized\r"
            "Start minimized will start application in System Tray after saving the ini file");
  EXPECT_EQ(boxes[1].text.substr(0, 14), "KWEL v1.0.3.0\r");
  EXPECT_EQ(std::count(boxes[1].text.begin(), boxes[1].text.end(), '\r'), 2);
}

struct CloseCase {
  const char* name;
  BoxAnswer answer;
  bool accepted;
};

class CloseConfirmation : public Window, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseConfirmation, AsksAndObeysTheAnswer) {
  TForm1& f = Create();
  f.show();
  answers.push_back(GetParam().answer);
  const bool closed = f.close();
  EXPECT_EQ(closed, GetParam().accepted);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Confirmation);
  EXPECT_EQ(boxes[0].title, "Bestätigen");
  EXPECT_EQ(boxes[0].text, "Do you really want to close?");
  EXPECT_EQ(f.isVisible(), !GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseConfirmation,
                         ::testing::Values(CloseCase{"Ok", BoxAnswer::Ok, true},
                                           CloseCase{"Cancel", BoxAnswer::Cancel, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Window, EndingTheSessionAsksTheSameQuestion) {
  TForm1& f = Create();
  answers = {BoxAnswer::Cancel, BoxAnswer::Ok};
  EXPECT_FALSE(f.QueryEndSession());
  EXPECT_TRUE(f.QueryEndSession());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Do you really want to close?");
}

TEST_F(Window, ExitEndsWithoutAsking) {
  TForm1& f = Create();
  int code = -1;
  QTimer::singleShot(0, &f, [&] { f.MenuEntryExit->trigger(); });
  QTimer::singleShot(2000, &f, [] { QCoreApplication::exit(99); });
  code = QCoreApplication::exec();
  EXPECT_EQ(code, 0);
  QTimer::singleShot(0, &f, [&] { f.Exit1->trigger(); });
  QTimer::singleShot(2000, &f, [] { QCoreApplication::exit(99); });
  code = QCoreApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace kwel::ui::testing

namespace kwel::ui::testing {
namespace {

class Style : public FormFixture {};

TEST_F(Style, BuiltInStyleIsFoundWhateverTheCase) {
  for (const char* name : {"Tevo", "tevo", "TEVO"}) {
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(ApplyStyle(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(qApp->styleSheet().isEmpty()) << name;
  }
  EXPECT_TRUE(boxes.empty());
  qApp->setStyleSheet(QString());
}

TEST_F(Style, ControlsKeepTheWindowsFontUnderTheStyleSheet) {
  ASSERT_TRUE(ApplyStyle(QStringLiteral("Tevo")));
  TForm1& f = Create();
  f.show();
  for (QWidget* w : std::initializer_list<QWidget*>{f.ButtonSetFrequencyNew, f.EditTime,
                                                    f.CheckBoxStartMinimized, f.MainMenu}) {
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma")) << w->objectName().toStdString();
    EXPECT_EQ(w->font().pixelSize(), 11) << w->objectName().toStdString();
  }
  EXPECT_EQ(f.LabelTimer->font().pixelSize(), 16);
  qApp->setStyleSheet(QString());
}

TEST_F(Style, MissingStyleIsReportedAndStartUpGoesOn) {
  EXPECT_FALSE(ApplyStyle(QStringLiteral("Carbon")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::StyleMissing);
  EXPECT_EQ(boxes[0].title, "Fehler");
  EXPECT_EQ(boxes[0].text, "Stil 'Carbon' nicht gefunden");
}

}  // namespace
}  // namespace kwel::ui::testing
