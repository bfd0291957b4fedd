/*
 * Checks the message boxes, closing and exit, the session manager's questions, and the way into
 * the tray and back. The fake view records boxes and window calls in order and answers a box from
 * its queue, or with OK once the queue is empty. Its Terminate only counts, so a test can go on
 * and ask again after the program would have ended. Close and session calls are made on the
 * controller directly, menu and tray commands through Event.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "FakeView.h"

namespace kwel::core::testing {
namespace {

class Window : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    CreateWithGoodFiles();
  }
  // Checks one recorded box, counted from 0. A failed ASSERT leaves this helper and not the test,
  // which is enough to keep boxes[index] in range.
  void ExpectCloseQuestion(size_t index) {
    ASSERT_GT(view.boxes.size(), index);
    EXPECT_EQ(view.boxes[index].kind, BoxKind::Confirmation);
    EXPECT_EQ(view.boxes[index].title, "Bestätigen");
    EXPECT_EQ(view.boxes[index].text, "Do you really want to close?");
  }
};

TEST_F(Window, HelpAndAboutArePlainBoxes) {
  Event(&Controller::MenuEntryHelpClick);
  Event(&Controller::MenuEntryAboutClick);
  ASSERT_EQ(view.boxes.size(), 2u);
  for (const BoxRequest& b : view.boxes) {
    EXPECT_EQ(b.kind, BoxKind::Plain);
    EXPECT_EQ(b.title, "KWEL");
  }
  EXPECT_EQ(view.boxes[0].text,
            "Set time in seconds, Frequency in Hz\r"
            "Warning activates Balloon tip when 5s threshold is reached and application is "
            "minimized\r"
            "Start minimized will start application in System Tray after saving the ini file");
  // These 14 characters are the name, the version and the carriage return that ends the first
  // line.
  EXPECT_EQ(view.boxes[1].text.substr(0, 14), "KWEL v1.0.3.0\r");
  // Two carriage returns make three lines.
  EXPECT_EQ(std::count(view.boxes[1].text.begin(), view.boxes[1].text.end(), '\r'), 2);
  // The credit lines name no address the program does not have.
  EXPECT_EQ(view.boxes[1].text.find("://"), std::string::npos) << view.boxes[1].text;
}

TEST_F(Window, StyleMissingBoxNamesTheStyle) {
  // Built by a plain function without an event; the style's name appears between the quotes of the
  // text.
  const BoxRequest box = StyleMissingBox("Carbon");
  EXPECT_EQ(box.kind, BoxKind::StyleMissing);
  EXPECT_EQ(box.title, "Fehler");
  EXPECT_EQ(box.text, "Stil 'Carbon' nicht gefunden");
}

// What one kind of box must look like. The buttons are compared in order, because their position
// has a meaning: the first is the default and the last gives the answer for Esc.
struct BoxKindCase {
  BoxKind kind;
  BoxIcon icon;
  std::vector<std::string> captions;  // left to right; the first is the default
  BoxAnswer escape;                   // what Esc and the close button answer
};

// Uses neither controller nor directory, since icon and buttons are asked for by kind alone.
class BoxKinds : public ::testing::TestWithParam<BoxKindCase> {};

TEST_P(BoxKinds, CarryTheirIconAndGermanButtons) {
  EXPECT_EQ(IconOf(GetParam().kind), GetParam().icon);
  std::vector<std::string> captions;
  for (const BoxButton& b : ButtonsOf(GetParam().kind)) captions.push_back(b.caption);
  EXPECT_EQ(captions, GetParam().captions);
  EXPECT_EQ(ButtonsOf(GetParam().kind).front().answer, BoxAnswer::Ok);
  // With a single button, the last one is also the first, so Esc answers OK. For Confirmation the
  // last is Abbrechen, and Esc answers Cancel.
  EXPECT_EQ(ButtonsOf(GetParam().kind).back().answer, GetParam().escape);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, BoxKinds,
    ::testing::Values(BoxKindCase{BoxKind::Plain, BoxIcon::None, {"OK"}, BoxAnswer::Ok},
                      BoxKindCase{BoxKind::Error, BoxIcon::Error, {"OK"}, BoxAnswer::Ok},
                      BoxKindCase{BoxKind::Confirmation, BoxIcon::Question, {"OK", "Abbrechen"},
                                  BoxAnswer::Cancel},
                      BoxKindCase{BoxKind::StyleMissing, BoxIcon::Error, {"S&chließen"},
                                  BoxAnswer::Ok}));
// clang-format on

struct CloseCase {
  const char* name;
  BoxAnswer answer;
  bool closes;
};

class CloseRequest : public Window, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRequest, AsksEveryTimeAndObeysTheAnswer) {
  // The second round shows that the first answer is not remembered.
  for (int round = 0; round < 2; ++round) {
    // Queued before the call, because the box is answered while the call is running.
    view.answers.push_back(GetParam().answer);
    EXPECT_EQ(core.CloseRequest(), GetParam().closes);
    ExpectCloseQuestion(static_cast<size_t>(round));
    // With OK the count goes to 1 and then 2; with Cancel it stays 0.
    EXPECT_EQ(view.terminations, GetParam().closes ? round + 1 : 0);
  }
  EXPECT_TRUE(view.timerEnabled);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseRequest,
                         ::testing::Values(CloseCase{"Ok", BoxAnswer::Ok, true},
                                           CloseCase{"Cancel", BoxAnswer::Cancel, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Window, FormCloseFreesTheWindow) {
  // Starts with a different value, so caFree has to come from FormClose.
  TCloseAction action = TCloseAction::caHide;
  core.FormClose(action);
  EXPECT_EQ(action, TCloseAction::caFree);
}

TEST_F(Window, ExitEndsWithoutAsking) {
  Event(&Controller::MenuEntryExitClick);
  Event(&Controller::Exit1Click);
  // One termination from each of the two commands.
  EXPECT_EQ(view.terminations, 2);
  EXPECT_TRUE(view.boxes.empty());
}

// One step of a session: what the session manager asks, and what the user
// answers when a box comes up.
struct SessionStep {
  SessionSave kind;
  bool interaction;
  BoxAnswer answer;
  bool agrees;
  bool asks;
};

struct SessionCase {
  const char* name;
  std::vector<SessionStep> steps;
};

class Session : public Window, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(Session, AsksOnlyWhenTheSessionEndsAndRemembersNothing) {
  for (const SessionStep& step : GetParam().steps) {
    const size_t before = view.boxes.size();
    // Assigning replaces the queue, so an answer left over from a step that asked nothing cannot
    // reach the next box.
    view.answers = {step.answer};
    EXPECT_EQ(core.SessionQuery(step.kind, step.interaction), step.agrees);
    // Compares with the count before the step, because boxes from earlier steps stay in the list.
    EXPECT_EQ(view.boxes.size() - before, step.asks ? 1u : 0u);
    if (step.asks) ExpectCloseQuestion(before);
  }
  EXPECT_EQ(view.terminations, 0) << "only the session's end or a close ends the program";

  // Whatever happened, the next close request asks again; Cancel keeps it running.
  const size_t before = view.boxes.size();
  // Cancel has to be queued here, since an empty queue would answer OK and end the program.
  view.answers = {BoxAnswer::Cancel};
  EXPECT_FALSE(core.CloseRequest());
  ExpectCloseQuestion(before);
  EXPECT_EQ(view.terminations, 0);
}

// Cancel is queued while agreement is expected, so the agreement cannot come from the queued
// answer.
constexpr SessionStep kCheckpoint{SessionSave::Checkpoint, true, BoxAnswer::Cancel, true, false};
constexpr SessionStep kEndingOk{SessionSave::Ending, true, BoxAnswer::Ok, true, true};
constexpr SessionStep kEndingCancel{SessionSave::Ending, true, BoxAnswer::Cancel, false, true};
// Without interaction no box may appear, so the controller agrees although the queued answer is
// Cancel.
constexpr SessionStep kEndingNoInteraction{SessionSave::Ending, false, BoxAnswer::Cancel, true,
                                           false};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Steps, Session,
    ::testing::Values(SessionCase{"Checkpoint", {kCheckpoint}},
                      SessionCase{"EndingRefused", {kEndingCancel}},
                      SessionCase{"EndingAgreedThenCancelledBySession", {kEndingOk}},
                      SessionCase{"EndingWithoutInteraction", {kEndingNoInteraction}},
                      SessionCase{"CheckpointsAndEndings",
                                  {kCheckpoint, kEndingCancel, kCheckpoint, kEndingOk}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(Window, TheSessionEndingEndsAtOnceWithoutFormClose) {
  // No answer is queued, so the box gets OK and the query agrees.
  EXPECT_TRUE(core.SessionQuery(SessionSave::Ending, true));
  core.SessionEnds();
  EXPECT_EQ(view.terminations, 1);
  // The one box comes from the query; the session's end itself asks nothing.
  EXPECT_EQ(view.boxes.size(), 1u);
}

TEST_F(Window, MinimizingHidesIntoTheTrayAndAClickBringsItBack) {
  Event(&Controller::ApplicationEventsMinimize);
  EXPECT_EQ(view.window, (std::vector<std::string>{"hide", "minimized", "tray"}));
  // Cleared so that the next check sees only the calls made by the click.
  view.window.clear();
  Event(&Controller::TrayIconClick);
  EXPECT_EQ(view.window, (std::vector<std::string>{"normal", "show", "front"}));
}

TEST_F(Window, WithoutANotificationAreaMinimizingDoesNotHide) {
  view.trayAvailable = false;
  Event(&Controller::ApplicationEventsMinimize);
  // Not even the tray icon is requested, so the window cannot vanish without a way to bring it
  // back.
  EXPECT_TRUE(view.window.empty());
}

}  // namespace
}  // namespace kwel::core::testing
