// The profile rules against openvpn itself. Each row is read by the rules, by the real tunnel
// helper and by the real openvpn (at verb 4 it prints every setting it took, then it ends,
// because nobody listens on its management socket): a refused row is refused by the helper with
// the option named, and openvpn reading the raw text does find that option; for an accepted row
// openvpn takes from the raw text, and from what the helper hands it, exactly what it takes from
// the row's plain equivalent.

#include "canonicalprofile.h"
#include "ovpnconfigreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

namespace {

const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
const QByteArray kKey = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";

QByteArray profile(const QByteArray& body, bool withRemote = true)
{
    return "client\ndev tun\nproto udp\n" + QByteArray(withRemote ? "remote 192.0.2.1 1194\n" : "") + "nobind\n<ca>\n"
           + kCertificate + "</ca>\n<cert>\n" + kCertificate + "</cert>\n<key>\n" + kKey + "</key>\n" + body;
}

QByteArray staticKey()
{
    QByteArray hex;
    for (int i = 0; i < 16; ++i)
        hex += QByteArray("0123456789abcdef").repeated(2) + "\n";
    return "-----BEGIN OpenVPN Static key V1-----\n" + hex + "-----END OpenVPN Static key V1-----\n";
}

/** A process with a profile on descriptor 3, as the program starts the helper. */
class ProfileProcess : public QProcess
{
public:
    explicit ProfileProcess(const QByteArray& profile)
    {
        m_fd = memfd_create("profile", 0);
        if (m_fd >= 0 && ::write(m_fd, profile.constData(), size_t(profile.size())) == profile.size())
            ::lseek(m_fd, 0, SEEK_SET);
        setProcessChannelMode(QProcess::MergedChannels);
    }
    ~ProfileProcess() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

protected:
    void setupChildProcess() override { ::dup2(m_fd, 3); }

private:
    int m_fd = -1;
};

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run finish(QProcess& process)
{
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

/** What openvpn printed under "Current Parameter Settings", without time stamps and flags. */
QList<QByteArray> settings(const QByteArray& output)
{
    QList<QByteArray> result;
    bool inside = false;
    for (QByteArray line : output.split('\n')) {
        // "<seconds>.<micro> <flags> <text>"
        for (int field = 0; field < 2; ++field)
            line = line.mid(line.indexOf(' ') + 1);
        if (line.startsWith("OpenVPN 2."))
            break;
        if (inside && !line.trimmed().startsWith("config = "))
            result << line;
        inside = inside || line == "Current Parameter Settings:";
    }
    return result;
}

/** The fatal line the helper ends with (flags 10), empty if there is none. */
QByteArray fatalLine(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 2 && fields.at(1) == "10")
            return line;
    }
    return QByteArray();
}

} // namespace

class TestTunnelProfile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void againstOpenvpn_data();
    void againstOpenvpn();
    void keyFilesReadOnlyThroughTheReader();
    void helperChecksItsFolder();

private:
    Run helper(const QByteArray& text);
    Run openvpn(const QByteArray& text);

    QTemporaryDir m_dir;
    QString m_folder;
};

void TestTunnelProfile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("management"));
    QVERIFY(QDir().mkdir(m_folder));
    QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/veltaro-tunnel")));
}

Run TestTunnelProfile::helper(const QByteArray& text)
{
    ProfileProcess process(text);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltaro-tunnel"), {m_folder});
    return finish(process);
}

Run TestTunnelProfile::openvpn(const QByteArray& text)
{
    const QString path = m_dir.filePath(QStringLiteral("profile.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return Run();
    file.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VELTARO_OPENVPN_PATH),
                  {QStringLiteral("--machine-readable-output"), QStringLiteral("--config"), path,
                   QStringLiteral("--management"), m_folder + QStringLiteral("/management"), QStringLiteral("unix"),
                   QStringLiteral("--management-client"), QStringLiteral("--management-hold")});
    return finish(process);
}

