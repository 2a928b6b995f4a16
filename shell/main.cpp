// Start-up: the application, its title, the main window, the message loop.
#include "platform/CoreDumps.h"
#include "shell/TForm1.h"
#include "shell/Version.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before anything could hold a password.
    turnOffCoreDumps();
    // The program takes no arguments: only its own name reaches the toolkit.
    int toolkitArgc = argc > 0 ? 1 : 0;
    QApplication application(toolkitArgc, argv);
    QApplication::setApplicationDisplayName("Molbrin");
    QApplication::setApplicationName("molbrin");
    QApplication::setApplicationVersion(molbrin::fileVersion);

    TForm1 window;
    QApplication::setWindowIcon(window.windowIcon());
    Form1 = &window;
    window.show();
    const int code = QApplication::exec();
    Form1 = nullptr;
    return code;
}
