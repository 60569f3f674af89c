#pragma once

#include <QThread>

class NimbraApp;

/**
 * @brief Waits for second starts of the program and hands their argument to the
 * running instance's openFile on the GUI thread.
 */
class NimbraInstanceWaiter : public QThread
{
    Q_OBJECT
public:
    explicit NimbraInstanceWaiter(NimbraApp* app);

protected:
    void run() override;

private:
    NimbraApp* m_app;
};
