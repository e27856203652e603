#pragma once
// The site editor: a small modal dialog holding the five texts of one site. The site manager
// creates one for every Add and Modify, may preset the boxes, runs exec(), reads the boxes after
// Accepted and destroys the dialog. It accepts only through Button1Click, which refuses a blank
// name or server address; every other ending (Button2, Esc, close box) gives Rejected unchecked.

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TfrmEdit : public QDialog
{
    Q_OBJECT
public:
    // mainWindow: the window the dialog is centred over each time it is shown (may be null).
    // parent: the window the dialog is modal over (the site manager).
    explicit TfrmEdit(QWidget* mainWindow, QWidget* parent = nullptr);

    // The boxes are the dialog's whole state; callers preset and read them directly. Presetting
    // bypasses the port key filter.
    QLineEdit* edName = nullptr;
    QLineEdit* edServer = nullptr;
    QLineEdit* edUserName = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edPort = nullptr;
    QPushButton* Button1 = nullptr; // "确定(&O)", default
    QPushButton* Button2 = nullptr; // "取消(&C)", cancel
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;

public Q_SLOTS:
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // True when the typed key may reach the port box.
    static bool edPortKeyPress(const QKeyEvent& key);

    QWidget* m_mainWindow;
};