void TestTunnelProfile::againstOpenvpn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("subject"); // the option named in the refusal
    QTest::addColumn<QByteArray>("equivalent"); // accepted: the same options written plainly
    QTest::addColumn<QByteArray>("openvpnSees"); // refused: what openvpn prints for the raw text

    using P = ProfileProblem;
    const QByteArray crlf = profile("ping 10\n").replace("\n", "\r\n");
    // clang-format off
    QTest::newRow("quoted and escaped words")
        << profile("verify-x509-name \"CN=my \\\"quoted\\\" server\" name\n"
                   "remote-cert-eku TLS\\ Web\\ Server\\ Authentication\n--persist-tun\n'ping' \"15\"\n")
        << int(P::None) << QString()
        << profile("verify-x509-name 'CN=my \"quoted\" server' name\n"
                   "remote-cert-eku \"TLS Web Server Authentication\"\npersist-tun\nping 15\n")
        << QByteArray();
    QTest::newRow("comments") << profile("# up /bin/true\n  ; daemon\n\tping 10 # up /bin/true\n") << int(P::None)
                              << QString() << profile("ping 10\n") << QByteArray();
    QTest::newRow("crlf") << crlf << int(P::None) << QString() << profile("ping 10\n") << QByteArray();
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + profile("ping 10\n") << int(P::None) << QString()
                                     << profile("ping 10\n") << QByteArray();
    QTest::newRow("setenv opt")
        << profile("setenv opt tls-version-min 1.2\nsetenv opt block-outside-dns\n") << int(P::None) << QString()
        << profile("tls-version-min 1.2\n") << QByteArray();
    QTest::newRow("connection block")
        << profile("<connection>\nremote 192.0.2.7 443 tcp-client\n--connect-retry 3\n</connection>\n", false)
        << int(P::None) << QString()
        << profile("<connection>\nremote 192.0.2.7 443 tcp-client\nconnect-retry 3\n</connection>\n", false)
        << QByteArray();
    // openvpn reads a block line into 256 bytes and loses two of a longer one: "connect-timeout"
    // is read as an option of its own.
    QTest::newRow("long line in a connection block")
        << profile("<connection>\nremote 192.0.2.7 443\n#" + QByteArray(256, 'x') + "connect-timeout 7\n</connection>\n",
                   false)
        << int(P::None) << QString()
        << profile("<connection>\nremote 192.0.2.7 443\nconnect-timeout 7\n</connection>\n", false) << QByteArray();
    QTest::newRow("static key with its comment")
        << profile("<tls-auth>\n#\n# 2048 bit OpenVPN static key\n#\n" + staticKey() + "</tls-auth>\nkey-direction 1\n")
        << int(P::None) << QString() << profile("<tls-auth>\n" + staticKey() + "</tls-auth>\nkey-direction 1\n")
        << QByteArray();

    QTest::newRow("end tag with trailing text")
        << profile("<ca>\n" + kCertificate + "</ca> left over\nup /bin/true\n") << int(P::OptionNotAllowed) << QStringLiteral("up")
        << QByteArray() << QByteArray("up_script = '/bin/true'");
    // An inline block's line is read 255 bytes at a time: the end tag after them ends the block.
    QTest::newRow("end tag after a long line")
        << profile("<ca>\n" + kCertificate + QByteArray(255, 'A') + "</ca>\nup /bin/true\n<ca>\n" + kCertificate
                   + "</ca>\n")
        << int(P::OptionNotAllowed) << QStringLiteral("up") << QByteArray() << QByteArray("up_script = '/bin/true'");
    QTest::newRow("end tag after blanks")
        << profile("<ca>\n" + kCertificate + "\t </ca>\nstatus /nonexistent/status\n") << int(P::OptionNotAllowed)
        << QStringLiteral("status") << QByteArray() << QByteArray("--status fails with '/nonexistent/status'");
    QTest::newRow("setenv opt of a refused option")
        << profile("setenv opt ifconfig 10.1.2.3 10.1.2.4\n") << int(P::OptionNotAllowed) << QStringLiteral("ifconfig")
        << QByteArray() << QByteArray("ifconfig_local = '10.1.2.3'");
    QTest::newRow("credentials file in a connection block")
        << profile("<connection>\nremote 192.0.2.7 443\nsocks-proxy 192.0.2.9 1080 /etc/passwd\n</connection>\n", false)
        << int(P::NamesFile) << QStringLiteral("socks-proxy") << QByteArray() << QByteArray("socks_proxy_server = '192.0.2.9'");
    QTest::newRow("device by name") << profile("dev tun7\n") << int(P::OptionNotAllowed) << QStringLiteral("dev tun7") << QByteArray()
                                    << QByteArray("dev = 'tun7'");
    QTest::newRow("credentials file") << profile("auth-user-pass /etc/passwd\n") << int(P::NamesFile)
                                      << QStringLiteral("auth-user-pass") << QByteArray()
                                      << QByteArray("auth_user_pass_file = '/etc/passwd'");
    QTest::newRow("key file") << profile("ca /etc/ssl/certs/ca.pem\n") << int(P::NamesFile) << QStringLiteral("ca") << QByteArray()
                              << QByteArray("--ca fails with '/etc/ssl/certs/ca.pem'");
    QTest::newRow("line of 255 bytes") << profile("ping 10 #" + QByteArray(246, 'x') + "\n") << int(P::LineTooLong)
                                       << QString() << QByteArray() << QByteArray("Maximum option line length");
    QTest::newRow("open quote") << profile("verify-x509-name \"abc name\n") << int(P::BadLine) << QString()
                                << QByteArray() << QByteArray("No closing quotation");
    QTest::newRow("missing end tag") << profile("<key>\n-----BEGIN PRIVATE KEY-----\n") << int(P::MissingEndTag) << QStringLiteral("key")
                                     << QByteArray() << QByteArray("Endtag </key> missing");
    QTest::newRow("nul byte") << profile(QByteArray("ping 10\0up /bin/true\n", 21)) << int(P::NotText) << QString()
                              << QByteArray() << QByteArray();
    QTest::newRow("script as an inline block") << profile("<up>\n/bin/true\n</up>\n") << int(P::OptionNotAllowed)
                                               << QStringLiteral("up") << QByteArray() << QByteArray();
    QTest::newRow("not key material") << profile("<cert>\nup /bin/true\n</cert>\n") << int(P::BadKeyMaterial)
                                      << QStringLiteral("cert") << QByteArray() << QByteArray();
    QTest::newRow("default route") << profile("redirect-gateway def1\n") << int(P::OptionNotAllowed)
                                   << QStringLiteral("redirect-gateway") << QByteArray() << QByteArray();
    QTest::newRow("persistent device") << profile("mktun\n") << int(P::OptionNotAllowed) << QStringLiteral("mktun") << QByteArray()
                                       << QByteArray();
    // clang-format on
}

