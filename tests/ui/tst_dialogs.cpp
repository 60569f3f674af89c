/*
 * Exercises the application's dialogs (storage-status message box, login, options, about) and its
 * product-details loading with Qt Test. main points HOME and the XDG variables at a throw-away
 * directory before QApplication exists, then hands one TestDialogs object to QTest::qExec, which
 * runs the private slots in declaration order, initTestCase first, each _data slot supplying rows
 * to its test. The tests share the settings reached through appSettings() and the storage-a and
 * storage-b folders made in initTestCase, so a later test can see what an earlier one saved. Modal
 * dialogs that would block a test are answered through whenModal.
 */
#include "aboutdialog.h"
#include "appsettings.h"
#include "logindialog.h"
#include "msgboxcustom.h"
#include "optionsdialog.h"
#include "productinfo.h"
#include "storagestatus.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Counts visible top-level MsgBoxCustom windows only, so a box that has been closed drops out even
// before it is deleted.
QList<MsgBoxCustom*> openMessageBoxes()
{
    QList<MsgBoxCustom*> boxes;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* box = qobject_cast<MsgBoxCustom*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// Runs @p handle on the next modal dialog of type T as soon as it is up (modal dialogs block the test).
template <typename T> void whenModal(std::function<void(T*)> handle)
{
    // The timer has no parent and frees itself with deleteLater once it finds the dialog. It must
    // be started before the call that opens the dialog, because that call blocks in the dialog's
    // own event loop, and the timer fires inside that loop every 10 ms.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        // activeModalWidget may be some other modal window; qobject_cast then gives null and
        // polling goes on. The timer is stopped before handle runs, so a handler that closes the
        // dialog cannot be called twice.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            handle(dialog);
        }
    });
    timer->start();
}

} // namespace

// Holds the path of the temporary home; each private slot is one test case run by QTest::qExec.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkStorageStatus_data();
    void checkStorageStatus();
    void messageLinkKeepsAddressLiteral();
    void loginDialog();
    void optionsDialogKeepsChosenFolderOnCancel();
    void optionsDialogAutostart();
    void optionsDialogAutostartError();
    void aboutDialogShowsVersion();
    void aboutDialogHidesEmptyFields_data();
    void aboutDialogHidesEmptyFields();
    void productInfoFromInstalledFile();
    void screenshots();

public:
    explicit TestDialogs(const QString& home)
        : m_home(home)
    { }

private:
    // Joins a relative name onto the temporary home, e.g. "storage-a" gives "<home>/storage-a".
    QString homeFile(const QString& name) const { return QDir(m_home).filePath(name); }

    QString m_home;
};

void TestDialogs::initTestCase()
{
    // Both folders must exist before any test picks them as the storage folder.
    QVERIFY(QDir(m_home).mkpath(QStringLiteral("storage-a")));
    QVERIFY(QDir(m_home).mkpath(QStringLiteral("storage-b")));
    setStorageDir(appSettings(), homeFile(QStringLiteral("storage-a")));
}

void TestDialogs::checkStorageStatus_data()
{
    // A null text means the key is missing from the network information.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("hdd");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("message");

    // Expected texts go through the same "MsgBoxCustom" translation context, so the rows match
    // whatever translation is loaded.
    const QString encrypted = QCoreApplication::translate("MsgBoxCustom", diskEncryptedMessage);
    const QString notAttached = QCoreApplication::translate("MsgBoxCustom", diskNotAttachedMessage);
    // clang-format off
    QTest::newRow("no hdd") << "detached" << QString() << false << QString();
    QTest::newRow("no status") << QString() << "encrypted" << false << QString();
    QTest::newRow("detached, encrypted") << "detached" << "encrypted" << true << encrypted;
    QTest::newRow("detached, not encrypted") << "detached" << "not encrypted" << true << notAttached;
    QTest::newRow("attached") << "attached" << "encrypted" << false << QString();
    // Surrounding whitespace, including a trailing CR or tab, is ignored, while case is not:
    // "Detached" does not block.
    QTest::newRow("status with trailing CR") << "detached\r" << "encrypted" << true << encrypted;
    QTest::newRow("status with spaces") << " detached \t" << "not encrypted" << true << notAttached;
    QTest::newRow("status in capitals") << "Detached" << "encrypted" << false << QString();
    // An unknown disk type still blocks and opens a box, but with an empty main text and no link.
    QTest::newRow("unknown hdd") << "detached" << "raid" << true << QString();
    QTest::newRow("hdd with trailing CR") << "detached" << "encrypted\r" << true << encrypted;
    // clang-format on
}

