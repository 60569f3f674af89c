#pragma once

#include <QByteArray>
#include <QThread>

class OvpnConnector;

/** @brief The engine thread of one connector: runs the driver once per start(). */
class OvpnThread : public QThread
{
    Q_OBJECT
public:
    explicit OvpnThread(OvpnConnector* connector);

protected:
    void run() override;

private:
    /** One run of the engine: passes, tunnel attempts and the address plan. True after a fatal error. */
    bool drive();
    /** Applies the address plan of @p phase to @p text; returns the phase actually used. */
    int applyAddressPlan(int phase, QByteArray& text);

    OvpnConnector* connector;
};
