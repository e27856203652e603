#include "Startup.h"

#include "ApplicationTitle.h"
#include "ErrorDisplay.h"
#include "MSTSCLib_TLB.h"
#include "Unit1.h"
#include "WindowFont.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <exception>
#include <memory>

#include <sys/resource.h>

void DisableCoreDumps()
{
    // Lowering a limit cannot be refused.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

int RunProgram(QApplication& app, const ControlFactory& createControl)
{
    app.setApplicationName(QStringLiteral("veskor-rdp"));
    // Lets desktops match the windows to the installed desktop entry and its icon.
    app.setDesktopFileName(QStringLiteral("veskor-rdp"));
    app.setWindowIcon(QIcon(QStringLiteral(":/veskor-rdp.svg")));
    app.setFont(WindowFont());
    // The interface is Chinese whatever the locale, so the standard buttons of the questions
    // (OK/Cancel, Yes/No) are too.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);

    std::unique_ptr<TfrmRdp> frmRdp;
    try {
        // Tracked, not owned: once the window has taken the control, the window deletes it.
        QPointer<IMsRdpClient> control = createControl();
        try {
            frmRdp = std::make_unique<TfrmRdp>(control.data());
        } catch (...) {
            delete control.data();
            throw;
        }
    } catch (...) {
        ShowStartupFailure(std::current_exception());
        return 1;
    }

    frmRdp->show();
    return app.exec();
}
