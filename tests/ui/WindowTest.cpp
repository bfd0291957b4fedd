/*
 * Compares the running window with the form description from DesignFile.h, then exercises its
 * menus, its closing and the application style sheet. The Window fixture writes the files but
 * leaves creation to each test, which can alter them before calling Create. What the window shows
 * in boxes arrives in the fixture's list, and replies have to be queued before the action that
 * asks. The style sheet belongs to the whole application and outlives a form, so the tests that
 * set one clear it again.
 */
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
#include <set>
#include <string>
#include <vector>

#include "DesignFile.h"
#include "FormFixture.h"

namespace kwel::ui::testing {
namespace {

// The form is still null after SetUp; a test has to call Create before it touches the window.
class Window : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    WriteValidIcons();
    WriteSettings("30", "40");
  }
};

QString TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  // QAbstractButton covers both push buttons and check boxes.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

TEST_F(Window, ControlsAsDesigned) {
  // No icon files: creation stops early and the design-time texts stay.
  QFile::remove(QString::fromStdString(Path("KWEL.ico")));
  TForm1& f = Create();
  // An empty design would let the loop below pass without checking anything.
  ASSERT_FALSE(FormDesign().controls.empty());
  // The client area holds the designed controls and nothing else.
  EXPECT_EQ(f.ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
            static_cast<qsizetype>(FormDesign().controls.size()));
  for (const DesignedWidget& c : FormDesign().controls) {
    SCOPED_TRACE(c.name.toStdString());
    auto* w = f.findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    // className names the exact class, so a subclass with its own meta object would not match.
    EXPECT_EQ(QString::fromLatin1(w->metaObject()->className()), c.className);
    EXPECT_EQ(w->parentWidget(), f.ClientArea);
    EXPECT_EQ(w->pos(), c.geometry.topLeft());
    EXPECT_EQ(w->height(), c.geometry.height());
    // A label's width depends on the font in use; the next test checks it where Tahoma is
    // installed.
    if (c.className != QLatin1String("QLabel")) {
      EXPECT_EQ(w->width(), c.geometry.width());
    }
    EXPECT_EQ(TextOf(w), c.text);
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma"));
    // A control without a size of its own is expected to have the window's.
    EXPECT_EQ(w->font().pixelSize(),
              PixelsOf(c.pointSize > 0 ? c.pointSize : FormDesign().windowPointSize));
    EXPECT_EQ(w->toolTip(), c.toolTip);
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
      EXPECT_FALSE(box->isChecked());
    }
  }
}

TEST_F(Window, LabelsAreAsWideAsTheirDesignTextInTahoma) {
  // Without Tahoma Qt substitutes another font, whose text widths say nothing about the design.
  if (!QFontInfo(QFont(QStringLiteral("Tahoma"))).exactMatch())
    GTEST_SKIP() << "Tahoma is not installed";
  QFile::remove(QString::fromStdString(Path("KWEL.ico")));
  TForm1& f = Create();
  for (QLabel* l : {f.LabelTimeleft, f.LabelTimer, f.LabelFrequency, f.LabelFreq}) {
    // sizeHint gives the width the text needs in the label's font; the height stays as it is.
    l->resize(l->sizeHint().width(), l->height());
  }
  for (const DesignedWidget& c : FormDesign().controls) {
    if (c.className != QLatin1String("QLabel")) continue;
    auto* w = f.findChild<QLabel*>(c.name);
    // Three pixels either way are allowed: a designed width of 50 accepts 47 to 53.
    EXPECT_NEAR(w->width(), c.geometry.width(), 3) << c.name.toStdString();
  }
}

TEST_F(Window, TabOrderFollowsTheDesign) {
  TForm1& f = Create();
  const QStringList& order = FormDesign().tabOrder;
  // Every control but the labels takes the focus, in the designed order.
  qsizetype focusable = 0;
  // The comparison adds 1 for each control that is not a label and 0 for each label.
  for (const DesignedWidget& c : FormDesign().controls)
    focusable += c.className != QLatin1String("QLabel");
  ASSERT_EQ(order.size(), focusable);
  // Checks neighbouring pairs, so four names give three checks. What follows the last name is left
  // open, as Qt's focus chain is a ring that may lead on to other widgets.
  for (qsizetype i = 0; i + 1 < order.size(); ++i) {
    QWidget* w = f.findChild<QWidget*>(order[i]);
    ASSERT_NE(w, nullptr) << order[i].toStdString();
    EXPECT_EQ(w->nextInFocusChain(), f.findChild<QWidget*>(order[i + 1])) << order[i].toStdString();
  }
}

TEST_F(Window, FrameIsAFixedSmallUtilityWindow) {
  TForm1& f = Create();
  EXPECT_EQ(f.windowTitle(), FormDesign().windowTitle);
  ASSERT_FALSE(FormDesign().clientSize.isEmpty());
  EXPECT_EQ(f.ClientArea->size(), FormDesign().clientSize);
  EXPECT_EQ(f.width(), FormDesign().clientSize.width());
  // Equal minimum and maximum sizes are what fixes a Qt window's size.
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "must not be resizable";
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(f.pos(), FormDesign().windowGeometry.topLeft());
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

// Each menu's rows as designed, each with an access key of its own.
void ExpectDesignedWithAccessKeys(const QList<QAction*>& actions, const QStringList& designed) {
  // Keeps designed[i] in range. In a helper this leaves just the helper, and the calling test goes
  // on to the next menu.
  ASSERT_EQ(actions.size(), designed.size());
  std::set<QChar> keys;
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const QString text = actions[i]->text();
    SCOPED_TRACE(text.toStdString());
    const qsizetype mark = text.indexOf(QLatin1Char('&'));
    ASSERT_GE(mark, 0) << "no access key";
    // "&Activate" without its mark must be the designed "Activate". The copy is needed because
    // text is used again below.
    EXPECT_EQ(QString(text).remove(mark, 1), designed[i]);
    // Lower case first, since access keys ignore case: "&Save" and "U&se" would clash.
    EXPECT_TRUE(keys.insert(text[mark + 1].toLower()).second) << "an access key twice";
  }
}

