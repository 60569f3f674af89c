#include "storagefolder.h"

#include "appsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>

QString storagePath()
{
    QString path = storageDir(appSettings());
    if (path.isEmpty()) {
        QMessageBox::information(
            nullptr, QCoreApplication::translate("StorageFolder", "Sync folder"),
            QCoreApplication::translate("StorageFolder", "Please choose folder where to synchronize your files"),
            QMessageBox::Ok);
        path = chooseStorageFolder();
        if (path.isEmpty())
            std::exit(255); // nothing to synchronize into: the program cannot run
    }
    return QDir::toNativeSeparators(path);
}

QString chooseStorageFolder()
{
    QString start = storageDir(appSettings());
    if (start.isEmpty()) {
        start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/Veltaro");
        QDir dir(start);
        if (!dir.exists())
            dir.mkdir(start);
    }

    QFileDialog dialog(nullptr, QCoreApplication::translate("StorageFolder", "Veltaro sync folder"), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // It opens in the suggested folder: accepting as it stands takes that one, and says so.
    dialog.setLabelText(QFileDialog::Accept, QCoreApplication::translate("StorageFolder", "Use this folder"));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList selected = dialog.selectedFiles();
    if (selected.isEmpty())
        return QString();
    setStorageDir(appSettings(), selected.first());
    // On disk at once: a start that ends before the event loop runs must not ask again.
    appSettings()->sync();
    return selected.first();
}