void TestTunnelProfile::againstOpenvpn()
{
    QFETCH(QByteArray, text);
    QFETCH(int, problem);
    QFETCH(QString, subject);
    QFETCH(QByteArray, equivalent);
    QFETCH(QByteArray, openvpnSees);
    // openvpn prints what it took at verb 4.
    text += "\nverb 4\n";
    equivalent += "\nverb 4\n";

    CanonicalProfile canonical;
    ProfileProblem why;
    const bool accepted = CanonicalProfile::write(text.toStdString(), &canonical, &why);
    QCOMPARE(int(why.kind), problem);
    QCOMPARE(QString::fromStdString(why.subject), subject);

    const Run byHelper = helper(text);
    if (!accepted) {
        // Refused by the helper too, in a line the program shows as the engine's fatal error.
        QCOMPARE(byHelper.exitCode, 1);
        const QByteArray fatal = fatalLine(byHelper.output);
        QVERIFY2(fatal.contains("cannot be used"), byHelper.output.constData());
        if (!subject.isEmpty())
            QVERIFY2(fatal.contains(subject.toUtf8()), fatal.constData());
        QVERIFY2(!byHelper.output.contains("Current Parameter Settings"), byHelper.output.constData());
        if (!openvpnSees.isEmpty()) {
            // The refused option is one openvpn itself finds there.
            const Run raw = openvpn(text);
            QVERIFY2(raw.output.contains(openvpnSees), raw.output.constData());
        }
        return;
    }

    // Written anew, the profile reads back as itself.
    CanonicalProfile again;
    QVERIFY(CanonicalProfile::write(canonical.text, &again, &why));
    QCOMPARE(QByteArray::fromStdString(again.text), QByteArray::fromStdString(canonical.text));

    const QList<QByteArray> plain = settings(openvpn(equivalent).output);
    QVERIFY(plain.size() > 50);
    QCOMPARE(settings(openvpn(text).output), plain);
    const QList<QByteArray> plainByHelper = settings(helper(equivalent).output);
    QVERIFY(plainByHelper.size() > 50);
    QCOMPARE(settings(byHelper.output), plainByHelper);
}

void TestTunnelProfile::keyFilesReadOnlyThroughTheReader()
{
    // At import a key file is read into the profile; the direction becomes an option of its own.
    const std::string text = profile("tls-auth ta.key 1\n").toStdString();
    QStringList asked;
    const CanonicalProfile::FileReader reader = [&asked](const std::string& name, std::string* content) {
        asked << QString::fromStdString(name);
        *content = staticKey().toStdString();
        return ProfileProblem::None;
    };
    CanonicalProfile canonical;
    ProfileProblem why;
    QVERIFY(CanonicalProfile::write(text, &canonical, &why, reader));
    QCOMPARE(asked, QStringList {QStringLiteral("ta.key")});
    QVERIFY(canonical.text.find("<tls-auth>\n" + staticKey().toStdString() + "</tls-auth>\nkey-direction 1\n")
            != std::string::npos);
    // What the reader refuses is refused with the file named.
    const CanonicalProfile::FileReader outside = [](const std::string&, std::string*) {
        return ProfileProblem::FileOutsideFolder;
    };
    QVERIFY(!CanonicalProfile::write(text, &canonical, &why, outside));
    QCOMPARE(why.kind, ProfileProblem::FileOutsideFolder);
    QCOMPARE(why.detail, std::string("ta.key"));
}

void TestTunnelProfile::helperChecksItsFolder()
{
    // The management folder must be the caller's own and private, and no link.
    const QString open = m_dir.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkdir(open));
    QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString link = m_dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(m_folder, link));
    for (const QString& folder : {open, link, m_dir.filePath(QStringLiteral("missing"))}) {
        ProfileProcess process(profile("ping 10\n"));
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltaro-tunnel"), {folder});
        const Run run = finish(process);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(fatalLine(run.output).contains("management folder"), run.output.constData());
    }
}

QTEST_GUILESS_MAIN(TestTunnelProfile)

#include "tst_tunnelprofile.moc"
