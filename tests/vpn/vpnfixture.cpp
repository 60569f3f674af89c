/*
 * Runs a test program inside the client network namespace of an OpenVPN fixture, and serves the
 * fixture's values and client profile to it. The outer process makes a temporary folder, points
 * HOME, TMPDIR and the XDG folders into it, and brings the fixture up with a bash script. It then
 * re-runs itself under "ip netns exec" and tears everything down afterwards. The inner process is
 * recognised by the folder variable and reads "fixture.env" and "client.ovpn" from that folder.
 */
#include "vpnfixture.h"
#include "supervisedchild.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Its presence marks the inner run, and its value is the fixture's folder.
const char* const kDirVariable = "VELTARO_VPN_FIXTURE_DIR";

int runCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        // Reached only when exec fails, so the caller sees 127.
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // Mirrors the shell convention: a child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string sourceDir()
{
    const char* env = getenv("VELTARO_SOURCE_DIR");
    // An unset or empty variable both fall back to the compile-time path.
    return env && *env ? env : VELTARO_SOURCE_DIR_FALLBACK;
}

QHash<QString, QString> readEnv(const QString& dir)
{
    QHash<QString, QString> values;
    QFile file(dir + QStringLiteral("/fixture.env"));
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            const int eq = line.indexOf(QLatin1Char('='));
            // Skips lines without '=' or starting with it; the value keeps any later '=', so
            // "A=b=c" maps A to "b=c".
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    return values;
}

} // namespace

int VpnFixture::runInClientNamespace(int argc, char** argv, const std::function<int(int, char**)>& body)
{
    if (getenv(kDirVariable))
        return body(argc, argv);

    if (geteuid() != 0) {
        fprintf(stderr, "This test needs root (network namespaces and an openvpn server).\n");
        return 1;
    }
    char tmpl[] = "/tmp/veltaro-vpn-test-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string script = sourceDir() + "/tests/fixtures/openvpn-fixture.sh";

    // The test never touches the real home or cache.
    for (const char* sub : {"/home", "/cache", "/config", "/data", "/tmp"})
        mkdir((dir + sub).c_str(), 0700);
    // Temporary files of the run (the engine's management folders too) go with the fixture's folder.
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    // Set before the script and the re-run start, so the child inherits it and takes the body
    // branch.
    setenv(kDirVariable, dir.c_str(), 1);

    int result = 1;
    if (runCommand({"bash", script, "up", dir, std::to_string(getpid())}) == 0) {
        const QString clientNs = readEnv(QString::fromStdString(dir)).value(QStringLiteral("CLIENT_NS"));
        std::vector<std::string> args = {"ip", "netns", "exec", clientNs.toStdString(),
                                         SupervisedChild::currentExecutable(argv[0])};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        result = SupervisedChild::run(args);
    } else {
        fprintf(stderr, "The openvpn fixture did not come up.\n");
    }
    // Runs even when "up" failed, so a partial setup is still removed.
    runCommand({"bash", script, "down", dir});
    runCommand({"rm", "-rf", dir});
    return result;
}

QString VpnFixture::dir()
{
    return QString::fromLocal8Bit(getenv(kDirVariable));
}

QString VpnFixture::value(const QString& key)
{
    // Read once on the first call; later edits to the file are not seen.
    static const QHash<QString, QString> values = readEnv(dir());
    return values.value(key);
}

QByteArray VpnFixture::clientProfile()
{
    QFile file(dir() + QStringLiteral("/client.ovpn"));
    // An unreadable or missing profile yields an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