void TestDialogs::checkStorageStatus()
{
    QFETCH(QString, status);
    QFETCH(QString, hdd);
    QFETCH(bool, blocked);
    QFETCH(QString, message);

    // A null row value leaves its key out entirely, which is different from an empty value.
    QHash<QString, QString> info;
    info.insert(QStringLiteral("ip address"), QStringLiteral("10.8.0.1"));
    if (!status.isNull())
        info.insert(QStringLiteral("status"), status);
    if (!hdd.isNull())
        info.insert(QStringLiteral("hdd"), hdd);
    // ignoreMessage also makes the test fail if this debug line is never printed when a key is
    // missing.
    if (status.isNull() || hdd.isNull())
        QTest::ignoreMessage(QtDebugMsg, "Can't check device status and type!");

    // The leading :: reaches the free function rather than this class's slot of the same name.
    QCOMPARE(::checkStorageStatus(info, QStringLiteral("srv1"), QStringLiteral("10.8.0.1")), blocked);

    const QList<MsgBoxCustom*> boxes = openMessageBoxes();
    QCOMPARE(boxes.size(), blocked ? 1 : 0);
    if (!blocked)
        return;
    // A QPointer turns null when the box is deleted, which is what the last check relies on.
    QPointer<MsgBoxCustom> box = boxes.first();
    QCOMPARE(box->windowTitle(), QStringLiteral("srv1"));
    QCOMPARE(box->mainText(), message);
    // The link is built from the address with port 7777 and is empty when there is no message, as
    // in the unknown-disk row.
    QCOMPARE(box->linkText(), message.isEmpty()
                                  ? QString()
                                  : QStringLiteral("<a href=\"http://10.8.0.1:7777\">http://10.8.0.1:7777</a>"));

    // OK closes the box, and nothing is left behind once it is closed.
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("pushButton_Ok")), Qt::LeftButton);
    QVERIFY(openMessageBoxes().isEmpty());
    // Runs pending deleteLater calls so the box's deletion after OK becomes visible here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box.isNull());
}

void TestDialogs::messageLinkKeepsAddressLiteral()
{
    MsgBoxCustom box;
    // The address carries a quote and markup to check that it cannot break out of the link's
    // attribute.
    box.setServerAddress(QStringLiteral("10.8.0.1\"><b>x</b"));
    box.setMessageKind(1);
    QVERIFY(!box.linkText().contains(QLatin1String("<b>")));
    // The address appears HTML-escaped with the port appended after it, and no raw tag survives.
    QVERIFY(box.linkText().contains(QLatin1String("10.8.0.1&quot;&gt;&lt;b&gt;x&lt;/b:7777")));
}

void TestDialogs::loginDialog()
{
    LoginDialog dialog(QStringLiteral("srv1"), QStringLiteral("alice"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblText"))->text(),
             QStringLiteral("Please enter your user name and password to access srv1"));
    QCOMPARE(dialog.userName(), QStringLiteral("alice"));
    QVERIFY(dialog.password().isEmpty());
    // A fresh dialog starts with the save box unticked and the save-failed note hidden.
    QVERIFY(!dialog.saveCredentials());
    QVERIFY(!dialog.isSaveFailedShown());

    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword")), QStringLiteral("s3cret"));
    dialog.findChild<QCheckBox*>(QStringLiteral("chkSaveCredentials"))->setChecked(true);
    dialog.setSaveFailed(true);
    // A child label only reports isVisible once its parent window is shown, so show comes before
    // the lblSaveFailed check.
    dialog.show();
    QCOMPARE(dialog.password(), QStringLiteral("s3cret"));
    QVERIFY(dialog.saveCredentials());
    QVERIFY(dialog.isSaveFailedShown());
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("lblSaveFailed"))->isVisible());
}