TEST_F(Window, MenusCarryAutomaticAccessKeys) {
  TForm1& f = Create();
  const Design& d = FormDesign();
  QStringList titles;
  for (const QString& name : d.menuBar) titles << d.Menu(name)->title;
  ExpectDesignedWithAccessKeys(f.MainMenu->actions(), titles);
  for (QMenu* menu : {f.File1, f.Help1, f.PopupMenuTray}) {
    SCOPED_TRACE(menu->objectName().toStdString());
    QStringList texts;
    // A name missing from the designed actions makes at() throw, which fails the test.
    for (const QString& action : d.Menu(menu->objectName())->actions)
      texts << d.actions.at(action).text;
    ExpectDesignedWithAccessKeys(menu->actions(), texts);
  }
  // As the first letters give them.
  EXPECT_EQ(Captions(f.PopupMenuTray->actions()).front(), "&Activate");
}

TEST(AccessKeys, TakeTheFirstLetterNotYetTaken) {
  QMenu menu;
  // Save takes s. Settings finds s taken and gets e, Start gets t for the same reason. S has no
  // other letter and stays unmarked, and Exit, with e gone, gets x.
  for (const char* caption : {"Save", "Settings", "Start", "S", "Exit"})
    menu.addAction(QString::fromLatin1(caption));
  AssignAccessKeys(&menu);
  EXPECT_EQ(Captions(menu.actions()),
            (std::vector<std::string>{"&Save", "S&ettings", "S&tart", "S", "E&xit"}));
}

TEST_F(Window, HelpAndAboutMenuItemsShowTheirBoxes) {
  TForm1& f = Create();
  f.MenuEntryHelp->trigger();
  f.MenuEntryAbout->trigger();
  // trigger() runs the handlers before it returns, so both boxes are already recorded, in the
  // order of the calls.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, core::kHelpText);
  EXPECT_EQ(boxes[1].text, core::AboutText());
  for (const ShownBox& b : boxes) EXPECT_EQ(b.kind, BoxKind::Plain);
}

struct CloseCase {
  const char* name;
  BoxAnswer answer;
  bool accepted;
};

// Takes the files from Window and the answer to give from the parameter.
class CloseConfirmation : public Window, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseConfirmation, AsksAndObeysTheAnswer) {
  TForm1& f = Create();
  f.show();
  // Queued before close(), because the box asks for its answer during that call. Without it the
  // responder would reply Ok and the Cancel case would fail.
  answers.push_back(GetParam().answer);
  const bool closed = f.close();
  EXPECT_EQ(closed, GetParam().accepted);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Confirmation);
  EXPECT_EQ(boxes[0].title, "Bestätigen");
  EXPECT_EQ(boxes[0].text, "Do you really want to close?");
  EXPECT_EQ(f.isVisible(), !GetParam().accepted);
}

// The last argument names the runs after the case, as in AsksAndObeysTheAnswer/Cancel.
INSTANTIATE_TEST_SUITE_P(Answers, CloseConfirmation,
                         ::testing::Values(CloseCase{"Ok", BoxAnswer::Ok, true},
                                           CloseCase{"Cancel", BoxAnswer::Cancel, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Window, ExitEndsWithoutAsking) {
  TForm1& f = Create();
  int code = -1;
  // Posted as a timer so that it fires inside exec(); an exit requested before the loop runs has
  // no effect.
  QTimer::singleShot(0, &f, [&] { f.MenuEntryExit->trigger(); });
  // Ends the loop with 99 if the menu entry does not, so a failure shows as a wrong code instead
  // of a hang.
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
    // Cleared before each name, so a sheet found afterwards was set by this call and not by the
    // one before.
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(ApplyStyle(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(qApp->styleSheet().isEmpty()) << name;
  }
  EXPECT_TRUE(boxes.empty());
  qApp->setStyleSheet(QString());
}

TEST_F(Style, ControlsKeepTheWindowsFontUnderTheStyleSheet) {
  // The sheet is in place before the window is built, as at a start with a style.
  ASSERT_TRUE(ApplyStyle(QStringLiteral("Tevo")));
  TForm1& f = Create();
  f.show();
  // The list type is spelled out because the pointers have different types and none could be
  // deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{f.ButtonSetFrequencyNew, f.EditTime,
                                                    f.CheckBoxStartMinimized, f.MainMenu}) {
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma")) << w->objectName().toStdString();
    EXPECT_EQ(w->font().pixelSize(), 11) << w->objectName().toStdString();
  }
  EXPECT_EQ(f.LabelTimer->font().pixelSize(), 16);
  qApp->setStyleSheet(QString());
}

TEST_F(Style, MissingStyleIsReportedAndStartUpGoesOn) {
  // No form is created here, so the one box recorded comes from ApplyStyle itself.
  EXPECT_FALSE(ApplyStyle(QStringLiteral("Carbon")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::StyleMissing);
  EXPECT_EQ(boxes[0].title, "Fehler");
  EXPECT_EQ(boxes[0].text, "Stil 'Carbon' nicht gefunden");
}

}  // namespace
}  // namespace kwel::ui::testing
