#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

/**
 * Starts the program at @p executable (offscreen, in the caller's environment), waits until it has
 * logged its storage folder, the end of its start-up, and ends it the way a session's end does
 * (SIGTERM). Its exit code, or -1 when it never got there; @p output gets what it wrote.
 */
inline int startAndEnd(const QString& executable, QByteArray* output, int timeoutMs = 30000)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(executable, QStringList());
    QElapsedTimer timer;
    timer.start();
    while (!output->contains("Storage path:") && timer.elapsed() < timeoutMs
           && program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(100);
        *output += program.readAll();
    }
    const bool started = output->contains("Storage path:");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(timeoutMs);
    *output += program.readAll();
    return started && ended ? program.exitCode() : -1;
}
