#include "SessionModule.h"

#include "MSTSCLib_TLB.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

SessionModule::SessionModule(QString path) : m_path(std::move(path)) {}

std::shared_ptr<Session> SessionModule::create(quint64 id, SessionSettings settings,
                                               QObject* receiver, SessionHandler* handler,
                                               std::shared_ptr<Session> predecessor)
{
    return loaded().create(id, std::move(settings), receiver, handler, std::move(predecessor));
}

std::uint32_t SessionModule::rdpScancode(std::uint32_t nativeScanCode)
{
    return loaded().rdpScancode(nativeScanCode);
}

SessionFactory& SessionModule::loaded()
{
    if (m_factory)
        return *m_factory;
    if (m_path.isEmpty())
        m_path =
            QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(fileName);
    // Never closed: a session left to finish on its own may still run the module's code at exit.
    void* module = dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
    const char* error = module ? nullptr : dlerror();
    auto create =
        module ? reinterpret_cast<CreateSessionFactory>(dlsym(module, createSessionFactorySymbol))
               : nullptr;
    if (module && !create)
        error = dlerror();
    if (!create)
        throw EOleException(RdpStatus::Fail,
                            QStringLiteral("无法加载远程桌面组件 %1：%2")
                                .arg(m_path, QString::fromLocal8Bit(error ? error : "")));
    m_factory.reset(create());
    return *m_factory;
}