void TestDialogs::optionsDialogKeepsChosenFolderOnCancel()
{
    const QString first = homeFile(QStringLiteral("storage-a"));
    const QString second = homeFile(QStringLiteral("storage-b"));
    // Resets the storage folder, since earlier slots share the same settings.
    setStorageDir(appSettings(), first);

    OptionsDialog dialog;
    dialog.show();
    QCOMPARE(dialog.shownStoragePath(), first);

    // Registered before the click, because the click opens a modal folder picker and does not
    // return until it closes.
    whenModal<QFileDialog>([second](QFileDialog* folders) {
        folders->setDirectory(second);
        static_cast<QDialog*>(folders)->accept(); // the file dialog hides its accept()
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnChangePath")), Qt::LeftButton);
    QCOMPARE(dialog.shownStoragePath(), second);

    dialog.reject();
    // The chosen folder is already saved when picked; Cancel on the options window does not undo
    // it.
    QCOMPARE(storageDir(appSettings()), second);

    // Shown again, the window still shows the folder in use.
    dialog.show();
    // Showing again reads the folder from the settings, not from what the window last displayed.
    QCOMPARE(dialog.shownStoragePath(), second);
    dialog.reject();
}

void TestDialogs::optionsDialogAutostart()
{
    const QString entry = homeFile(QStringLiteral(".config/autostart/veltaro.desktop"));
    // An empty return means the setting was stored and the entry written.
    QVERIFY(setAutostart(appSettings(), true).isEmpty());

    OptionsDialog dialog;
    dialog.show();
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("chkAutostart"));
    QVERIFY(box->isChecked());

    // Cancel leaves the setting and the entry alone, and a new showing forgets the unticked box.
    box->setChecked(false);
    dialog.reject();
    QVERIFY(autostart(appSettings()));
    QVERIFY(QFile::exists(entry));
    dialog.show();
    // Each showing reloads the box from the settings, so the unticked state from before Cancel is
    // gone.
    QVERIFY(box->isChecked());

    box->setChecked(false);
    // Only accept applies the box: the setting turns off and the autostart entry file is removed.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!autostart(appSettings()));
    QVERIFY(!QFile::exists(entry));
}

void TestDialogs::optionsDialogAutostartError()
{
    // A plain file where the autostart folder belongs makes the entry impossible to write.
    const QString autostartDir = homeFile(QStringLiteral(".config/autostart"));
    // Clears the folder left by optionsDialogAutostart so a plain file can take its place.
    QVERIFY(QDir(autostartDir).removeRecursively());
    QFile blocker(autostartDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    OptionsDialog dialog;
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("chkAutostart"))->setChecked(true);

    QString caption;
    // Set up before accept, since accept shows a modal warning box when writing the entry fails.
    whenModal<QMessageBox>([&caption](QMessageBox* box) {
        caption = box->windowTitle();
        box->accept();
    });
    dialog.accept();
    QCOMPARE(caption, QStringLiteral("Autostart"));
    // Even after the warning, the options window still closes as accepted.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // Removes the blocking file so the autostart folder can be created again later.
    QVERIFY(QFile::remove(autostartDir));
}

void TestDialogs::aboutDialogShowsVersion()
{
    AboutDialog dialog;
    // The message carries the full text so a mismatch shows what the dialog printed.
    QVERIFY2(dialog.text().contains(QLatin1String("1.1.3")), qPrintable(dialog.text()));
    QVERIFY(!dialog.text().contains(QLatin1String("%VERSION%")));
    // Company details are inserted HTML-escaped, so the check escapes the name the same way.
    QVERIFY(dialog.text().contains(productInfo().companyName.toHtmlEscaped()));
    QVERIFY(!productInfo().companyName.isEmpty());
    // The shipped details hold no made-up company data.
    QVERIFY2(!dialog.text().contains(QLatin1String("Example"), Qt::CaseInsensitive), qPrintable(dialog.text()));
}

void TestDialogs::aboutDialogHidesEmptyFields_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("address1");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("text");

    // With nothing else given, only the version block is left.
    const QString version = AboutDialog(ProductInfo()).text();
    // clang-format off
    QTest::newRow("everything") << "Acme" << "Road 1" << "help@acme.org"
                                << QStringLiteral("Company:<br>Acme<br>Road 1<br><br>Support:<br>"
                                                  "<a href=\"mailto:help@acme.org\">help@acme.org</a><br><br>")
                                       + version;
    // An empty address line is dropped without leaving a blank line between company and support
    // blocks.
    QTest::newRow("no address") << "Acme" << "" << "help@acme.org"
                                << QStringLiteral("Company:<br>Acme<br><br>Support:<br>"
                                                  "<a href=\"mailto:help@acme.org\">help@acme.org</a><br><br>")
                                       + version;
    QTest::newRow("no support address") << "Acme" << "Road 1" << ""
                                        << QStringLiteral("Company:<br>Acme<br>Road 1<br><br>") + version;
    // An address of only spaces counts as empty, like the empty strings.
    QTest::newRow("nothing but the version") << "" << "  " << "" << version;
    // clang-format on
}

