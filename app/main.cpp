// KWEL: keeps powered speakers with an automatic standby awake by playing a
// short tone whenever its countdown runs out.
#include <QApplication>
#include <QIcon>
#include <QPixmapCache>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef KWEL_SINGLE_INSTANCE
#include "app/ShowRequests.h"
#include "app/SingleInstance.h"
#endif

#include "core/Version.h"
#include "settings/IniFile.h"
#include "tone/Tone.h"
#include "ui/DesktopIntegration.h"
#include "ui/Icons.h"
#include "ui/LookAndFeel.h"
#include "ui/uFormKWEL.h"

namespace {

// The sizes a title bar, a task switcher and a tray ask for; larger ones come
// from the icon theme, where the menu entry finds them.
QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 20, 22, 24, 32, 48, 64})
    icon.addPixmap(kwel::ui::ReadPixmap(QStringLiteral(":/icons/kwel-%1.png").arg(size), "png"));
  return icon;
}

#ifdef KWEL_SINGLE_INSTANCE
// How long a second start waits for the running KWEL's answer: long enough
// for a tone in progress and a loaded machine, short enough that nobody
// waits on one that is stopped.
constexpr int kAnswerTimeMs = 5000;

// Shows the window for a later start, as a click on the tray icon does, and
// with it a box of the window's that is open.
// Before the window exists (a box of its creation is open), only the box.
void ShowForAnotherStart(kwel::ui::TForm1* form) {
  if (form) form->Core().Dispatch(&kwel::core::Controller::TrayIconClick);
  if (QWidget* box = QApplication::activeModalWidget()) {
    box->raise();
    box->activateWindow();
  }
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
#ifdef SIGPIPE
  // A report written to a closed pipe must fail as an I/O error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
#endif

#ifdef KWEL_SINGLE_INSTANCE
  // One KWEL per working folder and display: a second start shows the first.
  kwel::app::SingleInstance instance(kwel::app::SingleInstance::CurrentFolder(),
                                     kwel::app::SingleInstance::SessionDisplay());
  switch (instance.Claim(kAnswerTimeMs)) {
    case kwel::app::SingleInstance::Outcome::First:
    case kwel::app::SingleInstance::Outcome::Unavailable:
      break;
    case kwel::app::SingleInstance::Outcome::Shown:
      return 0;
    case kwel::app::SingleInstance::Outcome::NoAnswer:
      std::fputs("kwel: KWEL already runs in this folder but does not answer\n", stderr);
      return 1;
  }
#endif

  // A window this small gains nothing from shared-memory images on X11, and
  // each shared-memory repaint costs an extra wake-up for its completion.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");

  // The platform plugin, and the session KWEL joins itself rather than through Qt.
  const QByteArray sessionAddress = kwel::ui::PrepareDesktop();
  QApplication application(argc, argv);
  kwel::ui::EndOnDesktopSignals();
  QApplication::setApplicationName(QStringLiteral("KWEL"));
  QApplication::setApplicationVersion(QString::fromLatin1(kwel::kVersion));
  QApplication::setDesktopFileName(QStringLiteral("org.kwel.KWEL"));
  QApplication::setWindowIcon(ApplicationIcon());
  // Lives in the notification area: hiding the window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt spreads large fills over its global thread pool, and the balloon's
  // outline is one. With a warning every round it would keep up to one idle
  // worker per core, each holding a wake-up descriptor; one worker draws
  // everything this window and its balloon need.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  // Every balloon brings its own freshly made icons, and each lands in Qt's
  // pixmap cache under a new key until the cache is full: 10 MB by default,
  // reached after some thousand warnings. This window needs a fraction of 1 MB.
  QPixmapCache::setCacheLimit(1024);

  kwel::ui::EnsureDesignFont();
  kwel::ui::ApplyStyle(QStringLiteral("Tevo"));

  int result = 0;
  kwel::ui::TForm1* shown = nullptr;
#ifdef KWEL_SINGLE_INSTANCE
  const kwel::app::ShowRequests requests(instance, [&shown] { ShowForAnotherStart(shown); });
#endif
  {
    kwel::ui::TForm1 form;
    shown = &form;
    form.setObjectName(QStringLiteral("Form1"));
    form.ShowAtStart();
    const kwel::ui::DesktopSession session(form.Core(), sessionAddress);
    result = QApplication::exec();
    shown = nullptr;
  }

  // What the program holds until its end.
  kwel::Samples = kwel::TWaveformSamples();
  kwel::IniFileName = std::string();
  return result;
}
