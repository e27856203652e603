#pragma once
// The site manager window (placeholder until the real one lands).
#include <QDialog>

class TfrmZdgl : public QDialog
{
    Q_OBJECT
public:
    // mainWindow: the window to centre over each time the manager is shown.
    explicit TfrmZdgl(QWidget* mainWindow);
};
