// The real message boxes: what each kind shows and how its buttons answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

#include "ui/Boxes.h"

namespace kwel::ui::testing {
namespace {

// One box and one press: the request to show, what the real box must look like, and the answer
// ShowBox must return.
struct RealBoxCase {
  const char* name;
  core::BoxRequest request;
  QMessageBox::Icon icon;
  std::vector<std::string> buttons;  // captions, left to right
  // Which button is pressed: -1 for Esc.
  int press;
  core::BoxAnswer answer;
};

// Makes GoogleTest name the case in a failure message instead of printing its bytes.
void PrintTo(const RealBoxCase& c, std::ostream* os) { *os << c.name; }

class RealBox : public ::testing::TestWithParam<RealBoxCase> {};

TEST_P(RealBox, ShowsItsKindAndAnswersByItsButtons) {
  const RealBoxCase& c = GetParam();
  // With an empty responder ShowBox opens the real QMessageBox.
  SetBoxResponder({});
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<std::string> captions;
  bool defaultIsFirst = false;
  // ShowBox blocks until the box is closed, so the timer is started beforehand and fires in the
  // box's own event loop. What it sees is copied into locals for the checks that follow ShowBox.
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* b : box->buttons()) captions.push_back(b->text().toStdString());
    defaultIsFirst = box->defaultButton() == box->buttons().front();
    // Esc is played by clicking the escape button: in the question it is "Abbrechen", which gives
    // Cancel; where there is one button it is that one, which gives Ok.
    if (c.press < 0)
      box->escapeButton()->click();
    else
      box->buttons().at(c.press)->click();
  });
  EXPECT_EQ(ShowBox(c.request), c.answer);
  EXPECT_EQ(title.toStdString(), c.request.title);
  // A carriage return in the request has to show as a line feed: "one\rtwo" becomes "one\ntwo".
  EXPECT_EQ(text.toStdString(),
            QString::fromStdString(c.request.text).replace(QChar('\r'), QChar('\n')).toStdString());
  EXPECT_EQ(icon, c.icon);
  // Captions keep their access key mark, hence "S&chließen" in the expected list.
  EXPECT_EQ(captions, c.buttons);
  EXPECT_TRUE(defaultIsFirst);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, RealBox,
    ::testing::Values(
        RealBoxCase{"Plain", core::PlainBox("one\rtwo"), QMessageBox::NoIcon, {"OK"}, -1,
                    core::BoxAnswer::Ok},
        RealBoxCase{"Error", core::ErrorBox("Stream-Lesefehler"), QMessageBox::Critical, {"OK"}, 0,
                    core::BoxAnswer::Ok},
        RealBoxCase{"ConfirmationOk", core::CloseQuestionBox(), QMessageBox::Question,
                    {"OK", "Abbrechen"}, 0, core::BoxAnswer::Ok},
        RealBoxCase{"ConfirmationCancel", core::CloseQuestionBox(), QMessageBox::Question,
                    {"OK", "Abbrechen"}, 1, core::BoxAnswer::Cancel},
        RealBoxCase{"ConfirmationEscape", core::CloseQuestionBox(), QMessageBox::Question,
                    {"OK", "Abbrechen"}, -1, core::BoxAnswer::Cancel},
        RealBoxCase{"StyleMissing", core::StyleMissingBox("Tevo"), QMessageBox::Critical,
                    {"S&chließen"}, -1, core::BoxAnswer::Ok}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

}  // namespace
}  // namespace kwel::ui::testing
