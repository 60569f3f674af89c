#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

/**
 * @brief Turns SIGTERM and SIGINT into an ordinary quit of the event loop, so that a
 * logout or a kill still shuts tunnels and synchronization down in order.
 */
class TerminationWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;

private:
    void onSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
