#include "vpnfixture.h"

#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kDirVariable = "VELTARO_VPN_FIXTURE_DIR";

volatile sig_atomic_t innerPid = 0;

void forwardSignal(int signum)
{
    if (innerPid > 0)
        kill(innerPid, signum);
}

int runCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string sourceDir()
{
    const char* env = getenv("VELTARO_SOURCE_DIR");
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
    setenv(kDirVariable, dir.c_str(), 1);

    int result = 1;
    if (runCommand({"bash", script, "up", dir, std::to_string(getpid())}) == 0) {
        const QString clientNs = readEnv(QString::fromStdString(dir)).value(QStringLiteral("CLIENT_NS"));
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        std::vector<std::string> args = {"ip", "netns", "exec", clientNs.toStdString(), n > 0 ? self : argv[0]};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        std::vector<char*> cargs;
        for (const std::string& a : args)
            cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);

        signal(SIGTERM, forwardSignal);
        signal(SIGINT, forwardSignal);
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execvp(cargs[0], cargs.data());
            _exit(127);
        }
        innerPid = pid;
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        innerPid = 0;
        result = pid < 0 ? 1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    } else {
        fprintf(stderr, "The openvpn fixture did not come up.\n");
    }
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
    static const QHash<QString, QString> values = readEnv(dir());
    return values.value(key);
}

QByteArray VpnFixture::clientProfile()
{
    QFile file(dir() + QStringLiteral("/client.ovpn"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
