/*
 * Splits Qt's log messages by thread: those of the thread that built the ThreadMessages go to the
 * handler installed before, the others to standard error. The state is global to the process, so
 * one object at a time may live.
 */
#include "thread_messages.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <thread>

namespace testsupport {

namespace {

std::atomic<QtMessageHandler> s_mainThreadHandler{nullptr};
std::thread::id s_mainThread;

const char *kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "QDEBUG";
    case QtInfoMsg:
        return "QINFO";
    case QtWarningMsg:
        return "QWARN";
    case QtCriticalMsg:
        return "QCRITICAL";
    case QtFatalMsg:
        return "QFATAL";
    }
    return "QMSG";
}

void route(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (std::this_thread::get_id() == s_mainThread) {
        if (const QtMessageHandler handler = s_mainThreadHandler.load())
            handler(type, context, text);
        return;
    }
    // One call, so that lines of two threads do not interleave.
    const QByteArray line = QByteArray(kindOf(type)) + " (other thread): " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

ThreadMessages::ThreadMessages()
{
    // Set before route() is installed, since route() compares each message's thread with it.
    s_mainThread = std::this_thread::get_id();
    s_mainThreadHandler.store(qInstallMessageHandler(route));
}

ThreadMessages::~ThreadMessages()
{
    // exchange() hands back the earlier handler for reinstalling and clears the stored one.
    qInstallMessageHandler(s_mainThreadHandler.exchange(nullptr));
}

} // namespace testsupport
