#pragma once
// The application object: a failure that escapes any event handler, slot or control event ends
// that handler only; it is shown by the default error display and the program goes on.

#include <QApplication>

class VeskorApplication : public QApplication
{
    Q_OBJECT

public:
    VeskorApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
