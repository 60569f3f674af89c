#include "desktop.h"
#include "nimbraapp.h"
#include "terminationwatcher.h"

#include <QDebug>
#include <QThreadPool>

int main(int argc, char** argv)
{
    qDebug("Version: %s", qUtf8Printable(versionString()));
    // Network probes and the background mount for browsing run on the global pool.
    QThreadPool::globalInstance()->setMaxThreadCount(10);

    NimbraApp app(argc, argv);
    // From here on SIGTERM and SIGINT end the program through its ordinary shutdown
    // (handled once the event loop runs).
    TerminationWatcher termination;
    if (!app.initialize())
        return 0;

    app.start();
    return app.exec();
}