void TestDialogs::aboutDialogHidesEmptyFields()
{
    QFETCH(QString, company);
    QFETCH(QString, address1);
    QFETCH(QString, email);
    QFETCH(QString, text);
    ProductInfo info;
    info.companyName = company;
    info.addressLine1 = address1;
    info.supportEmail = email;
    AboutDialog dialog(info);
    QCOMPARE(dialog.text(), text);
    // Whatever fields are given, the version block always closes the text.
    QVERIFY(dialog.text().endsWith(QStringLiteral("Software version:<br>1.1.3")));
}

void TestDialogs::productInfoFromInstalledFile()
{
    // An installed file replaces the built-in details key by key; its values show literally.
    const QString path = homeFile(QStringLiteral("veltaro-product.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The name is quoted in the file; the expected value below has no quotes, so they are not part
    // of the value.
    file.write("[company]\nname=\"A & B <Co>\"\naddress-line2=Main Road 2, Townsville\n"
               "[support]\nemail=help@example.org\n");
    file.close();

    // An empty path yields the built-in details, used as the baseline for keys the file leaves
    // out.
    const ProductInfo builtIn = loadProductInfo(QString());
    const ProductInfo info = loadProductInfo(path);
    QCOMPARE(info.companyName, QStringLiteral("A & B <Co>"));
    // address-line1 is absent from the file, so the built-in value stays.
    QCOMPARE(info.addressLine1, builtIn.addressLine1);
    QCOMPARE(info.addressLine2, QStringLiteral("Main Road 2, Townsville"));

    AboutDialog dialog(info);
    // The ampersand and angle brackets come out escaped, so the file's values cannot inject
    // markup.
    QVERIFY(dialog.text().contains(QLatin1String("A &amp; B &lt;Co&gt;")));
    QVERIFY(dialog.text().contains(QLatin1String("<a href=\"mailto:help@example.org\">help@example.org</a>")));
}

// Saves a picture of every dialog in its typical states into VELTARO_SCREENSHOT_DIR, to look at.
void TestDialogs::screenshots()
{
    // Pictures are only made when the variable names a folder; otherwise the slot is skipped, not
    // failed.
    const QString dir = qEnvironmentVariable("VELTARO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("VELTARO_SCREENSHOT_DIR is not set");
    QVERIFY(QDir().mkpath(dir));
    const auto save = [&dir](QWidget* widget, const QString& name) {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        // A short extra wait after exposure gives the window time to paint before grabbing.
        QTest::qWait(100);
        QVERIFY(widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    };

    LoginDialog login(QStringLiteral("storage.example-company.lan"), QStringLiteral("alice"));
    save(&login, QStringLiteral("login"));
    login.setRefused(true);
    save(&login, QStringLiteral("login-refused"));
    login.setSaveFailed(true);
    save(&login, QStringLiteral("login-save-failed"));
    LoginDialog keyring(QStringLiteral("storage.example-company.lan"), QStringLiteral("alice"));
    keyring.findChild<QCheckBox*>(QStringLiteral("chkSaveCredentials"))->setChecked(true);
    save(&keyring, QStringLiteral("login-keyring"));

    setStorageDir(appSettings(), homeFile(QStringLiteral("storage-a")));
    OptionsDialog options;
    save(&options, QStringLiteral("options"));
    const QString deep = homeFile(QStringLiteral("a-rather-long-folder-name/with-more-levels/"
                                                 "Synchronized Files of the Company"));
    QVERIFY(QDir().mkpath(deep));
    setStorageDir(appSettings(), deep);
    // Hiding and showing again makes the window reread the new, deeper folder from the settings.
    options.hide();
    save(&options, QStringLiteral("options-long-path"));
    options.hide();

    AboutDialog about;
    save(&about, QStringLiteral("about"));

    // Kinds 0 to 2 each get their own picture with the same title and address.
    for (int kind = 0; kind < 3; ++kind) {
        MsgBoxCustom box;
        box.setWindowTitle(QStringLiteral("srv1"));
        box.setServerAddress(QStringLiteral("10.8.0.1"));
        box.setMessageKind(kind);
        save(&box, QStringLiteral("storage-message-%1").arg(kind));
    }
}

int main(int argc, char** argv)
{
    // Settings, the autostart entry, folders and runtime files all go under a throw-away home,
    // set up before the application object looks at any of them.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QByteArray root = home.path().toUtf8();
    // These must be set before QApplication and before any settings are read, so nothing touches
    // the real home.
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    // The runtime folder gets owner-only permissions, which the XDG base directory rules ask of
    // it.
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QApplication app(argc, argv);
    // A fixed 96 DPI keeps layouts and screenshots the same on every machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDialogs test(home.path());
    // The exit code is the number of failed tests, and the temporary home is removed when main
    // returns.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dialogs.moc"
