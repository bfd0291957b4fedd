/*
 * Runs the linked GoogleTest tests under one QApplication; the platform variable must be set
 * before its construction.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/LookAndFeel.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KWEL"));
  kwel::ui::EnsureDesignFont();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
