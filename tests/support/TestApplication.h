#pragma once
// A GoogleTest main that creates the QApplication window tests need, with the
// application title the program sets at start-up.

#include <QApplication>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>

// Lets GoogleTest print texts readably in its failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline int runTestsWithApplication(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Window tests never need a display, also when run by hand or listed at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Molbrin");
    return RUN_ALL_TESTS();
}
