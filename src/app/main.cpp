#include "desktop.h"
#include "nimbraapp.h"

#include <QDebug>
#include <QThreadPool>

int main(int argc, char** argv)
{
    qDebug("Version: %s", qUtf8Printable(versionString()));
    // Network probes and the background mount for browsing run on the global pool.
    QThreadPool::globalInstance()->setMaxThreadCount(10);

    NimbraApp app(argc, argv);
    if (!app.initialize())
        return 0;

    app.start();
    return app.exec();
}
